# The groups of sources.list (the file says which build takes which group),
# shared by the host build and the fuzzers.
get_filename_component(KS_SOURCES_TOP ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(KS_SOURCES_LIST ${KS_SOURCES_TOP}/sources.list)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KS_SOURCES_LIST})

# tools/list-sources reads the list (for the board build too): KS_GROUPS
# names the groups, KS_GROUP_<name> holds the absolute paths of each one's
# files.
find_program(KS_PYTHON python3 REQUIRED)
execute_process(COMMAND ${KS_PYTHON} ${KS_SOURCES_TOP}/tools/list-sources --all
  OUTPUT_VARIABLE ks_lines RESULT_VARIABLE ks_result ERROR_VARIABLE ks_error)
if(NOT ks_result EQUAL 0)
  message(FATAL_ERROR "${ks_error}")
endif()
string(REPLACE "\n" ";" ks_lines "${ks_lines}")
set(KS_GROUPS)
foreach(ks_line IN LISTS ks_lines)
  if(ks_line MATCHES "^([^ ]+) (.+)$")
    if(NOT CMAKE_MATCH_1 IN_LIST KS_GROUPS)
      list(APPEND KS_GROUPS ${CMAKE_MATCH_1})
      set(KS_GROUP_${CMAKE_MATCH_1})
    endif()
    list(APPEND KS_GROUP_${CMAKE_MATCH_1} ${KS_SOURCES_TOP}/${CMAKE_MATCH_2})
  endif()
endforeach()

# ks_sources(VAR GROUP...): VAR gets the files of those groups.
function(ks_sources var)
  set(files)
  foreach(group IN LISTS ARGN)
    if(NOT group IN_LIST KS_GROUPS)
      message(FATAL_ERROR "sources.list has no group [${group}]")
    endif()
    list(APPEND files ${KS_GROUP_${group}})
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# Every source file of the folders that the list covers is in exactly one
# group, and every listed file exists: a new file that nobody listed would
# otherwise be left out of a build without a word. The glob only makes the
# build notice a new file; tools/list-sources checks.
function(ks_check_sources)
  file(GLOB_RECURSE present CONFIGURE_DEPENDS
    ${KS_SOURCES_TOP}/server/src/*.c ${KS_SOURCES_TOP}/server/src/*.cc ${KS_SOURCES_TOP}/server/src/*.S
    ${KS_SOURCES_TOP}/drivers/uart/*.cc ${KS_SOURCES_TOP}/drivers/devices/*.cc
    ${KS_SOURCES_TOP}/host/*.cc ${KS_SOURCES_TOP}/sim/*.cc
    ${KS_SOURCES_TOP}/tools/kernstart-image/*.cc)
  execute_process(COMMAND ${KS_PYTHON} ${KS_SOURCES_TOP}/tools/list-sources --check
    RESULT_VARIABLE ks_result ERROR_VARIABLE ks_error)
  if(NOT ks_result EQUAL 0)
    message(SEND_ERROR "${ks_error}")
  endif()
endfunction()
