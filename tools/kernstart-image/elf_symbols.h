// Symbol lookup in a 64-bit little-endian ELF file (the linked loader the
// PE image was made from).
#pragma once

#include <cstdint>
#include <string>

#include "file_io.h"

namespace Image_tool {

// The value of the symbol from the symbol table (or, if the file has none,
// the dynamic symbol table). Throws Tool_error naming what when the file
// is not such an ELF file or has no such symbol.
uint64_t elf_symbol_value(Bytes const &elf, std::string const &symbol, std::string const &what);

} // namespace Image_tool
