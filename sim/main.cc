// kernstart-sim: runs the loader's start-up code on a simulated machine.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ARCH-arm64/platform.h"
#include "boot_image_file.h"
#include "module_infos.h"
#include "options.h"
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
                     "  --ram SIZE@ADDR  RAM of the simulated machine, may be repeated; SIZE and\n"
                     "                   ADDR take the suffixes K, M, G (default: the \"-mem=\"\n"
                     "                   ranges of the command line)\n"
                     "  --board NAME     a Raspberry Pi board, rpi3, rpi4 or rpi5, run with the\n"
                     "                   loader's own platforms (default: a minimal platform\n"
                     "                   with a console of its own and no memory map)\n"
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
                     "  --help           this text\n"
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

bool add_ram_option(char const *spec)
{
  char const *e;
  uint64_t size = parse_size(spec, &e);
  if (size == 0 || size == ALL_ONES || *e != '@')
    return false;
  uint64_t addr = parse_size(e + 1, &e);
  if (*e || addr == ALL_ONES)
    return false;
  Sim::add_ram(addr, size);
  return true;
}

// Without --ram, the machine has exactly the RAM the command line claims.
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
  Sim::install_console_stdio();
  probe_platforms();
  init_modules_infos();
  if (!cmdline)
    cmdline = loader_cmdline();
  if (!ram_given)
    ram_from_cmdline(cmdline);
  startup(cmdline);
  Sim::end_run(Sim::Hung, "start-up returned");
}
