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

// The loader writes through the data cache (the firmware's mapping under
// UEFI, its own on the plain start): the programs it copied in may still sit
// in the data cache only, and the instruction cache may hold stale lines.
// Cleans the data cache to the point of coherency over what the kernel,
// the root pager and the root task execute or what the kernel may read
// with its caches still off: the programs' segments (the kernel's with its
// info page and options page), the module information record and the
// other records handed over (device tree, UEFI memory map, frame buffer
// records, CPU boot code); then invalidates the instruction cache. The
// packed modules are data that only the programs read, through cacheable
// mappings of the same memory: they stay in the cache (the plain start
// cleans all of the cache by set/way when it turns it off before the
// kernel). The last step before the kernel is entered.
void sync_loaded_memory();
