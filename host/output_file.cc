/*
 * Writes a file under a temporary name and renames it over the target at commit. open creates the
 * temporary file under the guard, write_at fills it, and a failure in reopen or commit goes
 * through fail, which removes it. fd_ below 0 means nothing is open, so discard does nothing after
 * a commit.
 */
#include "host/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "host/temp_name.h"

namespace Host_io {

Io_error Output_file::open(std::string const &path, mode_t mode)
{
  discard();
  path_ = path;
  mode_ = mode;
  remove_stale_temporaries(path);
  std::string const tmpl = temp_template(path);
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  fd_ = guard_.create(name); // a signal removes the temporary file
  if (fd_ < 0)
    return io_error(Io_error::Create, path + ": cannot create a temporary file next to it", errno);
  tmp_ = name.data();
  return {};
}

Io_error Output_file::write_at(uint64_t pos, uint8_t const *data, size_t len)
{
  size_t done = 0;
  while (done < len)
    {
      // pwrite takes its own offset and leaves the shared file position alone, so threads can
      // write separate ranges.
      ssize_t n = pwrite(fd_, data + done, len - done, off_t(pos + done));
      if (n < 0)
        {
          if (errno == EINTR)
            continue;
          return io_error(Io_error::Write, tmp_ + ": cannot write", errno);
        }
      done += size_t(n);
    }
  return {};
}

Io_error Output_file::reopen()
{
  // The old descriptor still refers to the file first created, which the other program may have
  // replaced. The new one is read-only, which is enough for fchmod and fsync.
  int fd = ::open(tmp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return fail(io_error(Io_error::Open, tmp_ + ": cannot open", errno));
  close(fd_);
  fd_ = fd;
  return {};
}

Io_error Output_file::fail(Io_error e)
{
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  // Before the release, so that a signal in between still finds the file guarded.
  unlink(tmp_.c_str());
  guard_.release();
  return e;
}

Io_error Output_file::commit()
{
  if (fd_ < 0)
    return {};
  // mkstemp makes the file private; give it the usual mode.
  mode_t const mask = umask(0);
  // umask can be read only by setting it, so it is put back at once. Mode 0666 with mask 022 gives
  // 0644.
  umask(mask);
  if (fchmod(fd_, mode_ & ~mask) != 0)
    return fail(io_error(Io_error::Mode, tmp_ + ": cannot set the mode of", errno));
  // Before the rename: a crash right after it must not leave an empty
  // target. A file system that cannot sync (EINVAL) has nothing to wait for.
  if (fsync(fd_) != 0 && errno != EINVAL)
    return fail(io_error(Io_error::Sync, tmp_ + ": cannot flush", errno));
  int const fd = fd_;
  // Cleared first, so that fail does not close the descriptor a second time.
  fd_ = -1;
  if (close(fd) != 0)
    return fail(io_error(Io_error::Write, tmp_ + ": cannot write", errno));
  if (rename(tmp_.c_str(), path_.c_str()) != 0)
    return fail(io_error(Io_error::Rename, path_ + ": cannot rename the temporary file to", errno));
  guard_.release();
  return {};
}

void Output_file::discard()
{
  if (fd_ < 0)
    return;
  fail({});
}

Io_error write_file(std::string const &path, void const *data, size_t len, mode_t mode)
{
  Output_file out;
  Io_error e = out.open(path, mode);
  if (!e.failed())
    e = out.write_at(0, static_cast<uint8_t const *>(data), len);
  if (!e.failed())
    e = out.commit();
  return e;
}

} // namespace Host_io
