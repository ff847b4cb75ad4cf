// Layout of the boot image inside the loader: the Image_info block, the
// module header, the module records and the attribute blocks. Shared by the
// loader and the host tool that builds images. All numbers little-endian.
#pragma once

#include "types.h"

namespace Boot_image {

// Image_info: a static 96-byte block of the loader, found by the tool by
// its magic and filled in by it.
constexpr char const INFO_MAGIC[32] = "<< Vesk Kernstart Image Info >>";
constexpr unsigned INFO_SIZE = 96;
constexpr unsigned INFO_VALUE20 = 0x20;    // 32-bit, what the loader can do; not read by it
constexpr unsigned INFO_FILLED = 0x24;     // 32-bit, non-zero once the tool ran
constexpr unsigned INFO_VALUE28 = 0x28;    // 64-bit, not read by the loader
constexpr unsigned INFO_BASE = 0x30;       // base the addresses below refer to
constexpr unsigned INFO_OWN_END = 0x38;    // first byte after the loader's code and data
constexpr unsigned INFO_MOD_AREA = 0x40;   // start of the module area
constexpr unsigned INFO_IMAGE_END = 0x48;  // end of the image (plain images) or 0
constexpr unsigned INFO_HEADER_POS = 0x50; // Mod_header, from the image base
constexpr unsigned INFO_ATTR_POS = 0x58;   // image-wide attribute block, from the image base
// Bit of the value at 0x20, set in the loader as built: it unpacks modules
// stored compressed (zstd). The tool compresses modules only for it.
constexpr uint32_t INFO_LOADER_UNPACKS_ZSTD = 1;

// Mod_header (56 bytes, 8-byte aligned).
constexpr char const HEADER_MAGIC[33] = "<< Vesk-kernstart-modinfo-hdr >>"; // 32 bytes used
constexpr unsigned HEADER_SIZE = 56;
constexpr unsigned HDR_COUNT = 0x20;   // 32-bit record count
constexpr unsigned HDR_ZERO = 0x24;    // 32-bit zero
constexpr unsigned HDR_CMDLINE = 0x28; // offset from the header of the loader command line
constexpr unsigned HDR_RECORDS = 0x30; // offset from the header of the first record

// Mod_record (96 bytes each, consecutive).
constexpr char const RECORD_MAGIC[33] = "<< Vesk-kernstart-modinfo-mod >>"; // 32 bytes used
constexpr unsigned RECORD_SIZE = 96;
constexpr unsigned REC_FLAGS = 0x20;       // 64-bit; bits 0-2 the kind
constexpr unsigned REC_DATA = 0x28;        // offset from the record of the data
constexpr unsigned REC_SIZE = 0x30;        // 32-bit data size, never 0
constexpr unsigned REC_UNCOMP_SIZE = 0x34; // 32-bit, size when decompressed
constexpr unsigned REC_NAME = 0x38;        // offsets from the record of ...
constexpr unsigned REC_CMDLINE = 0x40;
constexpr unsigned REC_MD5_COMPRESSED = 0x48;
constexpr unsigned REC_MD5_DATA = 0x50;
constexpr unsigned REC_ATTRS = 0x58;
constexpr uint64_t KIND_MASK = 7;

enum Kind : unsigned
{
  Other = 0,
  Kernel = 1,
  Pager0 = 2,
  Roottask = 3,
};

// The kind's name as reports and manifests write it; null for a kind
// without one.
constexpr char const *kind_name(unsigned kind)
{
  switch (kind)
    {
    case Kernel:
      return "kernel";
    case Pager0:
      return "pager0";
    case Roottask:
      return "roottask";
    case Other:
      return "module";
    default:
      return nullptr;
    }
}

// Attribute_block: "ATTR", entries, a byte with bit 7 clear. An entry is a
// header byte (bit 7 set, bits 0-1 = k, bits 2-3 = v), a key length of 2^k
// bytes, a value length of 2^v bytes, the key, the value.
constexpr char const ATTR_MAGIC[5] = "ATTR";

// The digest of zero bytes: the compressed-form digest of data stored as is.
constexpr char const MD5_EMPTY[33] = "d41d8cd98f00b204e9800998ecf8427e";

constexpr uint64_t PAGE = 4096;

} // namespace Boot_image
