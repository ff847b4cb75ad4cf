/*
 * Defines two start-up hook pointers, null until a routine is installed.
 */
#include "entry_hooks.h"

void (*ram_known_hook)();
void (*kernel_entry_hook)();
