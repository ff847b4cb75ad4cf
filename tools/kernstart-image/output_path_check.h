// Refuses an output file that is one of the inputs: writing it would
// replace what the build reads.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Image_tool {

// inputs: (path, what it is in messages). Throws Tool_error when out names
// the same file as one of them (by real path or by file identity).
void check_output_not_input(std::string const &out,
                            std::vector<std::pair<std::string, std::string>> const &inputs);

} // namespace Image_tool
