// `list`: a line per module (index, kind, name, size, nodes) and picking a
// module by name or index for `extract`.
#pragma once

#include <string>

#include "image_reader.h"

namespace Image_tool {

std::string format_list(Image_view const &v);

// The module that arg names: an index (decimal) or a name. Throws
// Tool_error when none matches or a name is not unique.
Module_view const &select_module(Image_view const &v, std::string const &arg,
                                 std::string const &what);

} // namespace Image_tool
