// The generic UEFI platform's object: only the builds with the UEFI support
// have it, first in the board platform table (board_platforms.cc).
#include "uefi/platform_uefi.h"

Platform_uefi uefi_platform;
