/*
 * Finds a node's kernel options page, checks it and fills it from the command line and the
 * loader's own settings. The page is accessed bytewise through get_le32 and put_le32, and flags
 * are only ever added to its flags word. The search refuses a page outside the kernel's loaded
 * segments before it reads or returns it. Separately, a test argument is patched into the feature
 * strings of the KIP.
 */
#include "kernel_options.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bytes.h"
#include "console.h"
#include "elf_segments.h"
#include "phys.h"

uint8_t kernel_uart[Kopt::UART_SIZE];
uint32_t loader_flags;

// The low 32 bits of a value are the flag to set, the high 32 bits the offset of the field that
// takes the option's number. The first three entries take a number and the other thirteen are
// plain flags; parse_kernel_options relies on that order. Each text starts with a blank, so an
// option matches only behind one.
Kernel_option const kernel_option_table[16] = {
  { " -kmemsize", 0x20000 | (uint64_t(Kopt::KMEMSIZE) << 32) },
  { " -tbuf_entries", 0x40000 | (uint64_t(Kopt::TBUF_ENTRIES) << 32) },
  { " -out_buf", 0x80000 | (uint64_t(Kopt::OUT_BUF) << 32) },
  { " -wait", 0x1 },
  { " -serial_esc", 0x2 },
  { " -noserial", Kopt::NOSERIAL_FLAG },
  { " -noscreen", 0x8 },
  { " -esc", 0x10 },
  { " -nokdx", 0x20 },
  { " -nohlt", 0x80 },
  { " -apic", 0x100 },
  { " -loadcnt", 0x200 },
  { " -watchdog", 0x400 },
  { " -irq0", 0x2000 },
  { " -nosfn", 0x8000 },
  { " -kdx_never_stop", 0x10000 },
};

namespace {
void or_flags(Kernel_options *lko, uint32_t flag)
{
  uint8_t *f = kopt_bytes(lko, Kopt::FLAGS);
  put_le32(f, get_le32(f) | flag);
}

// The text behind the first occurrence of opt when a blank or "=" follows
// it; null otherwise (later occurrences do not count).
char const *option_value(char const *cmdline, char const *opt)
{
  char const *s = strstr(cmdline, opt);
  if (!s)
    return nullptr;
  s += strlen(opt);
  // An option that ends the command line has no value and counts as absent.
  if (*s != ' ' && *s != '=')
    return nullptr;
  return s + 1;
}

// The page is read and written only where the kernel was loaded.
void check_in_kernel(Module const &kernel, uint64_t offset, uint64_t at)
{
  if (!loaded_segment_holds(kernel, offset, at, sizeof(Kernel_options)))
    panic("Kernel options page at %lx lies outside the kernel's loaded segments",
          (unsigned long)at);
}
} // namespace

// Expects a page that find_kernel_options returned; options not given leave their fields as they
// are.
void parse_kernel_options(char const *cmdline, Kernel_options *lko)
{
  // Plain flags: only the beginning of the word is compared.
  for (unsigned i = 3; i < 16; ++i)
    if (strstr(cmdline, kernel_option_table[i].text))
      or_flags(lko, uint32_t(kernel_option_table[i].value));

  for (unsigned i = 0; i < 3; ++i)
    if (char const *v = option_value(cmdline, kernel_option_table[i].text))
      {
        uint64_t const e = kernel_option_table[i].value;
        or_flags(lko, uint32_t(e));
        // Base 0 accepts hexadecimal and octal: "0x100" gives 256, "010" gives 8. Text that is no
        // number gives 0, and the flag is set all the same.
        put_le32(kopt_bytes(lko, unsigned(e >> 32)), uint32_t(strtol(v, nullptr, 0)));
      }

  if (char const *v = option_value(cmdline, " -kdx_cmd"))
    {
      or_flags(lko, Kopt::KDX_CMD_FLAG);
      // The command ends at the first blank, and a longer one is cut so that its NUL still fits
      // the field.
      size_t n = strcspn(v, " ");
      if (n > Kopt::KDX_CMD_SIZE - 1)
        n = Kopt::KDX_CMD_SIZE - 1;
      uint8_t *cmd = kopt_bytes(lko, Kopt::KDX_CMD);
      memcpy(cmd, v, n);
      cmd[n] = 0;
    }

  if (strstr(cmdline, "-comport") || strstr(cmdline, "-comspeed") || strstr(cmdline, "-comirq"))
    put_line("WARNING: Command line options -comport, -comspeed and -comirq\n"
             "         have been moved to kernstart and are shared between\n"
             "         Tovaro and kernstart now. Please remove them from\n"
             "         your Tovaro command line, they do not have an effect\n"
             "         there.");
}

