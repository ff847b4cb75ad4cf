/*
 * Defines the pointer to the firmware's reset, null until set.
 */
#include "firmware_reset.h"

void (*firmware_reset)();
