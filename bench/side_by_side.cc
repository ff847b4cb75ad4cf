#include "side_by_side.h"

#include <time.h>

#include <algorithm>

namespace Bench {

namespace {
double median(std::vector<double> v)
{
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  size_t const n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> round_ratios(Comparison const &c)
{
  std::vector<double> r;
  for (size_t i = 0; i < c.subject_s.size() && i < c.baseline_s.size(); ++i)
    if (c.baseline_s[i] > 0)
      r.push_back(c.subject_s[i] / c.baseline_s[i]);
  return r;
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
  char buf[48];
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
  char buf[48];
  snprintf(buf, sizeof buf, "%.1f / %.1f MiB", double(c.subject_peak) / double(1 << 20),
           double(c.baseline_peak) / double(1 << 20));
  return buf;
}
} // namespace

double Comparison::ratio() const { return median(round_ratios(*this)); }
double Comparison::ratio_min() const
{
  std::vector<double> const r = round_ratios(*this);
  return r.empty() ? 0 : *std::min_element(r.begin(), r.end());
}
double Comparison::ratio_max() const
{
  std::vector<double> const r = round_ratios(*this);
  return r.empty() ? 0 : *std::max_element(r.begin(), r.end());
}
bool Comparison::met() const { return share ? ratio() < goal : ratio() <= goal; }

double now()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void compare(Comparison &c, Timed_run const &subject, Timed_run const &baseline, unsigned rounds)
{
  subject();
  baseline();
  for (unsigned i = 0; i < rounds; ++i)
    if (i % 2 == 0)
      {
        c.subject_s.push_back(subject());
        c.baseline_s.push_back(baseline());
      }
    else
      {
        c.baseline_s.push_back(baseline());
        c.subject_s.push_back(subject());
      }
}

void print_table(FILE *out, std::vector<Comparison> const &results, unsigned rounds)
{
  fprintf(out, "| Kernstart | baseline | bytes | Kernstart ms | baseline ms | ratio (rounds) | "
               "goal | peak memory |\n");
  fprintf(out, "|---|---|---:|---:|---:|---:|---|---:|\n");
  for (Comparison const &c : results)
    fprintf(out, "| %s | %s | %s | %s | %s | %s (%s–%s) | %s | %s |\n", c.name.c_str(),
            c.baseline.c_str(), size_text(c.bytes).c_str(), times_text(c.subject_s).c_str(),
            times_text(c.baseline_s).c_str(), ratio_text(c, c.ratio(), true).c_str(),
            ratio_text(c, c.ratio_min(), false).c_str(),
            ratio_text(c, c.ratio_max(), false).c_str(), goal_text(c).c_str(),
            peak_text(c).c_str());
  fprintf(out,
          "\nTimes: median (fastest–slowest) of %u rounds after one warm-up round, the two sides "
          "alternating and taking turns to go first. Ratio: the median of the rounds' ratios "
          "Kernstart / baseline (each round's two runs follow each other, so both see the same "
          "machine), in brackets the smallest and largest. Peak memory: "
          "Kernstart / baseline, the largest resident size of its process.\n",
          rounds);
}

} // namespace Bench
