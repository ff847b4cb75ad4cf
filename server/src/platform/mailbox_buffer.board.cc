// The board's mailbox request buffer: a static of the loader, which runs
// at its physical address.
#include "../phys.h"
#include "mailbox_request.h"

namespace {
alignas(Mailbox_request::ALIGN) uint8_t buffer[Mailbox_request::SIZE];
}

uint64_t mailbox_request_buffer() { return phys_of(buffer); }
