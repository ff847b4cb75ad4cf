#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool_error.h"

namespace Image_tool {

static std::string sys_error(std::string const &what, std::string const &path)
{
  return path + ": " + what + ": " + std::strerror(errno);
}

Bytes read_file(std::string const &path)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw Tool_error(sys_error("cannot open", path));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
      ::close(fd);
      throw Tool_error(path + ": not a regular file");
    }
  Bytes data;
  // Large modules are common: read them without regrowing the buffer.
  data.reserve(size_t(st.st_size));
  uint8_t buf[65536];
  for (;;)
    {
      ssize_t n = ::read(fd, buf, sizeof(buf));
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          std::string msg = sys_error("cannot read", path);
          ::close(fd);
          throw Tool_error(msg);
        }
      if (n == 0)
        break;
      data.insert(data.end(), buf, buf + n);
    }
  ::close(fd);
  return data;
}

std::string dir_name(std::string const &path)
{
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

std::string base_name(std::string const &path)
{
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void write_file_atomic(std::string const &path, Bytes const &data)
{
  std::string tmpl = dir_name(path) + "/." + base_name(path) + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0)
    throw Tool_error(sys_error("cannot create a temporary file next to it", path));
  std::string tmp(name.data());
  auto fail = [&](char const *what) {
    std::string msg = sys_error(what, tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    throw Tool_error(msg);
  };
  size_t done = 0;
  while (done < data.size())
    {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          fail("cannot write");
        }
      done += size_t(n);
    }
  // mkstemp makes the file private; give it the usual mode.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0)
    fail("cannot set the mode of");
  if (::fsync(fd) != 0)
    fail("cannot flush");
  if (::close(fd) != 0)
    {
      std::string msg = sys_error("cannot write", tmp);
      ::unlink(tmp.c_str());
      throw Tool_error(msg);
    }
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    {
      std::string msg = sys_error("cannot rename the temporary file to", path);
      ::unlink(tmp.c_str());
      throw Tool_error(msg);
    }
}

} // namespace Image_tool
