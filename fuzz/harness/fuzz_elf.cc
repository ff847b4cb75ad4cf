// An ELF program in a boot module: the input is the module's data. The
// loader lays the program out (scan_program, moved when it must), reserves
// and loads its segments (load_program) and looks for the kernel's KIP and
// options segments.
#include "boot_modules.h"
#include "elf_loader.h"
#include "elf_segments.h"
#include "fuzz_machine.h"
#include "region.h"

namespace {
constexpr uint64_t MODULE_END = 0x20000000; // the module data ends on this page
constexpr uint64_t RAM = 0x0;               // where programs are loaded
constexpr uint64_t RAM_SIZE = 0x4000000;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  // Start-up never hands over an empty module (reserve refuses it).
  if (size == 0)
    return 0;
  Fuzz::run([&] {
    Fuzz::add_free_ram(RAM, RAM_SIZE);
    Module m;
    m.start = Fuzz::place_input(MODULE_END, data, size);
    m.end = m.start + size;
    m.name = "fuzz.elf";
    Fuzz::list_ram(m.start, size);
    // The module lies packed in RAM, as it does when programs are loaded.
    regions_list.add(Region(m.start, m.end - 1, ".Module", Region::Root, 7));

    uint64_t paddr, memsz;
    (void)find_segment(m, Segment_kind::KIP, &paddr, &memsz);
    (void)find_segment(m, Segment_kind::KERNEL_OPTIONS, &paddr, &memsz);
    uint64_t offset = 0;
    scan_program(m, Region::Kern, &offset, 0, 0x200000);
    load_program(m, "[KERNEL]", offset);
  });
  return 0;
}
