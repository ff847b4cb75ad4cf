// Runs loader code on the simulated machine until it returns or stops: a
// fatal stop (Sim::end_run: the reboot path, a halt, a key wait with no key
// left, the kernel's entry) comes back here instead of ending the process.
// The one harness of the unit tests, the fuzzers and the benchmarks; runs
// may nest.
#pragma once

#include <functional>

#include "sim_machine.h"

namespace Sim {

struct Caught_run
{
  bool returned;   // fn came back normally
  Outcome outcome; // how it stopped, when it did not
};

// at_stop, if given, is called with the outcome where the stop happened,
// before the jump back (the stop's stack is still there). A stop outside
// every caught run aborts.
Caught_run run_caught(std::function<void()> const &fn, void (*at_stop)(Outcome) = nullptr);

} // namespace Sim
