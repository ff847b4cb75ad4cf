#include "loader_run.h"

#include "benchmarks.h"

#include <setjmp.h>
#include <stdio.h>

#include "ARCH-arm64/platform.h"
#include "boot_image_file.h"
#include "boot_modules_image_mode.h"
#include "console.h"
#include "firmware.h"
#include "platform/platform_table.h"
#include "region.h"
#include "side_by_side.h"
#include "start_loader.h"
#include "uart.h"

namespace {

// Records every byte; a key wait ends the run as hung (the benchmarks
// never ask for keys).
class Capture_uart : public Uart
{
public:
  bool startup(Register_block const *) override { return true; }
  void shutdown() override {}
  bool change_mode(uint32_t, uint32_t) override { return true; }
  int get_char(bool) const override { Sim::end_run(Sim::Hung, "key wait in a benchmark"); }
  int char_avail() const override { return 0; }
  bool enable_rx_irq(bool) override { return false; }
  int write(char const *s, uint64_t count, bool) const override
  {
    out.append(s, count);
    return int(count);
  }

  mutable std::string out;
};

// The simulator's minimal platform: RAM only from "-mem=", the placed boot
// image as its modules, reboot and kernel entry end the run.
class Bench_platform : public Platform_arm, public Boot_modules_image_mode
{
public:
  void init() override { set_console_uart(&uart); }
  void setup_memory_map() override {}
  Boot_modules *modules() override { return this; }
  void post_memory_hook() override
  {
    for (unsigned i = 0; i < firmware_regions; ++i)
      regions_list.add(Region::start_size(0x60000000 + uint64_t(i) * 0x100000, 0x10000, ".firmware",
                                          Region::Arch, short(i % 16)));
  }
  bool probe() override { return true; }
  void reboot() override { Sim::end_run(Sim::Reboot); }

  Capture_uart uart;
  unsigned firmware_regions = 0;
};

Bench_platform the_platform;
Platform_arm *const table[] = { &the_platform };

// Where the simulator's minimal machine has the image.
constexpr uint64_t IMAGE_BASE = 0x3a000000;
// The placed image's own loader command line.
std::string image_cmdline;

jmp_buf ending;
Sim::Outcome last;
double end_time;

[[noreturn]] void on_end(Sim::Outcome o)
{
  end_time = Bench::now();
  last = o;
  longjmp(ending, 1);
}

} // namespace

Platform_arm *const *platform_table_begin() { return table; }
Platform_arm *const *platform_table_end() { return table + 1; }

namespace Bench {

void set_firmware_regions(unsigned count) { the_platform.firmware_regions = count; }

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
  if (Sim::place_image_at(&bytes, IMAGE_BASE, why))
    return false;
  image_cmdline = Sim::image_loader_cmdline(bytes);
  if (!Sim::is_ram(0, ram_size))
    Sim::add_ram(0, ram_size);
  return true;
}

Loader_run run_loader(std::string const &extra)
{
  Sim::install_console_stdio();
  Sim::set_end_handler(on_end);
  fflush(stdout);
  the_platform.uart.out.clear();
  plat = nullptr;

  Loader_run r;
  // Kept outside the frames that longjmp leaves.
  static std::string cmdline;
  static double start;
  if (setjmp(ending) == 0)
    {
      start = now();
      cmdline = image_cmdline + ' ' + extra;
      start_loader(no_firmware, cmdline.c_str());
      Sim::end_run(Sim::Hung, "start-up returned");
    }
  r.seconds = end_time - start;
  r.outcome = last;
  r.console = the_platform.uart.out;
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
