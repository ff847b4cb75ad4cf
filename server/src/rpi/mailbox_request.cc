/*
 * Writes a request into physical memory and reads the answer back from the same message words.
 */
#include "rpi/mailbox_request.h"

#include "bytes.h"
#include "phys.h"

void Mailbox_request::prepare(uint64_t periph_base, uint32_t tag) const
{
  uint8_t *r = phys_ptr<uint8_t>(_addr, SIZE);
  put_le64(r + PERIPH_BASE, periph_base);
  // The 8 is the byte size of both values; the last 0 is the end tag.
  uint32_t const words[] = { MESSAGE_SIZE, 0, tag, 8, 0, 0, 0, 0 };
  for (unsigned i = 0; i < 8; ++i)
    put_le32(r + MESSAGE + 4 * i, words[i]);
}

uint64_t Mailbox_request::periph_base() const
{
  return get_le64(phys_ptr<uint8_t>(_addr + PERIPH_BASE, 8));
}

uint32_t Mailbox_request::word(Word w) const
{
  return get_le32(phys_ptr<uint8_t>(message() + 4 * w, 4));
}
