// kernstart-sim: runs the loader's start-up code on a simulated machine.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "ARCH-arm64/platform.h"
#include "boot_image_file.h"
#include "build_info.h"
#include "firmware.h"
#include "host_console_uart.h"
#include "host_fault.h"
#include "host_platform.h"
#include "memory_map_option.h"
#include "options.h"
#include "phys.h"
#include "platform/board_platforms.h"
#include "platform/platform_table.h"
#include "ram_ranges.h"
#include "run_report.h"
#include "sim_board.h"
#include "sim_machine.h"
#include "start_loader.h"

namespace {

// This is a printf format: its one %s takes the boards' limits text, so a literal percent sign
// added here would have to be doubled.
char const usage[] = "usage: kernstart-sim [OPTIONS] [IMAGE]\n"
                     "\n"
                     "Runs the Kernstart loader's start-up code on a simulated machine. Standard\n"
                     "output carries exactly the bytes the loader sends to its console (CR LF\n"
                     "line ends included); keys are read from standard input.\n"
                     "\n"
                     "IMAGE is a boot image as kernstart-image writes it: a UEFI image (from\n"
                     "kernstart.efi) or a plain one (from kernstart.bin), at most 1 GiB. Each\n"
                     "--board places it where its firmware does, and refuses an image that its\n"
                     "firmware would not start, with the firmware's reason:\n"
                     "%s"
                     "Without --board the minimal platform's machine has the image at 0x3a000000\n"
                     "with RAM under it. Without IMAGE the loader runs with an empty boot image\n"
                     "(no modules). An empty, truncated or unreadable image file is a usage\n"
                     "error.\n"
                     "\n"
                     "options:\n"
                     "  --cmdline TEXT   the loader command line (default: the boot image's own,\n"
                     "                   empty without IMAGE)\n"
                     "  --ram SIZE@ADDR  the minimal platform's memory map and RAM of the\n"
                     "                   simulated machine, may be repeated; SIZE and ADDR take\n"
                     "                   the suffixes K, M, G (default: 1G@0 without --board);\n"
                     "                   the machine also has the \"-mem=\" ranges of the\n"
                     "                   command line; all of it below 1 TiB\n"
                     "  --nodes N        the minimal platform's number of nodes (default 1):\n"
                     "                   start-up prepares a KIP, an options page, a root pager\n"
                     "                   and a root task for each node that has a KIP\n"
                     "  --board NAME     rpi3, rpi4, rpi5 or uefi: a board as its firmware leaves\n"
                     "                   it, entered through that firmware's entry sequence and\n"
                     "                   probing the board images' own platform table (default:\n"
                     "                   a minimal platform with a console and the --ram memory\n"
                     "                   map of its own). rpi3, rpi4: a UEFI image as the SD\n"
                     "                   card's U-Boot starts it, a plain image from the Pi\n"
                     "                   firmware at 0x80000; rpi5: plain images only\n"
                     "  --board-revision CODE\n"
                     "                   rpi3, rpi4: the board revision the firmware reports\n"
                     "                   (default 0x00A02082 for rpi3, 0x00B03115 for rpi4);\n"
                     "                   the machine has the RAM above 1 GiB that it implies\n"
                     "  --arm-memory SIZE@BASE\n"
                     "                   rpi3, rpi4: the ARM memory the firmware reports and\n"
                     "                   the machine has (default 0x3C000000@0)\n"
                     "  --dtb FILE       the board's device tree: for a plain image placed at\n"
                     "                   0x08000000 (behind a larger image) and handed over in\n"
                     "                   x0; under U-Boot the tree it publishes (default: one\n"
                     "                   with the board's compatible strings); rpi5: the\n"
                     "                   machine has the RAM of its top-level memory nodes\n"
                     "  --board uefi     a generic UEFI machine with the loader's generic UEFI\n"
                     "                   platform: UEFI firmware (memory map, SPCR table,\n"
                     "                   text console on standard output and input, boot\n"
                     "                   services left before the kernel), a Cortex-A72\n"
                     "  --efi-map MAP    uefi: the firmware's memory map, TYPE:SIZE@ADDR entries\n"
                     "                   separated by commas, or @FILE with one a line; TYPE is\n"
                     "                   conventional, loader-code, loader-data, bs-code,\n"
                     "                   bs-data, rt-code, rt-data, reserved, unusable,\n"
                     "                   acpi-reclaim, acpi-nvs, mmio, mmio-port, pal-code,\n"
                     "                   persistent or a number; later entries win where they\n"
                     "                   overlap (default: 1G conventional at 0x40000000, as\n"
                     "                   on QEMU's virt, with the firmware's code and data at\n"
                     "                   its top); the firmware allocates its system table,\n"
                     "                   its ACPI tables, a tree and then the image from the\n"
                     "                   highest conventional memory that fits\n"
                     "  --spcr SPCR      uefi: the serial console table, pl011@ADDR or\n"
                     "                   16550@ADDR with ,irq=N ,baud=N ,shift=N ,clock=N;\n"
                     "                   @FILE: the table's bytes as firmware has it; none\n"
                     "                   (default: pl011@0x9000000,irq=33,baud=115200)\n"
                     "  --efi-map-changes N\n"
                     "                   uefi: the map changes before each of the first N\n"
                     "                   ExitBootServices calls, so that they refuse the key\n"
                     "  --efi-dtb FILE   uefi: a device tree the firmware publishes in its\n"
                     "                   configuration table (in boot services data)\n"
                     "  --efi-keep SIZE@ADDR\n"
                     "                   uefi: pages its map lists as conventional that the\n"
                     "                   firmware keeps all the same: AllocatePages refuses\n"
                     "                   them (may be repeated)\n"
                     "  --efi-tpm on|refuse\n"
                     "                   a UEFI image: the firmware has a TPM (EFI TCG2\n"
                     "                   protocol, one SHA-256 bank, its event log and final\n"
                     "                   events table); refuse: it refuses every measurement.\n"
                     "                   Leaving boot services reports the PCRs not zero\n"
                     "  --efi-rng on|refuse\n"
                     "                   a UEFI image: the firmware has an EFI RNG protocol\n"
                     "                   (the host's random numbers); refuse: it fails\n"
                     "  --json FILE      on every end of the run, the hand-over as JSON: outcome\n"
                     "                   (\"booted\", \"rebooted\", \"stopped\", \"hung\",\n"
                     "                   \"fault\"), stop_message (of a stop: the panic's text,\n"
                     "                   or an assertion's report), exit_status (of the exit\n"
                     "                   path), kernel_ip, mbi (the module information\n"
                     "                   record), nodes (node, kip, options, pager0_ip,\n"
                     "                   roottask_ip), modules (index, name, kind, begin, end,\n"
                     "                   size, cmdline: their final places) and the lists ram\n"
                     "                   and regions (begin, end, type, sub_type, eager,\n"
                     "                   name); integers, null where not known\n"
                     "  --core FILE      at the end of the run, physical memory as an ELF64 core\n"
                     "                   file (AArch64): one PT_LOAD per region of the RAM list\n"
                     "                   at its physical address (p_paddr = p_vaddr), written\n"
                     "                   sparsely (zero pages are holes)\n"
                     "  --map FILE       at the end of the run, the RAM list and the regions\n"
                     "                   list as an SVG picture: address axis, RAM band, one\n"
                     "                   box per region coloured by type with its name, range\n"
                     "                   and size, each module labelled; stretches over 16 MiB\n"
                     "                   that no region covers drawn as a break mark with the\n"
                     "                   size skipped; the title names the board and the image\n"
                     "                   The report files are written beside their names and\n"
                     "                   moved into place when complete: a run that fails\n"
                     "                   before leaves an existing file as it was.\n"
                     "  --version        the simulator's build\n"
                     "  --help           this text\n"
                     "\n"
                     "How the run ended goes to standard error, e.g. \"kernstart-sim: kernel\n"
                     "entered at 0x200000\".\n"
                     "\n"
                     "exit status:\n"
                     "  0  the loader entered the kernel\n"
                     "  1  a report file (--json, --core, --map) could not be written\n"
                     "  2  usage error, or IMAGE cannot be read or is no boot image\n"
                     "  3  the loader took the reboot path\n"
                     "  4  the loader waits for ever: it hung (no platform, a key wait at the\n"
                     "     end of input) or stopped (a panic's key wait at the end of input)\n"
                     "  5  the loader touched memory or a device the machine does not have,\n"
                     "     or the simulator itself crashed\n";

// Defined before the platform that keeps its address; objects in one source file are constructed
// in the order of their definitions.
Host_console_uart console(Host_console_uart::To_stdout, Host_console_uart::From_stdin);
Host_platform minimal_platform(&console);
Platform_arm *const platforms[] = { &minimal_platform };

void print_usage(FILE *f) { fprintf(f, usage, Sim_board::limits_text); }

// Leaves through exit() and not end_run(), so a usage error is not reported as an outcome of a
// simulated run. The message comes first, then the whole usage text, all on standard error.
[[noreturn]] void usage_error(std::string const &msg)
{
  fprintf(stderr, "kernstart-sim: %s\n\n", msg.c_str());
  print_usage(stderr);
  exit(Sim::Usage);
}

// Parses one SIZE@ADDR value and enters it in both the platform's memory map and the machine's
// RAM. The checks go from syntax to wrap-around to the simulator's limit, so each message names
// the first thing that is wrong, and nothing is added before the range has passed them.
void add_ram_option(std::string const &arg)
{
  char const *e;
  uint64_t const size = parse_size(arg.c_str(), &e);
  // Zero and ALL_ONES both count as no usable size. The parse must also stop exactly at the '@',
  // which catches an unknown suffix or a missing address.
  if (size == 0 || size == ALL_ONES || *e != '@')
    usage_error("bad --ram value (want SIZE@ADDR): " + arg);
  uint64_t const addr = parse_size(e + 1, &e);
  if (*e || addr == ALL_ONES)
    usage_error("bad --ram value (want SIZE@ADDR): " + arg);
  // Comparing size - 1 avoids an overflowing sum and allows a range that ends exactly at 2^64: for
  // address 0xFFFFFFFFFFFFF000, size 0x1000 passes (0xFFF against 0xFFF) and 0x1001 is refused.
  // Size is not zero here, so the subtraction cannot wrap.
  if (size - 1 > ALL_ONES - addr)
    usage_error("--ram " + arg + " wraps past the end of the 64-bit address space");
  // 1G@1023G fits exactly below the limit, while 2G@1023G is refused.
  if (!Sim::simulatable(addr, size))
    usage_error("--ram " + arg + " reaches beyond 1 TiB, the most the simulator can simulate");
  // The map entry is made first, so that a range the table has no room for never becomes RAM of
  // the machine.
  if (!Ram_ranges::add(addr, size))
    usage_error("too many --ram ranges (at most 16): " + arg);
  Sim::add_ram(addr, size);
}

// The minimal platform's machine also has the RAM the command line claims:
// each occurrence that the loader takes (the same parse; one that wraps
// past 2^64 it skips). A board has only its own.
void ram_from_cmdline(char const *cmdline)
{
  // The step of 5 is the length of "-mem=", so the search goes on behind the option just handled.
  // For "-mem=512M@1G" the size is parsed from "512M" and the address from "1G", the text behind
  // the '@'.
  for (char const *s = cmdline; (s = find_option(s, "-mem=")); s += 5)
    {
      char const *e;
      uint64_t const size = parse_size(s + 5, &e);
      if (size == 0 || size == ALL_ONES || *e != '@')
        continue;
      uint64_t const addr = parse_size(e + 1, &e);
      if (addr == ALL_ONES || size - 1 > ALL_ONES - addr)
        continue;
      // Unlike a malformed or wrapping range, which is skipped, this one ends the program: the
      // loader would take it and then use RAM that the simulator cannot provide. The message
      // quotes the text from s to e, the option up to the end of its address.
      if (!Sim::simulatable(addr, size))
        usage_error("cannot simulate the RAM of \"" + std::string(s, e)
                    + "\": it reaches beyond 1 TiB");
      // A range that is already RAM, from --ram or an earlier occurrence, is not added again. One
      // that is only partly covered is added whole.
      if (!Sim::is_ram(addr, size))
        Sim::add_ram(addr, size);
    }
}

} // namespace

