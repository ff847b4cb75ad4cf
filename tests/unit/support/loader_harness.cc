/*
 * Runs a function on one shared Host_platform and console and turns its ending and output into a
 * Run. Both objects outlive a run, so run() resets the transcript, keys and platform choice before
 * it starts.
 */
#include "loader_harness.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <unistd.h>

#include "caught_run.h"
#include "console.h"
#include "platform/platform_table.h"

namespace Ks {

namespace {
Host_console_uart the_console(Host_console_uart::Record, Host_console_uart::Queue);
Host_platform the_platform(&the_console);
Platform_arm *const table[] = { &the_platform };
} // namespace

Host_platform &platform() { return the_platform; }
Host_console_uart &console() { return the_console; }

Run run(std::function<void()> fn, std::string const &keys)
{
  Sim::install_console_stdio();
  // Text buffered earlier must go out before the clear, or it would count as this run's output.
  fflush(stdout);
  the_console.out.clear();
  the_console.keys = keys;
  plat = nullptr;
  probe_platforms();

  Sim::Caught_run const c = Sim::run_caught([&] {
    fn();
    fflush(stdout);
  });
  Run r{ c.returned ? Sim::Kernel_entered : c.outcome, !c.returned, "" };
  r.out = the_console.out;
  set_console_uart(&the_console);
  return r;
}

unsigned source_line(char const *file, char const *text)
{
  char const *root = getenv("KS_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : KS_SOURCE_DIR) + "/" + file);
  std::string line;
  for (unsigned n = 1; std::getline(in, line); ++n)
    if (line.find(text) != std::string::npos)
      return n;
  // Lines count from 1, so 0 means no match or an unreadable file.
  return 0;
}

// A '\r' not directly before '\n' stays: "a\r\r\nb" becomes "a\r\nb".
std::string lf(std::string const &s)
{
  std::string o;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
      o += s[i];
  return o;
}

} // namespace Ks

Platform_arm *const *platform_table_begin() { return Ks::table; }
Platform_arm *const *platform_table_end() { return Ks::table + 1; }
