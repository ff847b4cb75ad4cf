// A hostile kernel's KIP and kernel options page: the input is one choice
// byte and then a kernel ELF program, page-aligned as it lies in the packed
// module block. The loader lays it out and loads it, then goes through
// start-up's steps per node: find_kip (through the KIP segment, or the
// magic in a Kern region), copy_kip_strings into every further node's KIP,
// the platform's kernel configuration, find_kernel_options (through the
// options segment, or the page behind the KIP), check_kernel_options,
// parse_kernel_options, add_loader_options, fill_feature_placeholders and
// init_kip. Everything the kernel's pages say is the input's.
//
// Once the kernel is loaded, every byte of RAM outside its loaded segments
// is made unreadable for AddressSanitizer: the KIP, the options page, the
// string area and the memory descriptors all lie in the kernel's pages, and
// a read or write of the loader's that leaves them is a finding.
//
// The choice byte: bits 0-1 the number of nodes less one (3: one node),
// bits 2-3 the first node, bit 4 a kernel command line with "-utest_opts=".
#include <sanitizer/asan_interface.h>
#include <string.h>

#include "ARCH-arm64/platform.h"
#include "boot_modules.h"
#include "elf_loader.h"
#include "fuzz_machine.h"
#include "init_kip.h"
#include "kernel_options.h"
#include "kip.h"
#include "module_info_record.h"
#include "options.h"
#include "phys.h"
#include "region.h"
#include "sim_machine.h"

namespace {
constexpr uint64_t LOW_RAM = 0x0;         // where the sample kernel links
constexpr uint64_t HIGH_RAM = 0x40000000; // where the virt machine's kernel links
constexpr uint64_t RAM_SIZE = 0x1000000;
constexpr uint64_t MODULE_AT = 0x20000000; // the module data, page-aligned
constexpr uint64_t MBI_AT = 0x30000000;
constexpr uint64_t CMDLINE_AT = 0x30001000;

char const plain_cmdline[] = "kernel -wait -kmemsize=0x1000 -kdx_cmd=go";
char const utest_cmdline[] = "kernel -serial_esc -utest_opts=abcdefghijklmnop -out_buf=64";

// Poisons (or unpoisons) the RAM block [base, base + RAM_SIZE) but for
// the kernel's regions in it.
void guard_outside_kernel(uint64_t base, bool on)
{
  uint8_t *const host = static_cast<uint8_t *>(phys_map(base, RAM_SIZE));
  if (!on)
    {
      ASAN_UNPOISON_MEMORY_REGION(host, RAM_SIZE);
      return;
    }
  ASAN_POISON_MEMORY_REGION(host, RAM_SIZE);
  for (Region const &r : regions_list)
    if (r.type() == Region::Kern && r.end() >= base && r.begin() < base + RAM_SIZE)
      {
        uint64_t const b = r.begin() > base ? r.begin() : base;
        uint64_t const e = r.end() < base + RAM_SIZE - 1 ? r.end() : base + RAM_SIZE - 1;
        ASAN_UNPOISON_MEMORY_REGION(host + (b - base), e - b + 1);
      }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 2)
    return 0;
  uint8_t const choice = data[0];
  uint32_t const nodes = (choice & 3) == 3 ? 1 : (choice & 3) + 1;
  uint32_t const first_node = (choice >> 2) & 3;
  char const *const line = choice & 0x10 ? utest_cmdline : plain_cmdline;
  size_t const line_size = choice & 0x10 ? sizeof utest_cmdline : sizeof plain_cmdline;
  ++data;
  --size;
  Fuzz::run([&] {
    Fuzz::set_nodes(first_node, nodes);
    Fuzz::add_free_ram(LOW_RAM, RAM_SIZE);
    Fuzz::add_free_ram(HIGH_RAM, RAM_SIZE);
    Module m;
    m.start = Fuzz::place_at(MODULE_AT, data, size);
    m.end = m.start + size;
    m.name = "fuzz-kernel.elf";
    Fuzz::list_ram(m.start, size);
    regions_list.add(Region(m.start, m.end - 1, ".Module", Region::Root, 7));
    Sim::add_ram(MBI_AT, Mbi::HEADER_SIZE);
    q7util_q7mod_info *const mbi = phys_ptr<q7util_q7mod_info>(MBI_AT);
    char const *const cmdline = phys_ptr<char const>(
        Fuzz::place_at(CMDLINE_AT, reinterpret_cast<uint8_t const *>(line), line_size), line_size);

    uint64_t offset = 0;
    scan_program(m, Region::Kern, &offset, first_node, 0x200000);
    boot_info_t bi = {};
    bi.kernel_ip = load_program(m, "[KERNEL]", offset);
    guard_outside_kernel(LOW_RAM, true);
    guard_outside_kernel(HIGH_RAM, true);

    q7_kernel_info_t *const first_kip = find_kip(m, offset, first_node);
    if (!first_kip)
      return;
    for (uint32_t i = 0; i < nodes; ++i)
      {
        uint32_t const n = first_node + i;
        q7_kernel_info_t *kip = first_kip;
        if (i != 0)
          {
            kip = find_kip(m, offset, n);
            if (!kip)
              continue;
            if (kip != first_kip)
              copy_kip_strings(first_kip, kip);
          }
        plat->setup_kernel_config(kip);
        Kernel_options *const lko = find_kernel_options(m, offset, kip, n);
        check_kernel_options(lko);
        parse_kernel_options(cmdline, lko);
        add_loader_options(lko);
        if (char const *v = find_option_value(cmdline, "-utest_opts="))
          fill_feature_placeholders(kip, v);
        init_kip(kip, &bi, mbi, &ram_list, &regions_list);
        plat->setup_kernel_options(lko);
      }
  });
  guard_outside_kernel(LOW_RAM, false);
  guard_outside_kernel(HIGH_RAM, false);
  return 0;
}
