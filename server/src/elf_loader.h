// Laying out and loading the ELF programs of the boot image (kernel, root
// pager, root task). scan_program runs before the modules are packed and
// reserves the segments; load_program runs after and copies them in.
#pragma once

#include "boot_modules.h"
#include "region.h"
#include "types.h"

// Decides where the program goes (at its link addresses, or moved when it is
// position-independent and must move), stores the load offset and reserves
// every loadable segment in the regions list as type.
void scan_program(Module const &module, Region::Type type, uint64_t *offset, uint32_t node,
                  uint64_t min_align);

// Copies the segments to their reserved places (p_paddr + offset), clears
// what the file does not fill, names the regions after the module and frees
// the ELF file's memory. Returns e_entry + offset.
uint64_t load_program(Module const &module, char const *default_name, uint64_t offset);

// The region the loader's own image occupies: ".kernstart", type Boot.
Region loader_region();

// The last up to 56 characters of the first word of cmdline, or the default
// when cmdline is null.
void print_program_name(char const *cmdline, char const *default_name);

// The first region of the regions list that overlaps r and keeps a program
// segment from going there; null if none. Boot modules (packed away later)
// and Boot regions of sub-type 5 are no obstacle.
Region *find_obstacle(Region const &r);
