#include "sim_uart.h"

#include <poll.h>
#include <unistd.h>

#include "sim_machine.h"

int Sim_console_uart::char_avail() const
{
  pollfd p = { 0, POLLIN, 0 };
  return poll(&p, 1, 0) == 1;
}

int Sim_console_uart::get_char(bool) const
{
  // Time does not pass in the simulator, so a non-blocking read that would
  // find nothing waits for the next key instead of spinning.
  unsigned char c;
  if (read(0, &c, 1) == 1)
    return c;
  Sim::end_run(Sim::Hung, "waiting for a key at the end of standard input");
}

int Sim_console_uart::write(char const *s, uint64_t count, bool) const
{
  Sim::note_console(s, count);
  uint64_t done = 0;
  while (done < count)
    {
      ssize_t n = ::write(1, s + done, count - done);
      if (n <= 0)
        break;
      done += uint64_t(n);
    }
  return int(done);
}
