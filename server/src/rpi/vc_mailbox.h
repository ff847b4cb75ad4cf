// The VideoCore's mailboxes of the Pi 3 and 4, over the registers of the
// SoC's peripheral window (numbered by their offset from its base): a value
// is posted on mailbox 1, answers are read from mailbox 0. What the value
// points to and the cache maintenance around it are the caller's.
#pragma once

#include "register_block.h"
#include "types.h"

class Vc_mailbox
{
public:
  enum : uint64_t
  {
    MBOX0_READ = 0xB880,
    MBOX0_STATUS = 0xB898,
    MBOX1_WRITE = 0xB8A0,
  };
  static constexpr uint32_t MBOX_EMPTY = 1u << 30;

  explicit Vc_mailbox(Register_block const &periph) : _regs(periph) {}

  void post(uint32_t value) const;
  // Waits until mailbox 0 holds a value, for ever if need be, and takes it.
  uint32_t take() const;

private:
  Register_block const &_regs;
};
