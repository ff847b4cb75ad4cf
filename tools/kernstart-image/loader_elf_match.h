// Whether an ELF file is the one a loader image was made from. The loader
// images are the ELF file's sections copied flat (objcopy -O binary): each
// section's bytes lie at its address less the image base. So the ELF
// file's .text and .data must be found there in the loader, byte for byte
// (bytes behind the loader file's end read as zeros, as objcopy drops a
// zero tail).
#pragma once

#include <cstdint>
#include <string>

#include "file_io.h"

namespace Image_tool {

// Throws Tool_error naming both files when elf is not loader's ELF file.
void check_loader_elf(Bytes const &elf, std::string const &elf_what, uint64_t image_base,
                      Bytes const &loader, std::string const &loader_what);

} // namespace Image_tool
