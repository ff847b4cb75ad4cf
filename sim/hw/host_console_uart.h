// The console UART of every host run of the loader: where its bytes go
// (standard output as they are, a record, nowhere) and where its keys come
// from (standard input, a queue, Enter for every wait).
#pragma once

#include <string>

#include "uart.h"

class Host_console_uart : public Uart
{
public:
  enum Output
  {
    To_stdout, // and the machine's console tail (Sim::note_console)
    Record,    // into out
    Drop,
  };
  enum Input
  {
    From_stdin, // a key wait at its end hangs
    Queue,      // keys; a key wait with none left hangs (no_key_why)
    Enter,      // every wait answered at once with CR
  };

  Host_console_uart(Output o, Input i) : output(o), input(i) {}

  bool startup(Register_block const *) override { return true; }
  void shutdown() override {}
  bool change_mode(uint32_t, uint32_t) override { return true; }
  int get_char(bool blocking = true) const override;
  int char_avail() const override;
  int write(char const *s, uint64_t count, bool blocking = true) const override;
  bool enable_rx_irq(bool) override { return false; }

  Output output;
  Input input;
  mutable std::string out;  // Record: every byte written
  mutable std::string keys; // Queue: the keys still to come
  // Queue: what the run's end says when a key wait finds none (null: nothing).
  char const *no_key_why = nullptr;
};
