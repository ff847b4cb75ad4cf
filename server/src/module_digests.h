// Checking the boot modules against the MD5 digests their records carry
// ("-checkdigests"): off by default; the data of every image module is
// compared with its record's data digest after the modules are packed.
#pragma once

#include "types.h"

// Whether construct_mbi checks the digests; set once by start-up.
extern bool module_digests_checked;

// Compares the data of each of the count image modules, where it lies now,
// with the data digest of its record. Prints one line when all match;
// stops the boot naming the first module that does not, or that has no
// digest.
void check_module_digests(uint32_t count);
