// The image tool's side of the host I/O library (host/): its errors become
// Tool_error, which names the file, the step and the errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/input_file.h"
#include "host/io_error.h"
#include "host/output_file.h"
#include "host/path_name.h"

namespace Image_tool {

using Bytes = std::vector<uint8_t>;
using Host_io::base_name;
using Host_io::dir_name;
using Host_io::Input_file;
using Host_io::Output_file;

// Throws Tool_error with the error's text when it is one.
void check(Host_io::Io_error const &e);

// A regular file opened for reading; throws Tool_error naming the file when
// it cannot be opened or is not a regular file.
Input_file open_input(std::string const &path);
// Reads up to len bytes; 0 at the end of the file. Throws Tool_error.
size_t read_some(Input_file &file, uint8_t *buf, size_t len);

// Throws Tool_error naming the file when it cannot be read.
Bytes read_file(std::string const &path);

// Writes data through an Output_file; throws Tool_error.
void write_file_atomic(std::string const &path, Bytes const &data);

} // namespace Image_tool
