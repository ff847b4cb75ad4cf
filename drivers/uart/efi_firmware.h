// gnu-efi's UEFI declarations (system table, protocols, the library's
// global ST) for C++ code. On the host the same AArch64 bindings are used.
#pragma once

extern "C" {
#include <efi.h>
#include <efilib.h>
}
