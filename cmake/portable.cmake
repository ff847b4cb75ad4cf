# What every host build of the portable loader code needs (the host build's
# library and the fuzzers'): the host's definition, the loader's include
# folders, gnu-efi's declarations with its AArch64 bindings standing in for
# the host's (sim/efi-host), so that firmware-facing code builds and is
# tested here too, libfdt (FDT_LIB) and libzstd (ZSTD_LIB).
get_filename_component(KS_PORTABLE_TOP ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

function(ks_portable_setup target)
  target_compile_definitions(${target} PUBLIC KERNSTART_HOST)
  target_include_directories(${target} PUBLIC ${KS_PORTABLE_TOP}/server/src
    ${KS_PORTABLE_TOP}/drivers/uart ${KS_PORTABLE_TOP}/drivers/devices ${KS_PORTABLE_TOP}/include)
  target_include_directories(${target} SYSTEM PUBLIC ${KS_PORTABLE_TOP}/sim/efi-host
    /usr/include/efi /usr/include/efi/aarch64 /usr/include/efi/protocol)
  target_link_libraries(${target} PUBLIC ${FDT_LIB} ${ZSTD_LIB})
endfunction()
