/*
 * Compares the loader's boot of an image with a bare replay of the memory work that boot did. Up
 * to two untimed boots yield a plan from their console text, and then compare times a full boot
 * against the plan's replay. Both sides start from a machine prepared in the same way, so they
 * differ in the loader's own work.
 */
#include <stdio.h>

#include "benchmarks.h"
#include "boot_plan.h"
#include "loader_run.h"

namespace Bench {

Comparison boot_comparison(std::string const &name, std::string const &image, uint64_t ram,
                           std::string const &options_without_preset, std::string const &preset,
                           Ram_pages pages, unsigned rounds)
{
  Boot_plan plan = plan_of(boot_to_kernel(image, ram, options_without_preset, pages).console);
  std::string const options = options_without_preset + (preset.empty() ? "" : " " + preset);
  // A second boot, with the preset option on, supplies just the fill ranges; moves and segments
  // stay those of the first.
  if (!preset.empty())
    add_presets(plan, boot_to_kernel(image, ram, options, pages).console);

  Comparison c;
  char what[160];
  snprintf(what, sizeof what, "%s: %zu modules moved, %zu program segments%s, %s pages",
           name.c_str(), plan.moves.size(), plan.segments.size(),
           plan.presets.empty() ? "" : ", free RAM preset", pages_text(pages));
  c.name = what;
  c.baseline = plan.presets.empty()
                   ? "memmove of every module, memcpy of every segment"
                   : "memmove of every module, memcpy of every segment, memset of the preset bytes";
  c.bytes = plan.bytes;
  std::string why;
  compare(
      c, [&] { return boot_to_kernel(image, ram, options, pages).seconds; },
      [&] {
        // The image is placed again before the clock starts, because an earlier run has changed
        // the memory that the replay reads.
        if (!prepare_machine(image, ram, pages, &why))
          fail(image + ": " + why);
        double const t = now();
        replay(plan);
        return now() - t;
      },
      rounds);
  return c;
}

} // namespace Bench
