/*
 * Times a loader boot that presets its RAM against a plain memset of the same bytes. A first boot,
 * whose time is not used, supplies the console text from which preset_ranges takes the ranges.
 * Their total is the comparison's byte count, and the baseline fills them through phys_map.
 */
#include <stdio.h>
#include <string.h>

#include <vector>

#include "benchmarks.h"
#include "loader_run.h"
#include "phys.h"
#include "sim_machine.h"

namespace Bench {

namespace {
// RAM and FILL repeat what OPTIONS tells the loader, so change them together: preset_ranges
// ignores lines with another fill value.
constexpr uint64_t RAM = uint64_t(4) << 30;
constexpr unsigned FILL = 0xcc;
char const OPTIONS[] = "-mem=4G@0 -presetmem=0xcc";

struct Range
{
  uint64_t begin, end; // end inclusive, as the loader prints it
};

// The ranges of the loader's "Presetting memory" lines.
std::vector<Range> preset_ranges(std::string const &console)
{
  std::vector<Range> ranges;
  char const *p = console.c_str();
  while ((p = strstr(p, "Presetting memory ")))
    {
      unsigned long b, e;
      unsigned fill;
      if (sscanf(p, "Presetting memory %lx - %lx to '0x%x'", &b, &e, &fill) == 3 && fill == FILL)
        ranges.push_back(Range{ b, e });
      // Steps over the 18 characters of the search text, so the loop advances even when the line
      // did not parse.
      p += 18;
    }
  return ranges;
}

double loader_boot(std::string const &image, Ram_pages pages)
{
  return boot_to_kernel(image, RAM, OPTIONS, pages).seconds;
}
} // namespace

Comparison preset_benchmark(std::string const &image, Ram_pages pages, unsigned rounds)
{
  Loader_run const first = boot_to_kernel(image, RAM, OPTIONS, pages);
  std::vector<Range> const ranges = preset_ranges(first.console);
  if (ranges.empty())
    fail("the loader preset nothing", first.console);

  Comparison c;
  c.name = std::string("boot with -presetmem=0xcc, 4 GiB of RAM, ") + pages_text(pages) + " pages";
  c.baseline = "memset of the preset bytes";
  for (Range const &r : ranges)
    c.bytes += r.end - r.begin + 1;
  compare(
      c, [&] { return loader_boot(image, pages); },
      [&] {
        // The same simulated RAM as the loader's run gets.
        if (pages == Ram_pages::Fresh)
          Sim::reset();
        if (!Sim::is_ram(0, RAM))
          Sim::add_ram(0, RAM);
        // The clock starts only once the RAM is in place, so setting it up is not charged to the
        // baseline.
        double const t = now();
        for (Range const &r : ranges)
          memset(phys_map(r.begin, r.end - r.begin + 1), FILL, r.end - r.begin + 1);
        return now() - t;
      },
      rounds);
  return c;
}

} // namespace Bench
