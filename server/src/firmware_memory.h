// Memory the firmware itself still uses while the loader runs: its code,
// data and stack, its tables. The entry that started the loader knows how
// to find it and installs the routine that reserves it; start-up calls it
// right after the platform's memory map, before anything is laid out.
#pragma once

// Adds what the firmware uses to the regions list; null: nothing to add.
extern void (*reserve_firmware_memory)();
