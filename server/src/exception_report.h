// The report of an exception the loader did not expect. The loader expects
// none: its exception vectors (those of the plain start) call this, which
// prints what was taken and ends the boot through the exit path.
#pragma once

#include "types.h"

// vector: the entry of the vector table that was taken, 0 to 15: four
// times the source (0 current level with SP0, 1 current level with SP_ELx,
// 2 lower level AArch64, 3 lower level AArch32) plus the kind
// (0 synchronous, 1 IRQ, 2 FIQ, 3 SError). esr, elr and far: the
// syndrome, return and fault address registers of the level el that took
// it. The lines:
//   "Unexpected <kind> exception at EL<el> (<source>)"
//   "  class 0x<ec>: <meaning>"   (synchronous and SError only)
//   "  ESR <16 digits>  ELR <16 digits>  FAR <16 digits>"
// then the exit path, as for any panic.
extern "C" [[noreturn]] void report_exception(unsigned vector, uint64_t esr, uint64_t elr,
                                              uint64_t far, unsigned el);
