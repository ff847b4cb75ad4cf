// The fields of a PE32+ image that the firmware, the loader, the simulator
// and the image tool read: byte offsets, little-endian (read them through
// bytes.h). The one place they are written down; tests/build checks that no
// second copy appears.
#pragma once

#include "types.h"

namespace Pe {

constexpr unsigned DOS_HEADER_SIZE = 0x40; // the MZ header
constexpr unsigned DOS_PE_OFFSET = 0x3c;   // 32 bits: where the PE signature is
constexpr unsigned SIGNATURE_SIZE = 4;     // "PE\0\0"
// The file header, behind the signature.
constexpr unsigned FILE_MACHINE = 4;        // 16 bits
constexpr unsigned FILE_SECTIONS = 6;       // 16 bits
constexpr unsigned FILE_OPTIONAL_SIZE = 20; // 16 bits
constexpr unsigned OPTIONAL_HEADER = 24;    // from the signature
constexpr uint16_t MACHINE_ARM64 = 0xaa64;
// The optional header.
constexpr uint16_t PE32_PLUS_MAGIC = 0x20b;    // its first field
constexpr unsigned OPT_SIZE_OF_INIT_DATA = 8;  // 32 bits
constexpr unsigned OPT_ENTRY = 16;             // 32 bits, an RVA
constexpr unsigned OPT_SECTION_ALIGNMENT = 32; // 32 bits
constexpr unsigned OPT_FILE_ALIGNMENT = 36;    // 32 bits
constexpr unsigned OPT_SIZE_OF_IMAGE = 56;     // 32 bits
constexpr unsigned OPT_SIZE_OF_HEADERS = 60;   // 32 bits
constexpr unsigned OPT_CHECKSUM = 64;          // 32 bits
constexpr unsigned OPT_MIN_SIZE = 112;         // PE32+ up to the data directories
constexpr unsigned OPT_RVA_COUNT = 108;        // 32 bits: how many data directories
constexpr unsigned OPT_DIRECTORIES = 112;      // 8 bytes each: RVA (or offset), size
constexpr unsigned DIR_CERTIFICATE_TABLE = 4;  // its entry holds a file offset
// A section header (40 bytes each, behind the optional header).
constexpr unsigned SECTION_SIZE = 40;
constexpr unsigned SEC_NAME = 0; // 8 bytes, NUL-padded
constexpr unsigned SEC_NAME_SIZE = 8;
constexpr unsigned SEC_VIRTUAL_SIZE = 8;     // 32 bits
constexpr unsigned SEC_VIRTUAL_ADDRESS = 12; // 32 bits, an RVA
constexpr unsigned SEC_RAW_SIZE = 16;        // 32 bits
constexpr unsigned SEC_RAW_POINTER = 20;     // 32 bits, a file offset
constexpr unsigned SEC_CHARACTERISTICS = 36; // 32 bits
// The loader's image keeps its PE header in the first page.
constexpr uint32_t PE_OFFSET_LIMIT = 0x1000;

} // namespace Pe
