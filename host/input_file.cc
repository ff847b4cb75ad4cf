/*
 * Reads host files through a descriptor that one Input_file owns. open checks the kind and notes
 * the size, read fills a buffer across short reads, and read_rest grows a vector around read until
 * a short count shows the end; read_file joins the steps.
 */
#include "host/input_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace Host_io {

Input_file::Input_file(Input_file &&other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), size_(other.size_)
{
  // Otherwise both destructors would close the same descriptor.
  other.fd_ = -1;
}

Input_file &Input_file::operator=(Input_file &&other) noexcept
{
  if (this != &other)
    {
      close();
      path_ = std::move(other.path_);
      fd_ = other.fd_;
      size_ = other.size_;
      other.fd_ = -1;
    }
  return *this;
}

void Input_file::close()
{
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

Io_error Input_file::open(std::string const &path, Kinds kinds)
{
  close();
  path_ = path;
  size_ = 0;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0)
    return io_error(Io_error::Open, path + ": cannot open", errno);
  struct stat st;
  // Asked of the descriptor, not the path, so the file checked is the one read. If fstat fails,
  // Regular_only refuses and the other kinds go on.
  bool const known = fstat(fd_, &st) == 0;
  bool refused = false;
  if (kinds == Regular_only)
    refused = !known || !S_ISREG(st.st_mode);
  else if (kinds == No_dir_or_char)
    refused = known && (S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode));
  if (refused)
    {
      close();
      return io_error(Io_error::Not_regular, path + ": not a regular file", 0);
    }
  if (known && S_ISREG(st.st_mode))
    {
      size_ = uint64_t(st.st_size);
      // Read once from front to back: let the kernel read ahead far.
      posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
  return {};
}

Io_error Input_file::read(uint8_t *buf, size_t len, size_t *got)
{
  size_t done = 0;
  while (done < len)
    {
      ssize_t n = ::read(fd_, buf + done, len - done);
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          *got = done;
          return io_error(Io_error::Read, path_ + ": cannot read", errno);
        }
      // End of file. Without an error, *got below len thus means the end, which read_rest relies
      // on.
      if (n == 0)
        break;
      done += size_t(n);
    }
  *got = done;
  return {};
}

Io_error read_file(std::string const &path, std::vector<uint8_t> *data, uint64_t max,
                   Input_file::Kinds kinds)
{
  Input_file f;
  if (Io_error e = f.open(path, kinds); e.failed())
    return e;
  return read_rest(f, data, max);
}

Io_error read_rest(Input_file &f, std::vector<uint8_t> *data, uint64_t max)
{
  std::string const &path = f.path();
  size_t const start = data->size();
  // One byte more than the size: a file that grew is read to its end, and
  // one that is too large is found so.
  uint64_t const limit = max == UINT64_MAX ? max : max + 1;
  // A file of 100000 bytes gets room for 100001 and ends in one pass. With max 10 the limit is 11,
  // and an eleventh byte gives Too_large.
  size_t room = size_t(std::min<uint64_t>(std::max<uint64_t>(f.size() + 1, 65536), limit));
  for (;;)
    {
      size_t const have = data->size() - start;
      data->resize(start + have + room);
      size_t got;
      Io_error e = f.read(data->data() + start + have, room, &got);
      // Cut back to what came before the error check, so that a failure leaves no padding in
      // *data.
      data->resize(start + have + got);
      if (e.failed())
        return e;
      if (data->size() - start > max)
        return io_error(Io_error::Too_large,
                        path + ": larger than " + std::to_string(max) + " bytes", 0);
      if (got < room)
        return {};
      // Doubles what has come, from 65536 to 131072 bytes in all, but not past the limit.
      room = size_t(std::min<uint64_t>(have + got, limit - (have + got)));
      if (room == 0)
        room = 1;
    }
}

} // namespace Host_io
