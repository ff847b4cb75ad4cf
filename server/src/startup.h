// The loader's main routine and the loader options it reads.
#pragma once

#include "types.h"

// Runs the whole boot from the loader command line (may be null); returns
// only if the kernel's entry does.
void startup(char const *cmdline);

// The module address from "-modaddr" (default 0x1100000), raised to the next
// 4 KiB boundary; all ones, or a value that cannot be raised, stops with
// the bogus-parameter panic.
uint64_t parse_modaddr(char const *cmdline);

// The RAM list's size limit from "-maxmem=" (MiB, decimal); all ones (no
// limit) without the option or when the bytes do not fit 64 bits.
uint64_t parse_maxmem(char const *cmdline);

// "-presetmem=": whether to preset free RAM and the fill byte.
bool parse_presetmem(char const *cmdline, uint8_t *fill);

// Adds the RAM regions of every well-formed "-mem=" occurrence; returns how
// many were added. One that would add one byte or pass the top of the
// address space is reported and not counted.
unsigned add_mem_options(char const *cmdline);
