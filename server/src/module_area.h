// The module area's bounds: the image tool's offsets are followed only
// where they stay inside the module area, from the start that the
// Image_info block gives up to the end of the loaded image. Every check
// that fails stops the boot with a message naming what was wrong.
#pragma once

#include "types.h"

// [mod_area_begin, mod_area_end): physical addresses, set by
// init_modules_infos before anything of the area is read.
extern uint64_t mod_area_begin;
extern uint64_t mod_area_end;

// Whether [at, at + size) lies inside the module area.
bool in_module_area(uint64_t at, uint64_t size);

// The byte range that a part of the module information covers.
struct Area_span
{
  uint64_t begin;
  uint64_t end; // exclusive
};

// The NUL-terminated string at at, its NUL included, or begin = end = 0
// when it does not end inside the module area.
Area_span area_string(uint64_t at);

// The attribute block at at ("ATTR", entries, the end byte), or
// begin = end = 0 when there is no "ATTR" there. An entry that runs past
// the area stops the boot, naming module index and its name.
Area_span area_attribute_block(uint64_t at, uint32_t index, char const *name);
