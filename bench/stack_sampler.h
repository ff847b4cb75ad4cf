// Where a stretch of code spends its time: a timer signal at a fixed rate
// records the call stack of every interruption. Afterwards each stack is
// looked up in the program's own symbol table, so that a sample can be
// counted for the functions on its stack.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace Bench {

class Stack_sampler
{
public:
  // Room for max_samples stacks; the samples of later runs add up.
  explicit Stack_sampler(size_t max_samples);
  ~Stack_sampler();

  // Samples every interval seconds (on the monotonic clock) until stop.
  void start(double interval);
  void stop();

  size_t samples() const;
  // The samples with at least one frame in a function whose name
  // (demangled, with its arguments) begins with one of the prefixes, and
  // none in a function named by one of the excluded prefixes.
  size_t samples_in(std::vector<std::string> const &prefixes,
                    std::vector<std::string> const &excluded = {}) const;
  // Forgets the samples taken so far.
  void clear();
};

} // namespace Bench
