// The boot image's module information as the loader finds it at run time:
// the module header, the end of the module information, and the records.
// (The record the root task receives is another: module_info_record.h.)
#pragma once

#include "types.h"

// Relocates the Image_info block to where the image runs, checks that the
// image tool filled it in, that the module area begins behind the loader's
// own code and data and (for an image without a header giving its loaded
// end) that the image recorded the area's end within 4 GiB above its base,
// locates the module header and checks that every reference of the module
// information stays inside the module area (stopping the boot with a
// message naming the module otherwise). Runs once, before start-up.
void init_modules_infos();

// Physical address of the Mod_header (0 before init_modules_infos).
extern uint64_t mod_header;
// The module information as the loader reads it: from its lowest to one
// past its highest byte among the header, the records, the strings (the
// loader's command line, names, command lines, digests) and the modules'
// attribute blocks.
extern uint64_t mod_info_begin;
extern uint64_t mod_info_end;

// The loader's own command line from the module header.
char const *loader_cmdline();

// Physical address of record i (no range check) and its fields.
uint64_t mod_record(uint32_t index);
uint32_t mod_record_count();
// The address that a record's offset field refers to, or 0 when the offset
// is 0 (no such string).
uint64_t mod_record_ref(uint64_t record, unsigned field);

// Length of a NUL-terminated string in physical memory.
uint64_t phys_strlen(uint64_t addr);
