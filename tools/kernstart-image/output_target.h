// Where an output goes: a file written all-or-nothing, or "-" for standard
// output.
#pragma once

#include <functional>
#include <string>

#include "file_io.h"

namespace Image_tool {

bool is_stdout(std::string const &path);

// Throws Tool_error when the bytes cannot all be written.
void write_output(std::string const &path, Bytes const &data);

// Copies the file at path to standard output.
void copy_to_stdout(std::string const &path);

// For outputs written at positions (not in order): write makes the file at
// a temporary path (TMPDIR or /tmp), which then goes to standard output and
// away, also when interrupted.
void produce_to_stdout(std::function<void(std::string const &)> const &write);

} // namespace Image_tool
