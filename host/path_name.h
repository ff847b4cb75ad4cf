// The two halves of a path as the outputs' temporary files need them.
#pragma once

#include <string>

namespace Host_io {

// The folder of path: "." for a bare name, "/" for a file in the root.
std::string dir_name(std::string const &path);
// The name after the last slash.
std::string base_name(std::string const &path);

} // namespace Host_io
