// The programs the loader loads: for node 0, the first kernel, root pager
// and root task, checked as the loader lays them out and starts them, and
// the kernel also as it hands over to it.
#pragma once

#include <vector>

#include "image_checks.h"

namespace Image_tool {

// Adds a problem per finding to report, each naming the module's origin and
// label. Programs that are no ELF executable are left to check_modules.
void check_loaded_programs(std::vector<Checked_module> const &modules, Check_report &report);

} // namespace Image_tool
