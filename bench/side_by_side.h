// Measuring a piece of Kernstart against the least work that the same job
// needs, side by side in one process: the two alternate round by round,
// each going first every other round, so that both see the same machine
// (page cache, CPU frequency, other load) and neither always follows the
// other.
#pragma once

#include <stdint.h>
#include <stdio.h>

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
  // The largest ratio that meets the goal.
  double goal = 1.0;
  // A share: the subject is a part of the baseline's work (shown in per
  // cent, the goal is an upper bound below it).
  bool share = false;
  // Peak resident memory of each side's process in bytes (0: not measured).
  uint64_t subject_peak = 0, baseline_peak = 0;

  // The median of the rounds' ratios Kernstart / baseline: 1.0 is as fast
  // as the least work, 2.0 takes twice as long. A round's two runs follow
  // each other, so the ratio of a round sees one state of the machine.
  double ratio() const;
  // The smallest and largest ratio of one round's two runs.
  double ratio_min() const;
  double ratio_max() const;
  bool met() const;
};

// One untimed warm-up run of each, then rounds of subject and baseline,
// their order swapped every round.
void compare(Comparison &c, Timed_run const &subject, Timed_run const &baseline, unsigned rounds);

// Seconds on the monotonic clock.
double now();

// The results as a Markdown table, as the README records it.
void print_table(FILE *out, std::vector<Comparison> const &results, unsigned rounds);

} // namespace Bench
