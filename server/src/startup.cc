#include "startup.h"

#include <stdio.h>
#include <string.h>

#include "ARCH-arm64/arch.h"
#include "ARCH-arm64/platform.h"
#include "boot_image_format.h"
#include "boot_modules.h"
#include "boot_modules_image_mode.h"
#include "build_info.h"
#include "bytes.h"
#include "console.h"
#include "console_uart_module.h"
#include "elf_loader.h"
#include "firmware.h"
#include "handover_notes.h"
#include "init_kip.h"
#include "internal_module.h"
#include "kassert.h"
#include "kernel_options.h"
#include "kip.h"
#include "module_digests.h"
#include "module_info_record.h"
#include "options.h"
#include "phys.h"
#include "preset_free_ram.h"
#include "region.h"

uint64_t parse_modaddr(char const *cmdline)
{
  uint64_t modaddr = 0x1100000;
  if (char const *v = find_option_value(cmdline, Loader_option::MODADDR))
    {
      // Exactly one separator follows the option name, usually ' ' or '='.
      if (*v != '\0')
        modaddr = parse_number(v + 1, nullptr);
      // A value that cannot be raised to a page boundary is as bogus as
      // one that does not convert.
      if (modaddr > ALL_ONES - 0xfff)
        panic("Bogus '-modaddr 0x%lx' parameter\n", (unsigned long)modaddr);
    }
  return align_up(modaddr, 0x1000);
}

uint64_t parse_maxmem(char const *cmdline)
{
  char const *v = find_option_value(cmdline, Loader_option::MAXMEM);
  if (!v)
    return ALL_ONES;
  // A number of MiB too large for the address space sets no limit.
  uint64_t const mib = parse_number(v, nullptr, 10);
  return mib <= ALL_ONES >> 20 ? mib << 20 : ALL_ONES;
}

bool parse_presetmem(char const *cmdline, uint8_t *fill)
{
  char const *v = find_option_value(cmdline, Loader_option::PRESETMEM);
  if (!v)
    return false;
  *fill = uint8_t(parse_number(v, nullptr));
  return true;
}

unsigned add_mem_options(char const *cmdline)
{
  unsigned added = 0;
  // Each search starts behind the previous occurrence, and an occurrence
  // right at that point counts as beginning a word.
  for (char const *from = cmdline, *v; (v = find_option_value(from, Loader_option::MEM)); from = v)
    {
      char const *e;
      uint64_t size = parse_size(v, &e);
      if (size == ALL_ONES || size == 0 || *e != '@')
        continue;
      uint64_t addr = parse_size(e + 1, &e);
      if (addr == ALL_ONES)
        continue;
      // One byte is no region, and a range must end inside the address
      // space: such an occurrence adds nothing, so it does not count.
      if (size == 1 || addr + (size - 1) < addr)
        {
          printf("  WARNING: -mem=%.*s adds no RAM, ignored.\n", int(e - v), v);
          continue;
        }
      ram_list.add(Region::start_size(addr, size, ".ram", Region::Ram, 0, false));
      ++added;
    }
  return added;
}

namespace {
// The most nodes a platform may report.
constexpr uint32_t MAX_NODES = 16;

// The kernel's command line: that of the record's first entry (null if it
// has none).
char const *kernel_command_line(q7util_q7mod_info const *mbi)
{
  Mbi_module const *const first = phys_ptr<Mbi_module>(mbi->mods_addr);
  uint64_t const a = first->cmdline;
  return a ? phys_ptr<char const>(a, 1) : nullptr;
}
} // namespace

