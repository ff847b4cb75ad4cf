/*
 * Turns the error results of Host_io calls into Tool_error exceptions: each wrapper passes its
 * result through check first, so a caller gets a file, count or data only after success.
 */
#include "file_io.h"

#include "tool_error.h"

namespace Image_tool {

void check(Host_io::Io_error const &e)
{
  if (e.failed())
    throw Tool_error(e.text());
}

Input_file open_input(std::string const &path)
{
  Input_file f;
  check(f.open(path));
  return f;
}

size_t read_some(Input_file &file, uint8_t *buf, size_t len)
{
  size_t got;
  check(file.read(buf, len, &got));
  return got;
}

Bytes read_file(std::string const &path)
{
  Bytes data;
  check(Host_io::read_file(path, &data));
  return data;
}

void write_file_atomic(std::string const &path, Bytes const &data)
{
  check(Host_io::write_file(path, data.data(), data.size()));
}

} // namespace Image_tool
