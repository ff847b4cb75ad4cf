// Measuring a piece of Kernstart against the least work that the same job
// needs, side by side in one process: the two alternate round by round with
// a second run of the baseline (the A/A run, which shows the noise floor of
// the same run: the baseline against itself), the three taking turns to go
// first, so that all see the same machine (page cache, CPU frequency, other
// load) and none always follows another. Rounds go on until the figure's
// spread is below its goal's margin, or up to a limit.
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
  // The baseline's second run of each round: the A/A noise floor.
  std::vector<double> aa_s;
  // The largest ratio that meets the goal.
  double goal = 1.0;
  // A share: the subject is a part of the baseline's work (shown in per
  // cent, the goal is an upper bound below it).
  bool share = false;
  // Peak resident memory of each side's process in bytes (0: not measured).
  uint64_t subject_peak = 0, baseline_peak = 0;
  // Counts, not times: each run's figure is exact and repeats (the qemu
  // row). The two sides' cells say what was counted, the bytes are shown
  // exactly, and the A/A is Kernstart's next run against its run before:
  // the baseline is a recorded figure, not a run.
  bool counts = false;
  std::string subject_text, baseline_text;
  // Why the row could not run (empty: it ran); shown instead of a figure.
  std::string skipped;

  // The median of the rounds' ratios Kernstart / baseline: 1.0 is as fast
  // as the least work, 2.0 takes twice as long. A round's two runs follow
  // each other, so the ratio of a round sees one state of the machine.
  double ratio() const;
  // The smallest and largest ratio of one round's two runs.
  double ratio_min() const;
  double ratio_max() const;
  // The half width of the median ratio's 95 % confidence interval (the
  // notch of a box plot: 1.57 IQR / sqrt(rounds)): the figure's spread.
  double spread() const;
  // The A/A run: the median of its rounds' ratios (second baseline run /
  // first; for counts, a run of Kernstart / the one before) and its spread.
  double aa_ratio() const;
  double aa_spread() const;
  // How far the figure may lie from 1 and still meet the goal (at least
  // 5 %); the spreads must be below half of it to tell.
  double margin() const;
  bool resolved() const;
  bool met() const;
};

// One untimed warm-up run of each, then rounds of subject, baseline and
// the baseline again, the order turned every round; at least rounds, and
// more, up to limit, until the spreads are below half the margin.
void compare(Comparison &c, Timed_run const &subject, Timed_run const &baseline, unsigned rounds,
             unsigned limit = 0);

// The most rounds a comparison takes to resolve its figure: a multiple of
// the rounds asked for.
unsigned round_limit(unsigned rounds);

// Seconds on the monotonic clock.
double now();

// The median of v (the mean of the middle two of an even count); 0 when
// v is empty.
double median(std::vector<double> v);

// The results as a Markdown table, as the README records it.
void print_table(FILE *out, std::vector<Comparison> const &results, unsigned rounds);

} // namespace Bench
