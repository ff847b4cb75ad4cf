#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "interrupt_cleanup.h"
#include "tool_error.h"

namespace Image_tool {

static std::string sys_error(std::string const &what, std::string const &path)
{
  return path + ": " + what + ": " + std::strerror(errno);
}

Input_file::Input_file(std::string const &path) : path_(path)
{
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0)
    throw Tool_error(sys_error("cannot open", path));
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
    {
      ::close(fd_);
      throw Tool_error(path + ": not a regular file");
    }
  size_ = uint64_t(st.st_size);
  // Read once from front to back: let the kernel read ahead far.
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

Input_file::Input_file(Input_file &&other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), size_(other.size_)
{
  other.fd_ = -1;
}

Input_file::~Input_file()
{
  if (fd_ >= 0)
    ::close(fd_);
}

size_t Input_file::read(uint8_t *buf, size_t len)
{
  size_t done = 0;
  while (done < len)
    {
      ssize_t n = ::read(fd_, buf + done, len - done);
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          throw Tool_error(sys_error("cannot read", path_));
        }
      if (n == 0)
        break;
      done += size_t(n);
    }
  return done;
}

Bytes read_file(std::string const &path)
{
  Input_file f(path);
  // One byte more than the size: a file that grew is read to its end.
  Bytes data(size_t(f.size()) + 1);
  size_t n = 0;
  for (size_t got; (got = f.read(data.data() + n, data.size() - n)) > 0;)
    {
      n += got;
      if (n == data.size())
        data.resize(data.size() * 2);
    }
  data.resize(n);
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

Output_file::Output_file(std::string const &path) : path_(path)
{
  std::string tmpl = dir_name(path) + "/." + base_name(path) + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  fd_ = guard_.create(name); // an interrupt removes the temporary file
  if (fd_ < 0)
    throw Tool_error(sys_error("cannot create a temporary file next to it", path));
  tmp_ = name.data();
}

Output_file::~Output_file()
{
  if (fd_ >= 0)
    {
      ::close(fd_);
      ::unlink(tmp_.c_str());
    }
}

void Output_file::fail(char const *what)
{
  std::string msg = sys_error(what, tmp_);
  ::close(fd_);
  fd_ = -1;
  ::unlink(tmp_.c_str());
  throw Tool_error(msg);
}

void Output_file::write_at(uint64_t pos, uint8_t const *data, size_t len)
{
  size_t done = 0;
  while (done < len)
    {
      ssize_t n = ::pwrite(fd_, data + done, len - done, off_t(pos + done));
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          // Only the thread that commits may close: leave the file to it.
          throw Tool_error(sys_error("cannot write", tmp_));
        }
      done += size_t(n);
    }
}

void Output_file::commit()
{
  // mkstemp makes the file private; give it the usual mode.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0)
    fail("cannot set the mode of");
  if (::fsync(fd_) != 0)
    fail("cannot flush");
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0)
    {
      std::string msg = sys_error("cannot write", tmp_);
      ::unlink(tmp_.c_str());
      throw Tool_error(msg);
    }
  if (::rename(tmp_.c_str(), path_.c_str()) != 0)
    {
      std::string msg = sys_error("cannot rename the temporary file to", path_);
      ::unlink(tmp_.c_str());
      throw Tool_error(msg);
    }
}

void write_file_atomic(std::string const &path, Bytes const &data)
{
  Output_file out(path);
  out.write_at(0, data.data(), data.size());
  out.commit();
}

} // namespace Image_tool