// A board probes the board images' own table; otherwise the minimal
// platform is the machine's.
Platform_arm *const *platform_table_begin()
{
  // The begin and end functions must make the same choice, or a walk would run from one array
  // towards the end of another. The board therefore has to be settled before the loader asks for
  // the table.
  return Sim_board::chosen() ? board_platforms_begin() : platforms;
}
Platform_arm *const *platform_table_end()
{
  // The 1 is the number of entries in platforms and has to grow with that array.
  return Sim_board::chosen() ? board_platforms_end() : platforms + 1;
}

namespace {
// What the command line gave.
struct Sim_options
{
  // The text alone cannot tell an absent --cmdline from an empty one, hence the separate flag: an
  // empty text that was given still replaces the image's own command line.
  std::string cmdline_value;
  bool cmdline_given = false;
  std::vector<std::string> ram;
  std::string image_value;
  unsigned nodes = 1;
  bool help = false, version = false;
};

// Parses the command line into o; the board and report options go to
// their owners as they come. A usage error ends the program.
void parse_options(int argc, char **argv, Sim_options &o)
{
  CLI::App app("kernstart-sim", "kernstart-sim");
  // Called without arguments, this removes CLI11's built-in help option, so that -h and --help
  // only set a flag and main prints the program's own text.
  app.set_help_flag();
  app.add_flag("-h,--help", o.help);
  app.add_flag("--version", o.version);
  app.add_option("--cmdline", o.cmdline_value)->each([&](std::string const &) {
    o.cmdline_given = true;
  });
  // One value per occurrence: otherwise a list option would go on taking arguments, and in "--ram
  // 1G@0 image" the image name would be read as a second range.
  app.add_option("--ram", o.ram)->allow_extra_args(false);
  // The range check refuses 0 as well as anything above 1024, so later code can count on at least
  // one node.
  app.add_option("--nodes", o.nodes)->check(CLI::Range(1u, 1024u));
  // The report and board options keep their own checks, in command-line
  // order.
  // The options keep the pointer: copies that live for the run.
  static std::deque<std::string> values;
  // Registers an option whose value goes to a setter. The setter returns null to accept it or the
  // reason for refusing it.
  auto pass_to = [&](char const *name, char const *(*set)(char const *, char const *)) {
    // name and set are captured by value because the callback runs during parse(), after this
    // helper has returned. The static values list needs no capture.
    app.add_option(name)->allow_extra_args(false)->each([name, set](std::string const &v) {
      // A deque does not move its elements when it grows at the end, so pointers handed out
      // earlier stay valid. A vector would relocate its strings, and with them the characters of
      // short ones.
      values.push_back(v);
      // The reason is used as a prefix with the refused value put behind it. The exception is a
      // ParseError, so it reaches the handler below that turns it into a usage error.
      if (char const *why = set(name, values.back().c_str()))
        throw CLI::ValidationError(std::string(why) + v);
    });
  };
  for (char const *opt : { "--json", "--core" })
    pass_to(opt, Run_report::set_option);
  pass_to("--map", Memory_map_option::set_option);
  for (char const *opt :
       { "--board", "--board-revision", "--arm-memory", "--dtb", "--efi-map", "--spcr",
         "--efi-map-changes", "--efi-dtb", "--efi-keep", "--efi-tpm", "--efi-rng" })
    pass_to(opt, Sim_board::set_option);
  app.add_option("IMAGE", o.image_value);
  try
    {
      app.parse(argc, argv);
    }
  catch (CLI::ArgumentMismatch const &e)
    {
      // An option given without its value.
      std::string const what = e.what();
      // ArgumentMismatch derives from ParseError and so has to be caught first. The text is cut at
      // its first colon to leave the option's name; without a colon, find() gives npos and the
      // whole text is kept.
      usage_error("missing value for " + what.substr(0, what.find(':')));
    }
  catch (CLI::ParseError const &e)
    {
      // Once the help flag has been stored, a parse error is dropped and the help text is printed
      // after all. A missing value, caught above, does not get this exemption.
      if (!o.help)
        usage_error(e.what());
    }
}

// The minimal platform's RAM and nodes from the options, or their refusal
// where a board was chosen.
void set_up_minimal_platform(Sim_options const &o)
{
  // Refused before any range is added, as a board brings its own RAM and these ranges would be
  // mixed with it.
  if (Sim_board::chosen() && !o.ram.empty())
    usage_error("--ram is for the minimal platform (a board has the RAM of its own)");
  for (std::string const &r : o.ram)
    add_ram_option(r);
  // Only a count other than 1 is refused, so an explicit "--nodes 1" is accepted together with a
  // board.
  if (o.nodes != 1 && Sim_board::chosen())
    usage_error("--nodes is for the minimal platform (the boards have one node)");
  // Also set when a board was chosen, without effect there, since the platform table then does not
  // contain this object.
  minimal_platform.nodes = o.nodes;
  minimal_platform.memory_map = Ram_ranges::list;
}

// The image placed where the board's firmware (or the minimal platform)
// puts it, and the minimal platform's RAM made to hold it; false (the
// reason printed) when the board refuses it.
bool place_image(Sim_options const &o, char const *image, char const *cmdline,
                 Sim::Image_bytes const &bytes)
{
  // A null pointer stands for no image at all, which differs from an image with no bytes.
  Sim::Image_bytes const *const placed = image ? &bytes : nullptr;
  if (Sim_board::chosen())
    {
      // setup() returns the reason for a refusal, or null once the board is ready to be entered.
      if (char const *why = Sim_board::setup(placed))
        {
          // The board can refuse without an image as well, so the name and its colon are printed
          // only if there is one.
          fprintf(stderr, "kernstart-sim: %s%s%s\n", image ? image : "", image ? ": " : "", why);
          return false;
        }
      return true;
    }
  std::string why;
  // A true result means that the image could not be placed and why has been filled in. The image
  // must be in place before its command line is looked up below.
  if (Sim::place_image_at(placed, Sim::MINIMAL_IMAGE_BASE, &why))
    usage_error(std::string(image) + ": " + why);
  // Checked here, before the loader runs: the machine must hold every
  // "-mem=" range the loader will take.
  ram_from_cmdline(cmdline ? cmdline : Sim::image_loader_cmdline(bytes).c_str());
  // Without --ram, entry 0 of Ram_ranges is the platform's default range. It becomes RAM here so
  // that the machine has what the platform's map lists.
  if (o.ram.empty())
    Sim::add_ram(Ram_ranges::base(0), Ram_ranges::size(0));
  return true;
}
} // namespace

