#include "loader_run.h"

#include "benchmarks.h"

#include <stdio.h>

#include "boot_image_file.h"
#include "caught_run.h"
#include "console.h"
#include "firmware.h"
#include "host_console_uart.h"
#include "host_platform.h"
#include "platform/platform_table.h"
#include "region.h"
#include "side_by_side.h"
#include "start_loader.h"

namespace {

// Records every byte; a key wait ends the run as hung (the benchmarks
// never ask for keys).
Host_console_uart console(Host_console_uart::Record, Host_console_uart::Queue);
unsigned firmware_regions = 0;

// The simulator's minimal platform: RAM only from "-mem=", the placed boot
// image as its modules, reboot and kernel entry end the run.
Host_platform the_platform(&console);

// After the memory set-up: the firmware's regions the benchmark asks for.
void add_firmware_regions()
{
  for (unsigned i = 0; i < firmware_regions; ++i)
    regions_list.add(Region::start_size(0x60000000 + uint64_t(i) * 0x100000, 0x10000, ".firmware",
                                        Region::Arch, short(i % 16)));
}
Platform_arm *const table[] = { &the_platform };

// The placed image's own loader command line.
std::string image_cmdline;

double end_time;

void at_stop(Sim::Outcome) { end_time = Bench::now(); }

} // namespace

Platform_arm *const *platform_table_begin() { return table; }
Platform_arm *const *platform_table_end() { return table + 1; }

namespace Bench {

void set_firmware_regions(unsigned count) { firmware_regions = count; }

char const *pages_text(Ram_pages p) { return p == Ram_pages::Fresh ? "fresh" : "touched"; }

bool prepare_machine(std::string const &image, uint64_t ram_size, Ram_pages pages, std::string *why)
{
  // No device or register of the machine changes in these runs; a reset
  // would give the RAM pages back.
  if (pages == Ram_pages::Fresh)
    Sim::reset();
  Sim::Image_file file;
  if (char const *reason = Sim::read_boot_image(image.c_str(), &file))
    {
      *why = reason;
      return false;
    }
  Sim::Image_bytes const bytes = file.bytes();
  if (Sim::place_image_at(&bytes, Sim::MINIMAL_IMAGE_BASE, why))
    return false;
  image_cmdline = Sim::image_loader_cmdline(bytes);
  if (!Sim::is_ram(0, ram_size))
    Sim::add_ram(0, ram_size);
  return true;
}

Loader_run run_loader(std::string const &extra)
{
  Sim::install_console_stdio();
  fflush(stdout);
  console.out.clear();
  console.no_key_why = "key wait in a benchmark";
  the_platform.after_memory = add_firmware_regions;
  plat = nullptr;

  Loader_run r;
  // Kept outside the frames that the stop leaves.
  static std::string cmdline;
  static double start;
  Sim::Caught_run const c = Sim::run_caught(
      [&] {
        start = now();
        cmdline = image_cmdline + ' ' + extra;
        start_loader(no_firmware, cmdline.c_str());
        Sim::end_run(Sim::Hung, "start-up returned");
      },
      at_stop);
  r.seconds = end_time - start;
  r.outcome = c.outcome;
  r.console = console.out;
  return r;
}

Loader_run boot_to_kernel(std::string const &image, uint64_t ram_size, std::string const &extra,
                          Ram_pages pages)
{
  std::string why;
  if (!prepare_machine(image, ram_size, pages, &why))
    fail(image + ": " + why);
  Loader_run r = run_loader(extra);
  if (r.outcome != Sim::Kernel_entered)
    fail("booting " + image + " with \"" + extra + "\" did not enter the kernel", r.console);
  return r;
}

} // namespace Bench
