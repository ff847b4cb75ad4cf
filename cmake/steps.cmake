# One short line per compile and link (cmake/step), as the board build
# prints them; the Makefile runs Ninja with --quiet, so that nothing else is
# printed but what the tools say. KS_STEP_NOTE tells the builds of the same
# sources apart: host, fuzz.
get_filename_component(ks_top ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT KS_STEP_NOTE)
  set(KS_STEP_NOTE host)
endif()
set(CMAKE_C_COMPILER_LAUNCHER ${ks_top}/cmake/step CC ${ks_top} ${KS_STEP_NOTE})
set(CMAKE_CXX_COMPILER_LAUNCHER ${ks_top}/cmake/step CXX ${ks_top} ${KS_STEP_NOTE})
set(CMAKE_C_LINKER_LAUNCHER ${ks_top}/cmake/step LD ${ks_top} ${KS_STEP_NOTE})
set(CMAKE_CXX_LINKER_LAUNCHER ${ks_top}/cmake/step LD ${ks_top} ${KS_STEP_NOTE})
