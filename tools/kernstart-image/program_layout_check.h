// The segments and the entry point of a kernel, root pager or root task as
// the loader lays the program out and starts it: no loadable segment wraps
// past the end of the address space, none has more file bytes than memory,
// no two of them overlap, and the entry point lies in one of them.
#pragma once

#include <string>
#include <vector>

#include "elf_program.h"

namespace Image_tool {

// One message per problem, each saying what the boot would do; kind is
// the program's module kind.
std::vector<std::string> check_program_layout(Elf_program const &program, unsigned kind);

} // namespace Image_tool
