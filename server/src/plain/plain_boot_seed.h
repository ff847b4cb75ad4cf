// The boot seed (boot_seed.h) on the plain start: from the SoC's generator
// where the platform knows one.
#pragma once

struct Internal_module_list;

// Firmware hook of the plain entry: reads the seed and adds its module.
void plain_add_boot_seed(Internal_module_list &list);
