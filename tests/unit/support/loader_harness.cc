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
Test_platform the_platform;
Platform_arm *const table[] = { &the_platform };
} // namespace

int Capture_uart::get_char(bool) const
{
  if (keys.empty())
    Sim::end_run(Sim::Hung);
  int c = static_cast<unsigned char>(keys[0]);
  keys.erase(0, 1);
  return c;
}

int Capture_uart::write(char const *s, uint64_t count, bool) const
{
  out.append(s, count);
  return int(count);
}

void Test_platform::init() { set_console_uart(&uart); }
void Test_platform::setup_memory_map()
{
  if (memory_map)
    memory_map();
}
void Test_platform::reboot() { Sim::end_run(Sim::Reboot); }

Test_platform &platform() { return the_platform; }

Run run(std::function<void()> fn, std::string const &keys)
{
  Sim::install_console_stdio();
  fflush(stdout);
  the_platform.uart.out.clear();
  the_platform.uart.keys = keys;
  plat = nullptr;
  probe_platforms();

  Sim::Caught_run const c = Sim::run_caught([&] {
    fn();
    fflush(stdout);
  });
  Run r{ c.returned ? Sim::Kernel_entered : c.outcome, !c.returned, "" };
  r.out = the_platform.uart.out;
  set_console_uart(&the_platform.uart);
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
  return 0;
}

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