int main(int argc, char **argv)
{
  // Must come before the options are handled: they add RAM to the machine, and a later reset would
  // drop it again.
  Sim::reset();
  Sim_options o;
  parse_options(argc, argv, o);
  // Help and version are answered before anything is set up, on the normal standard output. If
  // both are given, help wins.
  if (o.help)
    {
      print_usage(stdout);
      return 0;
    }
  if (o.version)
    {
      printf("kernstart-sim %s\n", KERNSTART_BUILD_INFO);
      return 0;
    }
  // Comes before the image is placed, so that the --ram ranges are already RAM when place_image()
  // adds those of the command line.
  set_up_minimal_platform(o);
  // An empty argument counts as no IMAGE. The pointer refers to the string in o, which lives as
  // long as main does.
  char const *const image = o.image_value.empty() ? nullptr : o.image_value.c_str();
  // Null means that the image's own command line applies, while an empty string overrides it.
  char const *const cmdline = o.cmdline_given ? o.cmdline_value.c_str() : nullptr;

  // Declared in main's own scope because bytes points into its mapping during the whole run. The
  // run ends without returning from main, so the mapping is not undone by the destructor while the
  // loader still uses it.
  Sim::Image_file file;
  if (image)
    if (char const *why = Sim::read_boot_image(image, &file))
      {
        fprintf(stderr, "kernstart-sim: %s: %s\n", image, why);
        return Sim::Usage;
      }
  // Without IMAGE the file was never opened, and this gives an empty view with no descriptor.
  Sim::Image_bytes const bytes = file.bytes();
  if (!place_image(o, image, cmdline, bytes))
    return Sim::Usage;
  // The picture's title is recorded now, as control does not come back here once the loader runs.
  Memory_map_option::set_subject(Sim_board::chosen() ? Sim_board::name() : nullptr, image);

  // Set only after the set-up has succeeded: a refused option or image has returned or exited by
  // now. From here on, each end_run() call goes to the report code.
  Sim::set_end_handler(Run_report::at_end);
  Host_fault::install();
  // Done last before the start, because standard output belongs to the loader's console from here
  // on.
  Sim::install_console_stdio();
  // A board is entered through its firmware's entry sequence, the minimal platform directly with
  // no firmware behind it. Both take the same cmdline, null included.
  if (Sim_board::chosen())
    Sim_board::enter(cmdline);
  else
    start_loader(no_firmware, cmdline);
  // Reached only if start-up comes back without having ended the run, which is counted as hung.
  // end_run() does not return, so main needs no return statement.
  Sim::end_run(Sim::Hung, "start-up returned");
}
