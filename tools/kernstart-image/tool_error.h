// The one error type of the image tool: a message for the user, printed by
// main on standard error before a non-zero exit.
#pragma once

#include <stdexcept>
#include <string>

namespace Image_tool {

struct Tool_error : std::runtime_error
{
  explicit Tool_error(std::string const &msg) : std::runtime_error(msg) {}
};

} // namespace Image_tool
