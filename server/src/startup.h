// The loader's main routine and the loader options it reads.
#pragma once

#include "types.h"

// Runs the whole boot from the loader command line (may be null); returns
// only if the kernel's entry does.
void startup(char const *cmdline);

// The module address from "-modaddr" (default 0x1100000), raised to the next
// 4 KiB boundary; all ones stops with the bogus-parameter panic.
uint64_t parse_modaddr(char const *cmdline);

// "-presetmem=": whether to preset free RAM and the fill byte.
bool parse_presetmem(char const *cmdline, uint8_t *fill);

// Adds the RAM regions of every well-formed "-mem=" occurrence; returns how
// many were added.
unsigned add_mem_options(char const *cmdline);

// The 28-byte console description for the kernel and the loader flag word,
// both filled by the platform and copied into every kernel options page.
extern uint8_t kernel_uart[28];
extern uint32_t loader_flags;

// Fills [begin, end] with b and says so.
void verbose_memset(unsigned long begin, unsigned long end, q7_uint8_t b);

// Fills every RAM byte that no region of the regions list covers with b.
void preset_free_ram(uint8_t b);
