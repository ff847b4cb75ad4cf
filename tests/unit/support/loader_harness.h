// Runs loader code on the simulated machine and collects what it printed
// and how it ended. A fatal stop (reboot path, halt, kernel entry) jumps
// back into the test instead of ending the process.
#pragma once

#include <functional>
#include <string>

#include "ARCH-arm64/platform.h"
#include "sim_machine.h"
#include "uart.h"

namespace Ks {

// Console UART that records every byte and hands out queued keys.
class Capture_uart : public Uart
{
public:
  bool startup(Register_block const *) override { return true; }
  void shutdown() override {}
  bool change_mode(uint32_t, uint32_t) override { return true; }
  int get_char(bool blocking = true) const override;
  int char_avail() const override { return !keys.empty(); }
  int write(char const *s, uint64_t count, bool blocking = true) const override;
  bool enable_rx_irq(bool) override { return false; }

  mutable std::string out;
  mutable std::string keys;
};

// The platform of the tests: answers every probe, has no memory map, and
// its reboot ends the run.
class Test_platform : public Platform_arm
{
public:
  void init() override;
  void setup_memory_map() override;
  Boot_modules *modules() override { return modules_; }
  bool probe() override { return true; }
  void reboot() override;

  std::function<void()> memory_map;
  Boot_modules *modules_ = nullptr;
  Capture_uart uart;
};

struct Run
{
  Sim::Outcome outcome;
  bool ended; // false: the function returned normally
  std::string out;
};

// Sets up a fresh machine with the test platform as the current one and
// the capture UART as console, runs fn, and returns what happened. keys
// are queued as console input (by default one, so that a panic reboots);
// a key wait with none left hangs.
Run run(std::function<void()> fn, std::string const &keys = "\n");

// The platform of the current run (valid inside and after run()).
Test_platform &platform();

// The line number of the first line of a source file (relative to the
// project root) that contains text; assertion reports carry it.
unsigned source_line(char const *file, char const *text);

// The transcript with "\r\n" turned into "\n", for readable comparisons.
std::string lf(std::string const &s);

} // namespace Ks
