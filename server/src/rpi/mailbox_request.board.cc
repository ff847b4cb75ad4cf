// The board's mailbox request buffer: a static of the loader, which runs
// at its physical address. The message's cache line is invalidated after
// the answer, so the buffer reaches to the end of a 128-byte block: no
// other data shares that line.
#include "rpi/mailbox_request.h"
#include "phys.h"

namespace {
alignas(Mailbox_request::ALIGN) uint8_t buffer[Mailbox_request::MESSAGE + Mailbox_request::ALIGN];
}

uint64_t mailbox_request_buffer() { return phys_of(buffer); }
