// The loader writes through the data cache (the firmware's mapping under
// UEFI, its own on the plain start): the programs it copied in may still sit
// in the data cache only, and the instruction cache may hold stale lines.
#pragma once

// Cleans the data cache over every region handed to the programs (program
// segments, the packed modules, the module information record) and
// invalidates the instruction cache, so that the kernel, the root pager and
// the root task execute and read what the loader wrote.
void sync_loaded_memory();
