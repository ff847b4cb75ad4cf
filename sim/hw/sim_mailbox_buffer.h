// Where the loader's mailbox request buffer lies in the simulated machine.
// On the board it is a static of the loader image; here the loader's
// statics are host memory, so the machine provides the buffer in its RAM.
#pragma once

#include <stdint.h>

namespace Sim {

// addr: 128-byte aligned, inside RAM of the machine.
void set_mailbox_buffer(uint64_t addr);

} // namespace Sim
