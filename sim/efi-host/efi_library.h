// gnu-efi's library on the host (efi_library.cc): the calls the loader
// makes (InitializeLib, Print, LibMemoryMap, LibLocateProtocol,
// LibGetSystemConfigurationTable, StatusToString, the pools) and its
// globals, over the system table the loader was given, as the library
// works on the board. A firmware of the host (the simulator's, the unit
// tests', the fuzzers') provides only the tables and services under it.
// This header adds what only the host has.
#pragma once

#include "efi_firmware.h"

namespace Efi_library {

// Print met a conversion it does not know in fmt; it printed the text up
// to there. Null: nothing more is done. A firmware of the tests may set it
// to fail the test.
extern void (*bad_format)(CHAR16 const *fmt);

} // namespace Efi_library
