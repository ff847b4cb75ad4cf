// kernstart-sim: runs the loader's start-up code on a simulated machine.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ARCH-arm64/platform.h"
#include "boot_image_file.h"
#include "memory_map_option.h"
#include "module_infos.h"
#include "options.h"
#include "run_report.h"
#include "sim_board.h"
#include "sim_machine.h"
#include "sim_platform.h"
#include "startup.h"

namespace {

char const usage[] = "usage: kernstart-sim [OPTIONS] [IMAGE]\n"
                     "\n"
                     "Runs the Kernstart loader's start-up code on a simulated machine. Standard\n"
                     "output carries exactly the bytes the loader sends to its console (CR LF\n"
                     "line ends included); keys are read from standard input.\n"
                     "\n"
                     "IMAGE is a boot image as kernstart-image writes it (kernstart.efi with its\n"
                     "modules). It is loaded as the firmware would, at 0x3a000000 (the top 32 MiB\n"
                     "of a Raspberry Pi 3's 960 MiB of RAM); the machine always has RAM under the\n"
                     "image. Without IMAGE the loader runs with an empty boot image (no modules)\n"
                     "at the same place.\n"
                     "\n"
                     "options:\n"
                     "  --cmdline TEXT   the loader command line (default: the boot image's own,\n"
                     "                   empty without IMAGE)\n"
                     "  --ram SIZE@ADDR  the minimal platform's memory map and RAM of the\n"
                     "                   simulated machine, may be repeated; SIZE and ADDR take\n"
                     "                   the suffixes K, M, G (default: 1G@0 without --board);\n"
                     "                   the machine also has the \"-mem=\" ranges of the\n"
                     "                   command line\n"
                     "  --board NAME     a Raspberry Pi board, rpi3, rpi4 or rpi5, run with the\n"
                     "                   loader's own platforms (default: a minimal platform\n"
                     "                   with a console and the --ram memory map of its own)\n"
                     "  --board-revision CODE\n"
                     "                   rpi3, rpi4: the board revision the firmware reports\n"
                     "                   (default 0x00A02082 for rpi3, 0x00B03115 for rpi4);\n"
                     "                   the machine has the RAM above 1 GiB that it implies\n"
                     "  --arm-memory SIZE@BASE\n"
                     "                   rpi3, rpi4: the ARM memory the firmware reports and\n"
                     "                   the machine has (default 0x3C000000@0)\n"
                     "  --dtb FILE       rpi5: the device tree, placed at 0x08000000 and handed\n"
                     "                   over in x0 as a plain start receives it; the machine\n"
                     "                   has the RAM of its top-level memory nodes\n"
                     "  --json FILE      on every end of the run, the hand-over as JSON: outcome\n"
                     "                   (\"booted\", \"rebooted\", \"hung\", \"fault\"),\n"
                     "                   exit_status (of the exit path), kernel_ip, mbi (the\n"
                     "                   module information record), nodes (node, kip,\n"
                     "                   options, pager0_ip, roottask_ip) and the lists ram\n"
                     "                   and regions (begin, end, type, sub_type, eager,\n"
                     "                   name); integers, null where not known\n"
                     "  --core FILE      at the end of the run, physical memory as an ELF64 core\n"
                     "                   file (AArch64): one PT_LOAD per region of the RAM list\n"
                     "                   at its physical address (p_paddr = p_vaddr), written\n"
                     "                   sparsely (zero pages are holes)\n"
                     "  --map FILE       at the end of the run, the RAM list and the regions\n"
                     "                   list as an SVG picture: address axis, RAM band, one\n"
                     "                   box per region coloured by type with its name, range\n"
                     "                   and size; stretches over 16 MiB that no region\n"
                     "                   covers drawn as a break mark with the size skipped\n"
                     "  --help           this text\n"
                     "\n"
                     "How the run ended goes to standard error, e.g. \"kernstart-sim: kernel\n"
                     "entered at 0x200000\".\n"
                     "\n"
                     "exit status:\n"
                     "  0  the loader entered the kernel\n"
                     "  2  usage error, or IMAGE cannot be read or is no boot image\n"
                     "  3  the loader took the reboot path\n"
                     "  4  the loader hung: no platform, or a key wait at the end of input\n"
                     "  5  the loader touched memory or a device the machine does not have\n";

Sim_platform minimal_platform;
Platform_arm *const platforms[] = { &minimal_platform };

[[noreturn]] void usage_error(char const *msg, char const *arg = "")
{
  fprintf(stderr, "kernstart-sim: %s%s\n\n%s", msg, arg, usage);
  exit(Sim::Usage);
}

bool add_ram_option(char const *arg)
{
  char const *e;
  uint64_t size = parse_size(arg, &e);
  if (size == 0 || size == ALL_ONES || *e != '@')
    return false;
  uint64_t addr = parse_size(e + 1, &e);
  if (*e || addr == ALL_ONES || !minimal_platform.add_ram(addr, size))
    return false;
  Sim::add_ram(addr, size);
  return true;
}

// The machine also has the RAM the command line claims.
void ram_from_cmdline(char const *cmdline)
{
  for (char const *s = cmdline; (s = find_option(s, "-mem=")); s += 5)
    {
      char const *e;
      uint64_t size = parse_size(s + 5, &e);
      if (size == 0 || size == ALL_ONES || *e != '@')
        continue;
      uint64_t addr = parse_size(e + 1, &e);
      if (addr != ALL_ONES)
        Sim::add_ram(addr, size);
    }
}

} // namespace

