// The name of the regions that hold boot modules in their current place.
// Regions are told apart by the identity of this string, not its text.
#pragma once

extern char const MODULE_REGION_NAME[];
