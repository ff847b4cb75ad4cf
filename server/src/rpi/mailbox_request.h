// A request to the VideoCore firmware through the property mailbox: the
// peripheral base, then 128 bytes after the request's start the 32-byte
// property message with one tag. The request starts on a 128-byte boundary,
// so the message is one cache line that nothing else shares. The firmware
// reads and answers the message by its physical address.
#pragma once

#include "types.h"

class Mailbox_request
{
public:
  static constexpr unsigned PERIPH_BASE = 0; // u64
  static constexpr unsigned MESSAGE = 128;
  static constexpr unsigned MESSAGE_SIZE = 32;
  static constexpr unsigned SIZE = MESSAGE + MESSAGE_SIZE;
  static constexpr unsigned ALIGN = 128;

  // The message's 32-bit words.
  enum Word : unsigned
  {
    TOTAL_SIZE = 0,
    CODE = 1, // request 0; the answer 0x80000000 on success
    TAG = 2,
    VALUE_SIZE = 3,
    TAG_CODE = 4,
    VALUE0 = 5,
    VALUE1 = 6,
    END_TAG = 7,
  };

  static constexpr uint32_t SUCCESS = 0x80000000;
  static constexpr uint32_t TAG_BOARD_REVISION = 0x00010002; // value 0: the code
  static constexpr uint32_t TAG_ARM_MEMORY = 0x00010005;     // values: base, size

  // The request at physical address addr (128-byte aligned).
  explicit Mailbox_request(uint64_t addr) : _addr(addr) {}

  // Fills in a request for one tag with both values 0.
  void prepare(uint64_t periph_base, uint32_t tag) const;

  uint64_t address() const { return _addr; }
  uint64_t message() const { return _addr + MESSAGE; }
  uint64_t periph_base() const;
  uint32_t word(Word w) const;

private:
  uint64_t _addr;
};

// The loader's own request buffer: on the board a static of the loader
// image; in the simulated machine a place in its RAM.
uint64_t mailbox_request_buffer();