Platform_arm *const *platform_table_begin()
{
  return Sim_board::chosen() ? Sim_board::platforms_begin() : platforms;
}
Platform_arm *const *platform_table_end()
{
  return Sim_board::chosen() ? Sim_board::platforms_end() : platforms + 1;
}

int main(int argc, char **argv)
{
  char const *cmdline = nullptr;
  char const *image = nullptr;
  bool ram_given = false;

  Sim::reset();
  for (int i = 1; i < argc; ++i)
    {
      char const *a = argv[i];
      if (!strcmp(a, "--help") || !strcmp(a, "-h"))
        {
          fputs(usage, stdout);
          return 0;
        }
      else if (!strcmp(a, "--cmdline") || !strcmp(a, "--ram"))
        {
          if (i + 1 >= argc)
            usage_error("missing value for ", a);
          char const *v = argv[++i];
          if (!strcmp(a, "--cmdline"))
            cmdline = v;
          else if (!add_ram_option(v))
            usage_error("bad --ram value (want SIZE@ADDR): ", v);
          else
            ram_given = true;
        }
      else if (Memory_map_option::is_option(a))
        {
          if (i + 1 >= argc)
            usage_error("missing value for ", a);
          char const *v = argv[++i];
          if (char const *why = Memory_map_option::set_option(a, v))
            usage_error(why, v);
        }
      else if (Run_report::is_option(a))
        {
          if (i + 1 >= argc)
            usage_error("missing value for ", a);
          char const *v = argv[++i];
          if (char const *why = Run_report::set_option(a, v))
            usage_error(why, v);
        }
      else if (Sim_board::is_option(a))
        {
          if (i + 1 >= argc)
            usage_error("missing value for ", a);
          char const *v = argv[++i];
          if (char const *why = Sim_board::set_option(a, v))
            usage_error(why, v);
        }
      else if (a[0] == '-' && a[1])
        usage_error("unknown option ", a);
      else if (image)
        usage_error("more than one image given: ", a);
      else
        image = a;
    }
  if (Sim_board::chosen())
    if (char const *why = Sim_board::setup())
      {
        fprintf(stderr, "kernstart-sim: %s\n", why);
        return Sim::Usage;
      }
  if (!image)
    Sim::place_empty_boot_image();
  else if (char const *why; !Sim::place_boot_image(image, &why))
    {
      fprintf(stderr, "kernstart-sim: %s: %s\n", image, why);
      return Sim::Usage;
    }

  // As the firmware entry does: platform first, then the boot image's
  // module information, then start-up with the image's command line.
  Sim::set_end_handler(Run_report::at_end);
  Sim::install_console_stdio();
  probe_platforms();
  init_modules_infos();
  if (!cmdline)
    cmdline = loader_cmdline();
  if (!ram_given && !Sim_board::chosen())
    Sim::add_ram(minimal_platform.ram_base(0), minimal_platform.ram_size(0));
  ram_from_cmdline(cmdline);
  startup(cmdline);
  Sim::end_run(Sim::Hung, "start-up returned");
}
