/*
 * Replaces stdout with a stream whose text goes through console_write, and keeps the process's
 * real output reachable as host_out.
 */
#include <stdio.h>
#include <unistd.h>

#include "console.h"
#include "sim_machine.h"

namespace Sim {

FILE *host_out = stderr;

namespace {
char line_buffer[256];

ssize_t cookie_write(void *, char const *buf, size_t size)
{
  long n = console_write(1, buf, size);
  return n < 0 ? -1 : ssize_t(n);
}
} // namespace

void install_console_stdio()
{
  static bool done;
  if (done)
    return;
  done = true;
  // Its own copy of descriptor 1, so text written here bypasses console_write.
  host_out = fdopen(dup(1), "w");
  setvbuf(host_out, nullptr, _IOLBF, 0);
  cookie_io_functions_t io = { nullptr, cookie_write, nullptr, nullptr };
  FILE *console = fopencookie(nullptr, "w", io);
  setvbuf(console, line_buffer, _IOLBF, sizeof(line_buffer));
  stdout = console;
}

} // namespace Sim
