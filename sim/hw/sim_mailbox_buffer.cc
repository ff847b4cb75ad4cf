/*
 * Keeps one settable address and hands it to the loader, ending the run as a fault if it is unset
 * or misaligned.
 */
#include "sim_mailbox_buffer.h"

#include "rpi/mailbox_request.h"
#include "sim_machine.h"

namespace {
uint64_t buffer_addr;
}

void Sim::set_mailbox_buffer(uint64_t addr) { buffer_addr = addr; }

uint64_t mailbox_request_buffer()
{
  if (!buffer_addr || buffer_addr % Mailbox_request::ALIGN)
    Sim::end_run(Sim::Fault, "the machine has no mailbox request buffer");
  return buffer_addr;
}
