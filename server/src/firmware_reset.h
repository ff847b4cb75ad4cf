// The firmware's own reset, for a platform that cannot reset the board by
// itself (it stopped before it knew where the board's devices are). The
// entry that started the loader sets it while the firmware's services are
// there; it is null otherwise.
#pragma once

// Does not return when the firmware resets the machine.
extern void (*firmware_reset)();
