#include "startup.h"

#include <stdio.h>
#include <string.h>

#include "ARCH-arm64/arch.h"
#include "ARCH-arm64/platform.h"
#include "build_info.h"
#include "console.h"
#include "internal_module.h"
#include "options.h"
#include "phys.h"
#include "region.h"

uint8_t kernel_uart[28];
uint32_t loader_flags;

uint64_t parse_modaddr(char const *cmdline)
{
  uint64_t modaddr = 0x1100000;
  if (char const *s = find_option(cmdline, "-modaddr"))
    {
      // Exactly one separator follows the option name, usually ' ' or '='.
      if (s[8] != '\0')
        modaddr = parse_number(s + 9, nullptr);
      if (modaddr == ALL_ONES)
        panic("Bogus '-modaddr 0x%lx' parameter\n", (unsigned long)modaddr);
    }
  return (modaddr + 0xfff) & ~uint64_t(0xfff);
}

bool parse_presetmem(char const *cmdline, uint8_t *fill)
{
  char const *s = find_option(cmdline, "-presetmem=");
  if (!s)
    return false;
  *fill = uint8_t(parse_number(s + 11, nullptr));
  return true;
}

unsigned add_mem_options(char const *cmdline)
{
  unsigned added = 0;
  // Each search starts behind the previous occurrence, and an occurrence
  // right at that point counts as beginning a word.
  for (char const *from = cmdline, *s; (s = find_option(from, "-mem=")); from = s + 5)
    {
      char const *e;
      uint64_t size = parse_size(s + 5, &e);
      if (size == ALL_ONES || size == 0 || *e != '@')
        continue;
      uint64_t addr = parse_size(e + 1, &e);
      if (addr == ALL_ONES)
        continue;
      ram_list.add(Region::start_size(addr, size, ".ram", Region::Ram, 0, false));
      ++added;
    }
  return added;
}

void verbose_memset(unsigned long begin, unsigned long end, q7_uint8_t b)
{
  kassert(begin <= end);
  printf("Presetting memory %16lx - %16lx to '0x%x'\n", begin, end, unsigned(b));
  // Filled in slices so that the simulator's mapping need not be contiguous.
  uint64_t a = begin;
  for (;;)
    {
      uint64_t n = end - a;
      if (n > 0x100000 - 1)
        n = 0x100000 - 1;
      memset(phys_map(a, n + 1), b, n + 1);
      if (a + n == end)
        break;
      a += n + 1;
    }
}

namespace {
void dump_ram(bool with_total)
{
  uint64_t total = 0;
  for (Region const &r : ram_list)
    {
      printf("  RAM: %016llx - %016llx: %lldkB\n", (unsigned long long)r.begin(),
             (unsigned long long)r.end(), (long long)(r.size() >> 10));
      total += r.size();
    }
  if (with_total)
    printf("  Total RAM: %lldMB\n", (long long)(total >> 20));
}
}

void startup(char const *cmdline)
{
  if (!cmdline)
    cmdline = "";

  if (find_option(cmdline, "-noserial"))
    {
      set_console_uart(nullptr);
      loader_flags |= 0x4;
    }

  if (!plat)
    {
      printf("No platform found, hangup.");
      fflush(stdout);
      Arch::halt();
    }

  if (find_option(cmdline, "-wait"))
    {
      put_line("\nQ7 Kernstarter is waiting for key input to continue...");
      if (wait_for_key() == -1)
        put_line("   ...no key input available.");
      else
        put_line("    ...going on.");
    }

  put_line("\nQ7 Kernstarter");
  printf("  Build: %s\n", KERNSTART_BUILD_INFO);

  Internal_module_list internal_modules;
  plat->add_internal_modules(internal_modules);

  uint64_t size_limit = ALL_ONES;
  if (char const *s = find_option(cmdline, "-maxmem="))
    size_limit = parse_number(s + 8, nullptr, 10) << 20;
  init_memory_lists(size_limit);

  if (add_mem_options(cmdline) == 0)
    plat->setup_memory_map();

  dump_ram(true);
  plat->post_memory_hook();

  uint64_t modaddr = parse_modaddr(cmdline);
  uint8_t preset_fill = 0;
  bool preset = parse_presetmem(cmdline, &preset_fill);
  (void)modaddr;
  (void)preset;

  panic("No kernel module available");
}
