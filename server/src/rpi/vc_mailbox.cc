/*
 * Writes to mailbox 1 and reads mailbox 0, spinning while that is empty.
 */
#include "rpi/vc_mailbox.h"

void Vc_mailbox::post(uint32_t value) const { _regs.write32(MBOX1_WRITE, value); }

uint32_t Vc_mailbox::take() const
{
  while (_regs.read32(MBOX0_STATUS) & MBOX_EMPTY)
    ;
  return _regs.read32(MBOX0_READ);
}