namespace {
// The console's options, then the banner; the rest of the command line is
// measured before anything uses it.
void announce(char const *cmdline)
{
  if (find_option(cmdline, Loader_option::NOSERIAL))
    {
      set_console_uart(nullptr);
      loader_flags |= Kopt::NOSERIAL_FLAG;
    }

  if (!plat)
    {
      printf("No platform found, hangup.");
      fflush(stdout);
      Arch::halt();
    }

  if (find_option(cmdline, Loader_option::WAIT))
    {
      put_line("\nQ7 Kernstarter is waiting for key input to continue...");
      if (wait_for_key() == -1)
        put_line("   ...no key input available.");
      else
        put_line("    ...going on.");
    }

  put_line("\nQ7 Kernstarter");
  printf("  Build: %s\n", KERNSTART_BUILD_INFO);
  // Nothing of the modules and, beyond the console's options, nothing of
  // the command line is used before it is measured.
  if (firmware().measure)
    firmware().measure(cmdline);
}

// The RAM list, and the regions taken before anything is placed: what the
// firmware keeps, the loader itself, the CPUs' boot code.
void find_memory(char const *cmdline)
{
  init_memory_lists(parse_maxmem(cmdline));

  if (add_mem_options(cmdline) == 0)
    plat->setup_memory_map();
  // "-mem=" says where RAM is; what a running firmware keeps stays taken.
  if (firmware().reserve_memory)
    firmware().reserve_memory();

  dump_ram(true);
  if (firmware().ram_known)
    firmware().ram_known();
  plat->post_memory_hook();

  regions_list.add(loader_region());
  plat->add_cpu_boot_region();
}

// Where each program's segments go, as scan_program found them.
struct Program_offsets
{
  uint64_t kernel;
  uint64_t pager0[MAX_NODES] = {};
  uint64_t roottask[MAX_NODES] = {};
};

// Every program segment is reserved before the modules are packed, so the
// packing keeps clear of them.
void reserve_programs(Boot_modules *mods, int kernel, uint32_t first_node, uint32_t num_nodes,
                      Program_offsets &o)
{
  scan_program(mods->module(kernel), Region::Kern, &o.kernel, first_node, 0x200000);
  for (uint32_t i = 0; i < num_nodes; ++i)
    {
      uint32_t const n = first_node + i;
      int m = mods->find_module(Boot_image::Pager0, n);
      if (m >= 0)
        scan_program(mods->module(m), Region::Pager0, &o.pager0[i], n, 0);
      m = mods->find_module(Boot_image::Roottask, n);
      if (m >= 0)
        scan_program(mods->module(m), Region::Root, &o.roottask[i], n, 0);
    }

  // The segments are written when loaded: a firmware that still hands out
  // memory must not give theirs away meanwhile.
  for (Region const &r : regions_list)
    if (r.type() == Region::Kern || r.type() == Region::Pager0 || r.type() == Region::Root)
      claim_memory(r.begin(), r.end());
}

// One node: its root pager and root task loaded, its KIP and kernel options
// filled.
void set_up_node(Boot_modules *mods, Module const &kernel_module, Program_offsets const &o,
                 uint32_t i, uint32_t n, q7_kernel_info_t *kip, char const *kernel_cmdline,
                 q7util_q7mod_info *mbi, boot_info_t &bi)
{
  plat->setup_kernel_config(kip);

  bi.pager0_ip = 0;
  bi.roottask_ip = 0;
  int m = mods->find_module(Boot_image::Pager0, n);
  if (m < 0)
    printf("  WARNING: No pager0 module for node %d -- setup might not boot!\n", int(n));
  else
    bi.pager0_ip = load_program(mods->module(m), "[PAGER0]", o.pager0[i]);
  m = mods->find_module(Boot_image::Roottask, n);
  if (m < 0)
    printf("  WARNING: No roottask module for node %d -- setup might not boot!\n", int(n));
  else
    bi.roottask_ip = load_program(mods->module(m), "[ROOTTASK]", o.roottask[i]);
  plat->post_load_hook(kip);

  Kernel_options *const lko = find_kernel_options(kernel_module, o.kernel, kip, n);
  check_kernel_options(lko);
  parse_kernel_options(kernel_cmdline ? kernel_cmdline : "", lko);
  add_loader_options(lko);
  if (char const *v = kernel_cmdline ? find_option_value(kernel_cmdline, "-utest_opts=") : nullptr)
    fill_feature_placeholders(kip, v);
  init_kip(kip, &bi, mbi, &ram_list, &regions_list);
  plat->setup_kernel_options(lko);
  note_node(n, kip, lko, bi.pager0_ip, bi.roottask_ip);
}

// The last regions' bookkeeping, the caches, and the jump.
void hand_over(uint64_t kernel_ip, char const *kernel_cmdline)
{
  // The loader's memory is free once the kernel runs.
  regions_list.sub(loader_region());
  regions_list.optimize();
  regions_list.dump();

  printf("  Starting kernel ");
  print_program_name(kernel_cmdline, "[KERNEL]");
  printf(" at %08lx\n", (unsigned long)kernel_ip);
  sync_loaded_memory();
  if (firmware().before_kernel)
    firmware().before_kernel();
  plat->boot_kernel(kernel_ip);
}
} // namespace

