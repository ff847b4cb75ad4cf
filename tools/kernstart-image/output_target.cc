/*
 * Sends finished output either to a file or to standard output. Bytes in memory go straight out,
 * while output that must be written at positions is first made in a temporary file and then
 * streamed from it in pieces of up to 1 MiB.
 */
#include "output_target.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "host/temp_file_guard.h"
#include "tool_error.h"

namespace Image_tool {

bool is_stdout(std::string const &path) { return path == "-"; }

static void write_all_stdout(uint8_t const *data, size_t size)
{
  size_t done = 0;
  while (done < size)
    {
      // A write to a pipe may take only part of the data, so done advances by what was taken and
      // the rest is tried again.
      ssize_t n = ::write(1, data + done, size - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        throw Tool_error(std::string("standard output: cannot write: ") + std::strerror(errno));
      done += size_t(n);
    }
}

void write_output(std::string const &path, Bytes const &data)
{
  if (is_stdout(path))
    write_all_stdout(data.data(), data.size());
  else
    write_file_atomic(path, data);
}

void copy_to_stdout(std::string const &path)
{
  Input_file in = open_input(path);
  std::vector<uint8_t> buf(1 << 20);
  while (size_t n = read_some(in, buf.data(), buf.size()))
    write_all_stdout(buf.data(), n);
}

void produce_to_stdout(std::function<void(std::string const &)> const &write)
{
  // An empty TMPDIR counts as unset.
  char const *dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/kernstart-image.XXXXXX";
  // The guard needs a writable, null-terminated buffer; the file's actual name is read back from
  // it below.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  Host_io::Temp_file_guard guard;
  int fd = guard.create(name);
  if (fd < 0)
    throw Tool_error(tmpl + ": cannot create a temporary file: " + std::strerror(errno));
  ::close(fd);
  std::string path(name.data());
  // write opens the file by its path, so the descriptor is already closed. The file is removed on
  // both ways out, and an error goes on to the caller.
  try
    {
      write(path);
      copy_to_stdout(path);
    }
  catch (...)
    {
      ::unlink(path.c_str());
      throw;
    }
  ::unlink(path.c_str());
}

} // namespace Image_tool
