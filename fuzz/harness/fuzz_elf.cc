// An ELF program in a boot module: the first input byte chooses the
// program's kind and its attribute block, the rest is the module's data,
// page-aligned as it lies in the packed module block. The loader lays the
// program out (scan_program, moved when "reloc" asks for it and the program
// can move), reserves and loads its segments (load_program) and, for the
// kernel, looks for the KIP and options segments.
//
// The choice byte: bits 0-1 the kind (0 and 3 kernel, 1 root pager, 2 root
// task); bits 2-3 the attribute block (0 none, 1 "reloc" with a value,
// 2 "reloc" with an empty value, 3 "nodes" alone).
#include <string.h>

#include "boot_modules.h"
#include "elf_loader.h"
#include "elf_segments.h"
#include "fuzz_machine.h"
#include "phys.h"
#include "region.h"
#include "sim_machine.h"

namespace {
constexpr uint64_t MODULE_AT = 0x20000000; // the module data, page-aligned
constexpr uint64_t ATTRS_AT = 0x1ff00000;  // its attribute block
constexpr uint64_t RAM = 0x0;              // where programs are loaded
constexpr uint64_t RAM_SIZE = 0x1000000;

struct Kind
{
  Region::Type type;
  char const *default_name;
  uint64_t min_align;
};
Kind const kinds[4] = {
  { Region::Kern, "[KERNEL]", 0x200000 },
  { Region::Pager0, "[PAGER0]", 0 },
  { Region::Root, "[ROOTTASK]", 0 },
  { Region::Kern, "[KERNEL]", 0x200000 },
};

// Attribute blocks as the image tool writes them: "ATTR", entries of a
// header byte, one-byte key and value lengths, key, value; a zero ends it.
uint8_t const reloc_set[] = { 'A', 'T', 'T', 'R', 0x80, 5, 1, 'r', 'e', 'l', 'o', 'c', '1', 0 };
uint8_t const reloc_empty[] = { 'A', 'T', 'T', 'R', 0x80, 5, 0, 'r', 'e', 'l', 'o', 'c', 0 };
uint8_t const nodes_only[] = { 'A', 'T', 'T', 'R', 0x80, 5, 1, 'n', 'o', 'd', 'e', 's', '0', 0 };
struct Block
{
  uint8_t const *bytes;
  size_t size;
};
Block const blocks[4] = {
  { nullptr, 0 },
  { reloc_set, sizeof reloc_set },
  { reloc_empty, sizeof reloc_empty },
  { nodes_only, sizeof nodes_only },
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  // Start-up never hands over an empty module (reserve refuses it).
  if (size < 2)
    return 0;
  uint8_t const choice = data[0];
  Kind const &kind = kinds[choice & 3];
  ++data;
  --size;
  Fuzz::run([&] {
    Fuzz::add_free_ram(RAM, RAM_SIZE);
    Module m;
    m.start = Fuzz::place_at(MODULE_AT, data, size);
    m.end = m.start + size;
    m.name = "fuzz.elf";
    if (Block const &b = blocks[(choice >> 2) & 3]; b.bytes)
      m.attributes = phys_ptr<uint8_t>(Fuzz::place_at(ATTRS_AT, b.bytes, b.size), b.size) + 4;
    Fuzz::list_ram(m.start, size);
    // The module lies packed in RAM, as it does when programs are loaded.
    regions_list.add(Region(m.start, m.end - 1, ".Module", Region::Root, 7));

    if (kind.type == Region::Kern)
      {
        uint64_t paddr, memsz;
        (void)find_segment(m, Segment_kind::KIP, &paddr, &memsz);
        (void)find_segment(m, Segment_kind::KERNEL_OPTIONS, &paddr, &memsz);
      }
    uint64_t offset = 0;
    scan_program(m, kind.type, &offset, 0, kind.min_align);
    load_program(m, kind.default_name, offset);
  });
  return 0;
}