void startup(char const *cmdline)
{
  if (!cmdline)
    cmdline = "";
  announce(cmdline);

  Internal_module_list internal_modules;
  plat->add_internal_modules(internal_modules);
  console_uart_module.add_to(internal_modules);
  if (firmware().add_internal_modules)
    firmware().add_internal_modules(internal_modules);

  find_memory(cmdline);

  Boot_modules *const mods = plat->modules();
  mods->reserve();

  uint64_t modaddr = parse_modaddr(cmdline);
  uint8_t preset_fill = 0;
  bool preset = parse_presetmem(cmdline, &preset_fill);
  module_digests_checked = find_option(cmdline, Loader_option::CHECKDIGESTS) != nullptr;

  int const kernel = mods->find_module(Boot_image::Kernel, 0);
  uint32_t const first_node = plat->first_node();
  if (kernel < 0)
    panic("No kernel module available");
  uint32_t const num_nodes = plat->num_nodes();
  kassert(num_nodes <= MAX_NODES);
  Program_offsets offsets;
  reserve_programs(mods, kernel, first_node, num_nodes, offsets);

  q7util_q7mod_info *const mbi
      = phys_ptr<q7util_q7mod_info>(mods->construct_mbi(modaddr, internal_modules));
  note_mbi(mbi);
  kassert(mbi->mods_count <= 128);
  kassert(plat->current_node() == first_node);

  regions_list.optimize();

  boot_info_t bi;
  Module const kernel_module = mods->module(kernel);
  bi.kernel_ip = load_program(kernel_module, "[KERNEL]", offsets.kernel);
  note_kernel_ip(bi.kernel_ip);
  char const *const kernel_cmdline = kernel_command_line(mbi);

  q7_kernel_info_t *const first_kip = find_kip(kernel_module, offsets.kernel, first_node);
  if (!first_kip)
    panic("No KIP found!");

  for (uint32_t i = 0; i < num_nodes; ++i)
    {
      uint32_t const n = first_node + i;
      q7_kernel_info_t *kip = first_kip;
      if (i != 0)
        {
          kip = find_kip(kernel_module, offsets.kernel, n);
          if (!kip)
            continue;
          if (kip != first_kip)
            copy_kip_strings(first_kip, kip);
        }
      set_up_node(mods, kernel_module, offsets, i, n, kip, kernel_cmdline, mbi, bi);
    }

  if (preset)
    preset_free_ram(preset_fill);

  hand_over(bi.kernel_ip, kernel_cmdline);
}

void sync_loaded_memory()
{
  for (Region const &r : regions_list)
    if ((r.type() == Region::Kern || r.type() == Region::Pager0 || r.type() == Region::Root)
        && r.name() != MODULE_REGION_NAME)
      Arch::clean_dcache_range(r.begin(), r.size());
  Arch::inval_icache_all();
}
