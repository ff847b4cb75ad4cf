// The kernel info page (KIP): a page-aligned record inside the loaded kernel
// image, one per node, through which the loader tells the kernel about
// memory, the first programs and the CPU. Little-endian fields at fixed
// offsets, accessed byte by byte. The loader's view is the first 760 bytes;
// the descriptor array and the version strings lie behind them in the same
// pages of the loaded kernel, which the loader reaches from the KIP handle.
#pragma once

#include "boot_modules.h"
#include "types.h"

struct q7_kernel_info_t
{
  uint8_t bytes[0x2f8];
};

namespace Kip {
constexpr uint32_t MAGIC_VALUE = 0x4be63751; // "Q7", 0xE6, "K"
constexpr unsigned MAGIC = 0x000;
constexpr unsigned VERSION = 0x008;
constexpr unsigned STRINGS = 0x010; // 8 bits: string area at 16 x this
constexpr unsigned NODE = 0x019;    // 8 bits
constexpr unsigned PAGER0_IP = 0x048;
constexpr unsigned ROOTTASK_IP = 0x088;
constexpr unsigned MEM_INFO = 0x0a8; // slots in bits 0-31, array offset in 32-63
constexpr unsigned MBI = 0x1c0;
constexpr unsigned PLATFORM_NAME = 0x1e0; // 16 bytes
constexpr unsigned PLATFORM_NAME_SIZE = 16;
constexpr unsigned PAGE = 4096;
// The kernel's kind in the version word: bits 16 to 23 do not count.
constexpr uint32_t VERSION_MASK = 0xff00ffff;
constexpr uint32_t VERSION_TOVARO = 0x87004444;
// A memory descriptor: two 64-bit words. Word 0 holds the type in bits 0-3,
// the sub-type in bits 4-7, the eager flag in bit 8 and the first address;
// word 1 the last address with its low bits set. Addresses are in blocks.
constexpr unsigned MD_SIZE = 16;
constexpr unsigned MD_WORD1 = 8;
constexpr uint64_t MD_BLOCK = 0x400;
constexpr uint64_t MD_RAM = 1;
constexpr unsigned MD_SUB_TYPE_SHIFT = 4;
constexpr unsigned MD_EAGER_SHIFT = 8;
} // namespace Kip

// Bytes of the KIP (and of what follows it in its pages). Offsets past the
// 760 bytes of the record are reached from the record's address, not by
// indexing its byte array beyond its bound.
inline uint8_t *kip_bytes(q7_kernel_info_t *kip, uint64_t off = 0)
{
  return reinterpret_cast<uint8_t *>(kip) + off;
}
inline uint8_t const *kip_bytes(q7_kernel_info_t const *kip, uint64_t off = 0)
{
  return reinterpret_cast<uint8_t const *>(kip) + off;
}

// The version-string area: NUL-terminated strings ended by an empty one; the
// first is the kernel's version banner, the others name its features.
inline char *kip_strings(q7_kernel_info_t *kip)
{
  return reinterpret_cast<char *>(kip_bytes(kip, 16u * kip->bytes[Kip::STRINGS]));
}
inline char const *kip_strings(q7_kernel_info_t const *kip)
{
  return reinterpret_cast<char const *>(kip_bytes(kip, 16u * kip->bytes[Kip::STRINGS]));
}

// The node's KIP in the loaded kernel: through the kernel's KIP segment
// (null when it holds none of that node), or else the first page of a Kern
// region that starts with the KIP magic. Every KIP it looks at, and the
// descriptor array of the one it returns (when the version word is the
// expected kernel's), lie inside the kernel's loaded segments, or the boot
// stops.
q7_kernel_info_t *find_kip(Module const &kernel, uint64_t offset, uint32_t node);

// Copies the version and feature strings of one node's KIP into another's.
void copy_kip_strings(q7_kernel_info_t const *from, q7_kernel_info_t *to);