// Replaces the page's whole UART block, but only adds to its flags.
void add_loader_options(Kernel_options *lko)
{
  memcpy(kopt_bytes(lko, Kopt::UART), kernel_uart, sizeof(kernel_uart));
  or_flags(lko, loader_flags);
}

Kernel_options *find_kernel_options(Module const &kernel, uint64_t offset, q7_kernel_info_t *kip,
                                    uint32_t node)
{
  uint64_t paddr, memsz;
  if (find_segment(kernel, Segment_kind::KERNEL_OPTIONS, &paddr, &memsz))
    {
      uint64_t p = paddr + offset;
      // A rest smaller than a whole page at the segment's end is not looked at.
      for (uint64_t remaining = memsz; remaining >= sizeof(Kernel_options);
           p += sizeof(Kernel_options), remaining -= sizeof(Kernel_options))
        {
          // Must come before the node number is read from the page.
          check_in_kernel(kernel, offset, p);
          Kernel_options *lko = phys_ptr<Kernel_options>(p);
          if (get_le32(kopt_bytes(lko, Kopt::NODE)) == node)
            {
              printf("  found node %u kernel options (via ELF) at %p\n", unsigned(node),
                     (void *)uintptr_t(p));
              return lko;
            }
        }
      panic("Cannot find node in kernel options page");
    }

  put_line("  assuming kernel options directly following the KIP.");
  uint64_t const a = align_up(phys_of(kip) + sizeof(q7_kernel_info_t), Kip::PAGE);
  check_in_kernel(kernel, offset, a);
  return phys_ptr<Kernel_options>(a);
}

void check_kernel_options(Kernel_options *lko)
{
  if (get_le32(kopt_bytes(lko, Kopt::MAGIC)) != Kopt::MAGIC_VALUE)
    panic("Could not find kernel options page");
  // The version must match exactly; a newer one is refused like an older one.
  uint32_t const version = get_le32(kopt_bytes(lko, Kopt::VERSION));
  if (version != Kopt::VERSION_VALUE)
    panic("Cannot boot kernel with incompatible options version: %lu, need %u",
          (unsigned long)version, unsigned(Kopt::VERSION_VALUE));
}

void fill_feature_placeholders(q7_kernel_info_t *kip, char const *arg)
{
  static char const prefix[] = "utest_opts=";
  size_t const prefix_len = sizeof(prefix) - 1;
  // Counts the argument up to the first white space, as arg may be followed by more of the command
  // line.
  size_t a = 0;
  while (arg[a] && !isspace(static_cast<unsigned char>(arg[a])))
    ++a;

  // Skip the version banner; the feature strings follow up to an empty one.
  char *s = kip_strings(kip);
  // Stepping by strlen works after a replacement too, since the string's length has not changed.
  // Every matching placeholder is filled, not just the first.
  for (s += strlen(s) + 1; *s; s += strlen(s) + 1)
    {
      if (strncmp(s, prefix, prefix_len) != 0)
        continue;
      // The placeholder keeps its length: no NUL is written.
      size_t const p = strlen(s) - prefix_len;
      // With 8 characters behind the prefix, an argument of 3 replaces the first 3 and leaves the
      // other 5; one of 10 is cut to 8 with a warning.
      size_t const n = a < p ? a : p;
      if (a > p)
        printf("Warning: %s argument too long for feature placeholder. Truncated to fit.\n",
               "-utest_opts=");
      memcpy(s + prefix_len, arg, n);
    }
}
