// The fields of a PE32+ image that the firmware and the loader read: byte
// offsets, little-endian (read them through bytes.h).
#pragma once

#include "types.h"

namespace Pe {

constexpr unsigned DOS_PE_OFFSET = 0x3c; // 32 bits: where the PE signature is
constexpr unsigned SIGNATURE_SIZE = 4;   // "PE\0\0"
// The file header, behind the signature.
constexpr unsigned FILE_MACHINE = 4;        // 16 bits
constexpr unsigned FILE_SECTIONS = 6;       // 16 bits
constexpr unsigned FILE_OPTIONAL_SIZE = 20; // 16 bits
constexpr unsigned OPTIONAL_HEADER = 24;    // from the signature
constexpr uint16_t MACHINE_ARM64 = 0xaa64;
// The optional header.
constexpr uint16_t PE32_PLUS_MAGIC = 0x20b;  // its first field
constexpr unsigned OPT_ENTRY = 16;           // 32 bits, an RVA
constexpr unsigned OPT_SIZE_OF_IMAGE = 56;   // 32 bits
constexpr unsigned OPT_SIZE_OF_HEADERS = 60; // 32 bits
// A section header (40 bytes each, behind the optional header).
constexpr unsigned SECTION_SIZE = 40;
constexpr unsigned SEC_VIRTUAL_SIZE = 8;     // 32 bits
constexpr unsigned SEC_VIRTUAL_ADDRESS = 12; // 32 bits, an RVA
constexpr unsigned SEC_RAW_SIZE = 16;        // 32 bits
constexpr unsigned SEC_RAW_POINTER = 20;     // 32 bits, a file offset
// The loader's image keeps its PE header in the first page.
constexpr uint32_t PE_OFFSET_LIMIT = 0x1000;

} // namespace Pe
