#include <stdio.h>

#include <algorithm>

#include "benchmarks.h"
#include "boot_plan.h"
#include "loader_run.h"
#include "module_infos.h"
#include "stack_sampler.h"

namespace Bench {

namespace {
constexpr uint64_t RAM = uint64_t(2) << 30;
char const OPTIONS[] = "-mem=2G@0";
constexpr unsigned FIRMWARE_REGIONS = 150;
constexpr double INTERVAL = 50e-6;

// The bookkeeping: every function of the region list and the RAM search,
// the module sorter and the filling of the memory descriptors, with all
// they call.
std::vector<std::string> const BOOKKEEPING = {
  "Region::",           "Region_list::",   "Memory_manager::",
  "init_memory_lists(", "Module_sorter::", "init_kip(",
};
// The console's way of getting the bytes of their lines out, byte by byte
// to the UART: what it costs depends on the console (a real UART at
// 115200 baud takes 87 µs a byte), so it is shown on its own. Formatting
// the lines still counts.
std::vector<std::string> const CONSOLE = { "console_write" };

// The lines of the last "Regions of list" dump: the regions at the end.
unsigned final_regions(std::string const &console)
{
  size_t at = console.rfind("Regions of list");
  if (at == std::string::npos)
    return 0;
  unsigned n = 0;
  for (size_t p = console.find('\n', at);
       p != std::string::npos && console.compare(p + 1, 5, "    [") == 0;
       p = console.find('\n', p + 1))
    ++n;
  return n;
}
} // namespace

Comparison bookkeeping_share(std::string const &image, unsigned rounds)
{
  set_firmware_regions(FIRMWARE_REGIONS);
  Loader_run const first = boot_to_kernel(image, RAM, OPTIONS, Ram_pages::Fresh);
  Boot_plan const plan = plan_of(first.console);

  Comparison c;
  c.bytes = plan.bytes;
  c.share = true;
  c.goal = 0.01;
  Stack_sampler sampler(size_t(rounds) * 20000);
  std::vector<double> console_parts;
  std::string why;
  for (unsigned i = 0; i < rounds; ++i)
    {
      if (!prepare_machine(image, RAM, Ram_pages::Touched, &why))
        fail(image + ": " + why);
      sampler.clear();
      sampler.start(INTERVAL);
      Loader_run const r = run_loader(OPTIONS);
      sampler.stop();
      if (r.outcome != Sim::Kernel_entered)
        fail("booting " + image + " did not enter the kernel", r.console);
      size_t const all = sampler.samples();
      if (all < 100)
        fail("too few samples of the boot to tell its bookkeeping");
      double const part = double(sampler.samples_in(BOOKKEEPING, CONSOLE)) / double(all);
      console_parts.push_back(double(sampler.samples_in(BOOKKEEPING)) / double(all) - part);
      c.subject_s.push_back(r.seconds * part);
      c.baseline_s.push_back(r.seconds);
    }
  set_firmware_regions(0);
  std::sort(console_parts.begin(), console_parts.end());

  char what[400];
  snprintf(what, sizeof what,
           "region list, module sorter, memory descriptors in a boot of %u modules (%u moved), "
           "%u firmware regions, %u regions at the end, touched pages (their lines' output on "
           "the console, another %.2f %%, not counted)",
           mod_record_count(), unsigned(plan.moves.size()), FIRMWARE_REGIONS,
           final_regions(first.console), console_parts[console_parts.size() / 2] * 100);
  c.name = what;
  c.baseline = "the whole boot, from the platform probe to the kernel entry, sampled every 50 µs";
  return c;
}

} // namespace Bench
