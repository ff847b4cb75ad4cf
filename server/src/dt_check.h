// The check a device tree blob passes before anything walks it.
#pragma once

#include "types.h"

// For a blob whose header passed libfdt's check, at physical address phys
// (its alignment matters): 0, or a negative libfdt error. Only a tree that
// passes it may be walked.
int dt_check_structure(void const *fdt, uint64_t phys);
