// The UEFI library's Print as the loader uses it, for the host's stand-ins
// of the firmware: its format language (%d, 32 bits; %s, UCS-2 text) into
// plain text.
#pragma once

#include <stdarg.h>

#include <string>

#include "efi_firmware.h"

namespace Sim {

// Appends fmt with its arguments to out; false at a conversion the loader
// does not use (the rest is left out).
bool efi_format(std::string &out, CHAR16 const *fmt, va_list ap);

} // namespace Sim
