// Measuring a piece of Kernstart against the least work that the same job
// needs, side by side in one process: the two alternate round by round so
// that both see the same machine (page cache, CPU frequency, other load).
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace Bench {

// One timed run: does its own untimed set-up and returns the seconds of
// the part that counts.
using Timed_run = std::function<double()>;

struct Comparison
{
  std::string name;     // what Kernstart does
  std::string baseline; // what it is measured against
  uint64_t bytes = 0;   // payload of one run
  std::vector<double> subject_s, baseline_s;

  double subject_median() const;
  double baseline_median() const;
  // Kernstart's median over the baseline's: 1.0 is as fast as the least
  // work, 2.0 takes twice as long.
  double ratio() const;
};

// One untimed warm-up run of each, then rounds of subject and baseline in
// turn.
void compare(Comparison &c, Timed_run const &subject, Timed_run const &baseline, unsigned rounds);

// Seconds on the monotonic clock.
double now();

// The results as a Markdown table, as the README records it.
void print_table(FILE *out, std::vector<Comparison> const &results, unsigned rounds);

} // namespace Bench
