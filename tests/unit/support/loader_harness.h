// Runs loader code on the simulated machine and collects what it printed
// and how it ended. A fatal stop (reboot path, halt, kernel entry) jumps
// back into the test instead of ending the process.
#pragma once

#include <functional>
#include <string>

#include "host_console_uart.h"
#include "host_platform.h"
#include "sim_machine.h"

namespace Ks {

struct Run
{
  Sim::Outcome outcome;
  bool ended; // false: the function returned normally
  std::string out;
};

// Sets up a fresh machine with the test platform (a Host_platform) as the
// current one and the console() as its console, runs fn, and returns what happened. keys
// are queued as console input (by default one, so that a panic reboots);
// a key wait with none left hangs.
Run run(std::function<void()> fn, std::string const &keys = "\n");

// The platform of the current run (valid inside and after run()).
Host_platform &platform();
// Its console: records every byte, hands out queued keys.
Host_console_uart &console();

// The line number of the first line of a source file (relative to the
// project root) that contains text; assertion reports carry it.
unsigned source_line(char const *file, char const *text);

// The transcript with "\r\n" turned into "\n", for readable comparisons.
std::string lf(std::string const &s);

} // namespace Ks
