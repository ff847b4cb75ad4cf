/*
 * Serves the console from the source and sink chosen in input and output; a key wait that can't be
 * met ends the run through Sim::end_run.
 */
#include "host_console_uart.h"

#include <poll.h>
#include <unistd.h>

#include "sim_machine.h"

int Host_console_uart::char_avail() const
{
  switch (input)
    {
    case From_stdin:
      {
        pollfd p = { 0, POLLIN, 0 };
        // End of input counts as available too; the read in get_char then finds it and ends the
        // run.
        return poll(&p, 1, 0) == 1;
      }
    case Queue:
      return !keys.empty();
    case Enter:
      break;
    }
  return 1;
}

int Host_console_uart::get_char(bool) const
{
  switch (input)
    {
    case From_stdin:
      {
        // Time does not pass in the simulator, so a non-blocking read that
        // would find nothing waits for the next key instead of spinning.
        unsigned char c;
        if (read(0, &c, 1) == 1)
          return c;
        Sim::end_run(Sim::Hung, "waiting for a key at the end of standard input");
      }
    case Queue:
      {
        if (keys.empty())
          Sim::end_run(Sim::Hung, no_key_why);
        // Through unsigned char, so that byte 0xff comes back as 255 and not as -1.
        int const c = static_cast<unsigned char>(keys[0]);
        keys.erase(0, 1);
        return c;
      }
    case Enter:
      break;
    }
  return '\r';
}

int Host_console_uart::write(char const *s, uint64_t count, bool) const
{
  switch (output)
    {
    case To_stdout:
      {
        // Noted before the write, so the console tail has the text even if standard output fails.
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
    case Record:
      out.append(s, count);
      break;
    case Drop:
      break;
    }
  return int(count);
}
