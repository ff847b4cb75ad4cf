// The kernel's side of the hand-over, as the loader finds and fills it for
// node 0: the kernel info page (KIP) through its segment (program header
// type 0x10) or its magic at a 4 KiB boundary, the KIP's version word and
// memory descriptor array, and the kernel options page through its segment
// (type 0x11) or the page behind the KIP, with its magic and version.
#pragma once

#include <string>
#include <vector>

#include "elf_program.h"
#include "file_io.h"

namespace Image_tool {

// One message per problem, each saying what the boot would do. A kernel
// without any KIP gets none here: the module checks report that.
std::vector<std::string> check_kernel_handover(Bytes const &file, Elf_program const &kernel);

} // namespace Image_tool
