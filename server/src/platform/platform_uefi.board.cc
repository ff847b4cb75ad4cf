// The generic UEFI platform's object: only the UEFI image has it, first in
// its platform table (platform_table.board.cc).
#include "platform_uefi.h"

Platform_uefi uefi_platform;
