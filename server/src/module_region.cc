/*
 * Gives the region name its single definition, so a pointer comparison is enough to recognise
 * module regions.
 */
#include "module_region.h"

char const MODULE_REGION_NAME[] = ".Module";
