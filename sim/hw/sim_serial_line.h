// The far end of a simulated serial port, and the receive side that the
// UART models share.
#pragma once

#include <stdint.h>

namespace Sim {

// Where a UART's transmitted bytes go and its received bytes come from.
class Serial_line
{
public:
  virtual ~Serial_line() {}
  // The next received byte, waiting for it as long as it takes; -1 at the
  // end of input.
  virtual int receive() = 0;
  virtual void transmit(uint8_t c) = 0;
};

// A line over file descriptors: by default the simulator's standard input
// and output, bytes unchanged.
class Fd_serial_line : public Serial_line
{
public:
  explicit Fd_serial_line(int in_fd = 0, int out_fd = 1) : in_fd(in_fd), out_fd(out_fd) {}
  int receive() override;
  void transmit(uint8_t c) override;

private:
  int in_fd, out_fd;
};

// A UART's receiver in a machine where time does not pass. Input is taken
// from the line only once the program has found the receiver empty
// POLLS_BEFORE_WAIT times in a row with no other access to the device in
// between: only then is it plainly waiting for a key. Taking input at the
// first status read would let a receiver flush at start-up swallow keys
// typed ahead. At the end of input such a wait ends the run as hung.
class Serial_receiver
{
public:
  static constexpr unsigned POLLS_BEFORE_WAIT = 16;

  explicit Serial_receiver(Serial_line *line) : line(line) {}

  // A status read: is a received byte waiting?
  bool ready();
  // A data read: the waiting byte (0 when there is none).
  uint8_t take();
  // Any other access to the device.
  void other_access() { empty_polls = 0; }
  // Throws away a waiting byte (a receive FIFO reset).
  void flush() { held = -1; }

private:
  Serial_line *line;
  int held = -1;
  unsigned empty_polls = 0;
};

} // namespace Sim
