# The groups of sources.list (the file says which build takes which group),
# shared by the host build and the fuzzers.
get_filename_component(KS_SOURCES_TOP ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(KS_SOURCES_LIST ${KS_SOURCES_TOP}/sources.list)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KS_SOURCES_LIST})

# Reads the list once: KS_GROUPS names the groups, KS_GROUP_<name> holds the
# absolute paths of each one's files.
file(STRINGS ${KS_SOURCES_LIST} ks_lines)
set(KS_GROUPS)
set(ks_group)
foreach(ks_line IN LISTS ks_lines)
  string(STRIP "${ks_line}" ks_line)
  if(ks_line MATCHES "^\\[(.+)\\]$")
    set(ks_group ${CMAKE_MATCH_1})
    list(APPEND KS_GROUPS ${ks_group})
    set(KS_GROUP_${ks_group})
  elseif(ks_line MATCHES "^[^#]")
    if(NOT ks_group)
      message(FATAL_ERROR "sources.list: ${ks_line} comes before the first group heading")
    endif()
    list(APPEND KS_GROUP_${ks_group} ${KS_SOURCES_TOP}/${ks_line})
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
# otherwise be left out of a build without a word.
function(ks_check_sources)
  file(GLOB_RECURSE present CONFIGURE_DEPENDS RELATIVE ${KS_SOURCES_TOP}
    ${KS_SOURCES_TOP}/server/src/*.c ${KS_SOURCES_TOP}/server/src/*.cc ${KS_SOURCES_TOP}/server/src/*.S
    ${KS_SOURCES_TOP}/drivers/uart/*.cc ${KS_SOURCES_TOP}/host/*.cc ${KS_SOURCES_TOP}/sim/*.cc
    ${KS_SOURCES_TOP}/tools/kernstart-image/*.cc)
  set(listed)
  foreach(group IN LISTS KS_GROUPS)
    foreach(path IN LISTS KS_GROUP_${group})
      file(RELATIVE_PATH rel ${KS_SOURCES_TOP} ${path})
      if(rel IN_LIST listed)
        message(SEND_ERROR "sources.list: ${rel} is listed twice")
      endif()
      if(NOT EXISTS ${path})
        message(SEND_ERROR "sources.list: ${rel} does not exist")
      endif()
      list(APPEND listed ${rel})
    endforeach()
  endforeach()
  foreach(rel IN LISTS present)
    if(NOT rel IN_LIST listed)
      message(SEND_ERROR "${rel} is in no group of sources.list: add it to the group of the builds that need it")
    endif()
  endforeach()
endfunction()
