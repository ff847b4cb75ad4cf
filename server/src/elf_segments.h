// Walking the program headers of an ELF executable that lies in a boot
// module (64-bit, little-endian, AArch64), and the segment kind codes that
// the walk hands to its handlers.
#pragma once

#include "boot_modules.h"
#include "types.h"

namespace Segment_kind {
// Bit 0x100 marks a loadable segment; bits 16 to 23 are the kind byte.
constexpr uint32_t LOADABLE = 0x100;
constexpr uint32_t LOAD = 0x300;
constexpr uint32_t DYNAMIC = 0x10000;
constexpr uint32_t KIP = 0x100000;
constexpr uint32_t KERNEL_OPTIONS = 0x110000;
constexpr uint32_t KIND_BYTE = 0xff0000;
// Access bits.
constexpr uint32_t READ = 0x1;
constexpr uint32_t WRITE = 0x2;
constexpr uint32_t EXEC = 0x4;
} // namespace Segment_kind

// The kind code of a program header (p_type not 0).
uint32_t segment_kind(uint32_t p_type, uint32_t p_flags);

// Every walk over a module works on a context that starts with the module;
// handlers derive their own context from it.
struct Program_context
{
  Module module;
};

// One program header as the handlers see it.
struct Elf_segment
{
  uint64_t offset; // p_offset
  uint64_t filesz; // p_filesz
  uint64_t paddr;  // p_paddr
  uint64_t vaddr;  // p_vaddr
  uint64_t memsz;  // p_memsz
  uint64_t align;  // p_align
  uint32_t kind;   // segment_kind(p_type, p_flags)
};

// Called once per program header with p_type != 0, in file order; a
// non-zero result ends the walk.
typedef int (*Segment_handler)(Program_context *ctx, Elf_segment const &seg);

// Checks the ELF header of the module, stores e_entry when entry is given and
// walks the program headers. -1 with the error text "no ELF executable" or
// "wrong ELF architecture"; otherwise the first non-zero handler result or 0,
// with the error text "". A header table beyond the module's data, entries
// of another size than ELF64's, or a segment that runs past the end of the
// address space stop the boot.
int for_each_segment(Segment_handler handler, Program_context *ctx, char const **error,
                     uint64_t *entry = nullptr);

// The first segment whose kind byte equals that of wanted (only bits 16 to
// 23 count): its p_paddr and p_memsz, as linked.
bool find_segment(Module const &module, uint32_t wanted, uint64_t *paddr, uint64_t *memsz);

// Whether [at, at + size) lies inside one loadable segment of the program
// as loaded with offset (p_paddr + offset up to p_paddr + offset + p_memsz).
bool loaded_segment_holds(Module const &module, uint64_t offset, uint64_t at, uint64_t size);

// The name a module's regions get.
inline char const *program_region_name(Module const &m) { return m.name ? m.name : ".[Unknown]"; }
