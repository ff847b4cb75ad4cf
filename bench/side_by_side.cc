#include "side_by_side.h"

#include <stdio.h>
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

std::string size_text(uint64_t bytes)
{
  char buf[32];
  if (bytes >= (uint64_t(1) << 30))
    snprintf(buf, sizeof buf, "%.2f GiB", double(bytes) / double(uint64_t(1) << 30));
  else
    snprintf(buf, sizeof buf, "%.1f MiB", double(bytes) / double(1 << 20));
  return buf;
}

std::string time_text(double s)
{
  char buf[32];
  snprintf(buf, sizeof buf, "%.1f ms", s * 1e3);
  return buf;
}
} // namespace

double Comparison::subject_median() const { return median(subject_s); }
double Comparison::baseline_median() const { return median(baseline_s); }
double Comparison::ratio() const
{
  double const b = baseline_median();
  return b > 0 ? subject_median() / b : 0;
}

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
    {
      c.subject_s.push_back(subject());
      c.baseline_s.push_back(baseline());
    }
}

void print_table(FILE *out, std::vector<Comparison> const &results, unsigned rounds)
{
  fprintf(out, "| Kernstart | baseline | bytes | Kernstart | baseline | ratio |\n");
  fprintf(out, "|---|---|---:|---:|---:|---:|\n");
  for (Comparison const &c : results)
    fprintf(out, "| %s | %s | %s | %s | %s | %.2f |\n", c.name.c_str(), c.baseline.c_str(),
            size_text(c.bytes).c_str(), time_text(c.subject_median()).c_str(),
            time_text(c.baseline_median()).c_str(), c.ratio());
  fprintf(out,
          "\nTimes are medians of %u rounds (after one warm-up round); ratio = Kernstart "
          "time / baseline time.\n",
          rounds);
}

} // namespace Bench
