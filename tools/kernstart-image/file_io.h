// Whole-file reads and all-or-nothing writes: an output file either appears
// complete or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Image_tool {

using Bytes = std::vector<uint8_t>;

// Throws Tool_error naming the file when it cannot be read.
Bytes read_file(std::string const &path);

// Writes to a temporary file in the folder of path and renames it over
// path; on failure nothing is left behind.
void write_file_atomic(std::string const &path, Bytes const &data);

std::string dir_name(std::string const &path);
std::string base_name(std::string const &path);

} // namespace Image_tool
