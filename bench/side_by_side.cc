/*
 * Runs two timed functions in interleaved rounds, turns the recorded seconds into ratios per round
 * and prints the results as a Markdown table. compare() appends one entry per round to the three
 * vectors of a Comparison, so equal indexes belong to the same round, and the ratio, spread and
 * A/A figures are computed from those vectors anew at every call. resolved() closes the loop:
 * compare() asks it after the minimum of rounds whether to go on, and print_table() asks it again
 * to mark a row whose spread stayed too wide. goal, share and counts have to be set before
 * compare(), since the stopping rule depends on them.
 */
#include "side_by_side.h"

#include <time.h>

#include <algorithm>
#include <cmath>

namespace Bench {

double median(std::vector<double> v)
{
  if (v.empty())
    return 0;
  // v is a copy, so sorting it leaves the caller's rounds in their order, which the pairing by
  // index in ratios() relies on.
  std::sort(v.begin(), v.end());
  size_t const n = v.size();
  // Sorted {1, 2, 3, 4} gives (2 + 3) / 2 = 2.5, {1, 3, 5} gives its element 1, which is 3.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

namespace {
// Pairs a and b by index up to the end of the shorter one and drops a pair whose divisor is not
// positive, so the result may have fewer entries than there were rounds.
std::vector<double> ratios(std::vector<double> const &a, std::vector<double> const &b)
{
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (b[i] > 0)
      r.push_back(a[i] / b[i]);
  return r;
}

std::vector<double> round_ratios(Comparison const &c) { return ratios(c.subject_s, c.baseline_s); }

// Interpolates between the sorted neighbours of position q * (size - 1): for {1, 2, 3, 4} and q =
// 0.75 the position is 2.25, so the result is 3 + 0.25 * (4 - 3) = 3.25. q has to lie between 0
// and 1; at 1 the last element has no right neighbour and is returned as it is.
double quantile(std::vector<double> v, double q)
{
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  double const at = q * double(v.size() - 1);
  size_t const i = size_t(at);
  return i + 1 < v.size() ? v[i] + (at - double(i)) * (v[i + 1] - v[i]) : v[i];
}

double notch(std::vector<double> const &v)
{
  // A single ratio has equal quartiles and would seem to have no spread at all. The huge value
  // keeps resolved() false instead, so that compare() goes on.
  if (v.size() < 2)
    return 1e9;
  // Quartiles of 0.98 and 1.02 over 16 rounds give 1.57 * 0.04 / 4, about 0.016.
  return 1.57 * (quantile(v, 0.75) - quantile(v, 0.25)) / std::sqrt(double(v.size()));
}

std::string size_text(uint64_t bytes)
{
  char buf[32];
  if (bytes >= (uint64_t(1) << 30))
    snprintf(buf, sizeof buf, "%.2f GiB", double(bytes) / double(uint64_t(1) << 30));
  else
    snprintf(buf, sizeof buf, "%.1f MiB", double(bytes) / double(1 << 20));
  return buf;
}

std::string ms(double s)
{
  char buf[32];
  // s is in seconds; times below 10 ms keep three decimals: 0.00123 prints as 1.230, 0.25 as
  // 250.0.
  snprintf(buf, sizeof buf, s < 0.01 ? "%.3f" : "%.1f", s * 1e3);
  return buf;
}

// "median (min–max)" in milliseconds.
std::string times_text(std::vector<double> const &v)
{
  if (v.empty())
    return "-";
  auto const mm = std::minmax_element(v.begin(), v.end());
  return ms(median(v)) + " (" + ms(*mm.first) + "–" + ms(*mm.second) + ")";
}

// exact adds a third decimal, used for the median and its spread but not for the range. A share is
// scaled to per cent: 0.0123 prints as 1.230 % when exact and as 1.23 % otherwise.
std::string ratio_text(Comparison const &c, double r, bool exact)
{
  char buf[32];
  if (c.share)
    snprintf(buf, sizeof buf, exact ? "%.3f %%" : "%.2f %%", r * 100);
  else
    snprintf(buf, sizeof buf, exact ? "%.3f" : "%.2f", r);
  return buf;
}

std::string goal_text(Comparison const &c)
{
  // met() is false for a skipped row too, so without this test the row would read as MISSED.
  if (!c.skipped.empty())
    return "SKIPPED: " + c.skipped;
  char buf[48];
  // The signs match met(): a share has to stay strictly below its goal, any other ratio may equal
  // it.
  if (c.share)
    snprintf(buf, sizeof buf, "< %g %%: %s", c.goal * 100, c.met() ? "met" : "MISSED");
  else
    snprintf(buf, sizeof buf, "≤ %.2f: %s", c.goal, c.met() ? "met" : "MISSED");
  return buf;
}

std::string peak_text(Comparison const &c)
{
  if (!c.subject_peak && !c.baseline_peak)
    return "-";
  auto mib = [](uint64_t b) {
    char buf[24];
    snprintf(buf, sizeof buf, "%.1f", double(b) / double(1 << 20));
    return b ? std::string(buf) : std::string("-");
  };
  return mib(c.subject_peak) + " / " + mib(c.baseline_peak) + " MiB";
}
} // namespace

double Comparison::ratio() const { return median(round_ratios(*this)); }
double Comparison::ratio_min() const
{
  std::vector<double> const r = round_ratios(*this);
  // Without a usable round the result is 0, as in median(); min_element() would return end()
  // there, which must not be dereferenced.
  return r.empty() ? 0 : *std::min_element(r.begin(), r.end());
}
double Comparison::ratio_max() const
{
  std::vector<double> const r = round_ratios(*this);
  return r.empty() ? 0 : *std::max_element(r.begin(), r.end());
}
double Comparison::spread() const { return notch(round_ratios(*this)); }
double Comparison::aa_ratio() const
{
  return median(ratios(aa_s, counts ? subject_s : baseline_s));
}
double Comparison::aa_spread() const
{
  return notch(ratios(aa_s, counts ? subject_s : baseline_s));
}
// A goal of 1.3 gives a margin of 0.3, a goal of 1.02 the floor of 0.05, and a share with the goal
// 0.02 gives 0.02, its distance from zero.
double Comparison::margin() const { return share ? goal : std::max(0.05, std::fabs(goal - 1.0)); }
bool Comparison::resolved() const
{
  // A share's rounds are one run each (no A/A): its own spread.
  double const half = margin() / 2;
  // With a goal of 1.3 both spreads have to be below 0.15. A share must not be asked for its A/A
  // spread: with aa_s empty, notch() returns 1e9 and the row could never resolve.
  return spread() < half && (share || aa_spread() < half);
}
bool Comparison::met() const
{
  if (!skipped.empty())
    return false;
  return share ? ratio() < goal : ratio() <= goal;
}

unsigned round_limit(unsigned rounds) { return rounds * 4; }

double now()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void compare(Comparison &c, Timed_run const &subject, Timed_run const &baseline, unsigned rounds,
             unsigned limit)
{
  // 0 selects the default: 10 rounds asked for may grow to 40.
  if (!limit)
    limit = round_limit(rounds);
  subject();
  baseline();
  // The limit wins over everything, even over rounds if it is the smaller one. resolved() is not
  // evaluated before the minimum of rounds is done.
  for (unsigned i = 0; i < limit && (i < rounds || !c.resolved()); ++i)
    {
      double s = 0, b = 0, a = 0;
      // S B A, B A S, A S B: each first, second and last in turn.
      switch (i % 3)
        {
        case 0:
          // The comma operator fixes the order of the three calls; as arguments of one call they
          // could run in any order.
          s = subject(), b = baseline(), a = baseline();
          break;
        case 1:
          b = baseline(), a = baseline(), s = subject();
          break;
        default:
          a = baseline(), s = subject(), b = baseline();
          break;
        }
      c.subject_s.push_back(s);
      c.baseline_s.push_back(b);
      c.aa_s.push_back(a);
    }
}

void print_table(FILE *out, std::vector<Comparison> const &results, unsigned rounds)
{
  fprintf(out, "| Kernstart | baseline | bytes | Kernstart ms | baseline ms | ratio ± spread "
               "(rounds) | A/A ± spread | goal | peak memory |\n");
  fprintf(out, "|---|---|---:|---:|---:|---:|---:|---|---:|\n");
  for (Comparison const &c : results)
    {
      std::string aa = "-";
      if (!c.aa_s.empty())
        {
          char buf[48];
          snprintf(buf, sizeof buf, "%.3f ± %.3f", c.aa_ratio(), c.aa_spread());
          aa = buf;
        }
      char spread[80];
      snprintf(spread, sizeof spread, " ± %s (%zu: %s–%s)", ratio_text(c, c.spread(), true).c_str(),
               c.subject_s.size(), ratio_text(c, c.ratio_min(), false).c_str(),
               ratio_text(c, c.ratio_max(), false).c_str());
      // A full cell reads like "1.052 ± 0.013 (20: 1.01–1.10)"; a row without rounds shows a dash,
      // and the spread text built above is dropped.
      std::string const ratio = c.subject_s.empty() ? "-" : ratio_text(c, c.ratio(), true) + spread;
      std::string bytes = c.counts ? std::to_string(c.bytes) + " bytes" : size_text(c.bytes);
      std::string subject_cell = c.subject_text;
      // Only a counts row shows subject_cell; the cells for times fall back to a dash by
      // themselves when times_text() gets no rounds.
      if (!c.skipped.empty())
        bytes = subject_cell = "-";
      fprintf(out, "| %s | %s | %s | %s | %s | %s | %s | %s%s | %s |\n", c.name.c_str(),
              c.baseline.c_str(), bytes.c_str(),
              (c.counts ? subject_cell : times_text(c.subject_s)).c_str(),
              (c.counts ? c.baseline_text : times_text(c.baseline_s)).c_str(), ratio.c_str(),
              aa.c_str(), goal_text(c).c_str(),
              c.resolved() || !c.skipped.empty() ? "" : " (spread above half the margin)",
              peak_text(c).c_str());
    }
  fprintf(out,
          "\nTimes: median (fastest–slowest) of the rounds (at least %u) after one warm-up run of "
          "each side; in every round the baseline runs twice, the three runs taking turns to go "
          "first. Ratio: the median of the rounds' ratios Kernstart / baseline (a round's runs "
          "follow each other, so all see the same machine) ± the half width of its 95 %% "
          "confidence interval (1.57 IQR / sqrt(rounds)), then the rounds and the smallest and "
          "largest ratio. A/A: the same for the baseline's second run against its first, the "
          "noise floor of this run. Rounds go on (up to %u) until both spreads are below half "
          "the goal's margin. Peak memory: Kernstart / baseline, the largest resident size of "
          "its process.\n",
          rounds, round_limit(rounds));
  for (Comparison const &c : results)
    if (c.counts)
      {
        fprintf(out, "\nCounts (the qemu rows): instructions that QEMU executed, not times; each "
                     "run is a round of its own, its ratio that of its instructions per byte to "
                     "the recorded figure, and the A/A a run against the one before: counts "
                     "repeat exactly, so anything but 1.000 ± 0.000 is a fault.\n");
        // The note holds for all counts rows, so it is printed once, after the first one found.
        break;
      }
}

} // namespace Bench
