/*
 * Defines the hook for reserving firmware memory, null until installed.
 */
#include "firmware_memory.h"

void (*reserve_firmware_memory)();
