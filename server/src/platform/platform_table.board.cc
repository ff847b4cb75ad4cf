// The board images probe the board platforms.
#include "platform/platform_table.h"
#include "platform/board_platforms.h"

Platform_arm *const *platform_table_begin() { return board_platforms_begin(); }
Platform_arm *const *platform_table_end() { return board_platforms_end(); }
