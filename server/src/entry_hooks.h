// Two points of start-up where the entry that started the loader may have
// work of its own: the plain start follows the RAM list with its memory
// map and leaves the machine as the kernel expects it. The entry installs
// them before start-up; null: nothing to do.
#pragma once

// The RAM list is complete (from "-mem=" or the platform's memory map).
extern void (*ram_known_hook)();
// The last step before the kernel's entry is called.
extern void (*kernel_entry_hook)();
