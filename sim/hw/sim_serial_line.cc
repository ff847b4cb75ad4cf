/*
 * Moves single bytes between file descriptors and a UART model, holding at most one received byte
 * so that input is read as late as possible.
 */
#include "sim_serial_line.h"

#include <errno.h>
#include <unistd.h>

#include "sim_machine.h"

namespace Sim {

int Fd_serial_line::receive()
{
  for (;;)
    {
      unsigned char c;
      ssize_t n = read(in_fd, &c, 1);
      if (n == 1)
        return c;
      if (n < 0 && errno == EINTR)
        continue;
      return -1;
    }
}

void Fd_serial_line::transmit(uint8_t c)
{
  note_console(reinterpret_cast<char const *>(&c), 1);
  while (::write(out_fd, &c, 1) < 0 && errno == EINTR)
    ;
}

bool Serial_receiver::ready()
{
  if (held >= 0)
    return true;
  // Polls 1 to 15 report empty; the 16th blocks in receive() until a byte or the end of input.
  if (++empty_polls < POLLS_BEFORE_WAIT)
    return false;
  empty_polls = 0;
  held = line->receive();
  if (held < 0)
    end_run(Hung, "waiting for a key at the end of standard input");
  return true;
}

uint8_t Serial_receiver::take()
{
  empty_polls = 0;
  if (held < 0)
    return 0;
  uint8_t c = uint8_t(held);
  held = -1;
  return c;
}

} // namespace Sim
