/*
 * Answers a property message at the moment its address is posted: the write has the message edited
 * in simulated RAM, then queues the posted value for a later read. No time passes in between, so
 * the status register stops showing EMPTY as soon as the write is done.
 */
#include "sim_vc_mailbox.h"

#include <stdio.h>

#include "bytes.h"
#include "phys.h"

namespace Sim {

namespace {
constexpr uint32_t PROPERTY_CHANNEL = 8;
constexpr uint32_t SUCCESS = 0x80000000, FAILURE = 0x80000001;
constexpr uint32_t TAG_BOARD_REVISION = 0x00010002, TAG_ARM_MEMORY = 0x00010005;
} // namespace

Vc_mailbox::Vc_mailbox(uint64_t periph_base) : base(periph_base + PERIPH_OFFSET) {}

void Vc_mailbox::bad_access(char const *what, uint64_t addr)
{
  static char why[96];
  snprintf(why, sizeof why, "VideoCore mailbox at %#llx: %s of offset %#llx",
           (unsigned long long)base, what, (unsigned long long)(addr - base));
  end_run(Fault, why);
}

uint64_t Vc_mailbox::read(uint64_t addr, unsigned width)
{
  if (width != 4)
    bad_access("non-32-bit read", addr);
  switch (addr - base)
    {
    case READ:
      {
        // Reading an empty mailbox gives 0 and does not wait, so callers have to check the status
        // first.
        if (pending.empty())
          return 0;
        uint32_t v = pending.front();
        pending.erase(pending.begin());
        return v;
      }
    case STATUS:
      return pending.empty() ? EMPTY : 0;
    case WRITE_STATUS:
      return 0; // always room
    }
  bad_access("read", addr);
}

void Vc_mailbox::write(uint64_t addr, unsigned width, uint64_t value)
{
  if (width != 4 || addr - base != WRITE)
    bad_access(width != 4 ? "non-32-bit write" : "write", addr);
  uint32_t const v = uint32_t(value);
  writes.push_back(v);
  // The low four bits are the channel and the rest the address: 0x1008 means channel 8 and a
  // message at 0x1000. Values for other channels are only queued back.
  if ((v & 0xf) == PROPERTY_CHANNEL)
    answer(v & ~uint32_t(0xf));
  pending.push_back(v);
}

// Walks the message's tags and answers those it knows; the others keep
// their request code, as the firmware leaves unknown tags.
void Vc_mailbox::answer(uint64_t msg)
{
  // Maps just the 8-byte header first, because the full length is known only once its first word
  // is read.
  uint8_t *m = static_cast<uint8_t *>(phys_map(msg, 8));
  uint32_t const size = get_le32(m);
  // 12 bytes are the header and an end tag; a shorter message keeps its request code.
  if (size < 12)
    return;
  m = static_cast<uint8_t *>(phys_map(msg, size));
  uint32_t code = SUCCESS;
  for (uint32_t off = 8; off + 12 <= size;)
    {
      uint32_t const tag = get_le32(m + off);
      if (tag == 0)
        break;
      uint32_t const vsize = get_le32(m + off + 4);
      if (off + 12 + vsize > size)
        break;
      uint8_t *val = m + off + 12;
      uint32_t len = 0;
      if (tag == failing_tag)
        code = FAILURE; // and the values stay as they were
      else if (tag == TAG_ARM_MEMORY && vsize >= 8)
        {
          put_le32(val, arm_memory_base);
          put_le32(val + 4, arm_memory_size);
          len = 8;
        }
      else if (tag == TAG_BOARD_REVISION && vsize >= 4)
        {
          put_le32(val, board_revision);
          len = 4;
        }
      if (len)
        put_le32(m + off + 8, 0x80000000 | len);
      // Values are padded to 4 bytes: a 5-byte value advances by 12 + 8 = 20.
      off += 12 + ((vsize + 3) & ~3u);
    }
  put_le32(m + 4, code);
}

} // namespace Sim
