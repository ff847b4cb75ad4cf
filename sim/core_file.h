// Physical memory as an ELF64 core file (ET_CORE, EM_AARCH64): one PT_LOAD
// per region of the RAM list, p_paddr = p_vaddr = its physical address.
// Zero pages are left as holes, so the file is sparse.
#pragma once

// Writes the file to fd (at its start); false with errno set on failure.
bool write_core_file(int fd);
