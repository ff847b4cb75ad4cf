#include "module_copy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "md5.h"
#include "pe_image.h"
#include "tool_error.h"

namespace Image_tool {

Mapped_input::Mapped_input(int fd, uint64_t size, std::string const &path) : size_(size)
{
  void *p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED)
    throw Tool_error(path + ": cannot map: " + std::strerror(errno));
  data_ = static_cast<uint8_t const *>(p);
  ::madvise(p, size, MADV_SEQUENTIAL);
}

Mapped_input::~Mapped_input() { ::munmap(const_cast<uint8_t *>(data_), size_); }

void Mapped_input::release(uint64_t pos, uint64_t len) const
{
  // Whole pages only: the rest is released with the next slice.
  uint64_t const page = uint64_t(::sysconf(_SC_PAGESIZE));
  uint64_t const begin = pos & ~(page - 1), end = (pos + len) & ~(page - 1);
  if (end > begin)
    ::madvise(const_cast<uint8_t *>(data_) + begin, end - begin, MADV_DONTNEED);
}

namespace {

// MD5 takes the data in slices small enough to stay in the cache for the
// word sum.
constexpr uint64_t SLICE = uint64_t(1) << 20;

} // namespace

bool digest_file(int fd, uint64_t size, bool sum_words, uint64_t pos, std::string const &path,
                 Module_digest &out)
{
  // Read, not mapped: every slice mapped and released again costs the
  // threads of one process page-table work and TLB flushes of each other,
  // whose system time grew with the load to several seconds per GiB.
  thread_local std::vector<uint8_t> buffer(SLICE);
  Md5 md5;
  uint64_t sum = 0;
  for (uint64_t done = 0; done < size;)
    {
      size_t const n = size_t(std::min(SLICE, size - done));
      ssize_t got = ::pread(fd, buffer.data(), n, off_t(done));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        throw Tool_error(path + ": cannot read: " + std::strerror(errno));
      if (got == 0)
        return false;
      md5.update(buffer.data(), size_t(got));
      if (sum_words)
        sum += pe_word_sum(buffer.data(), size_t(got), pos + done);
      done += uint64_t(got);
    }
  out.md5 = md5.hex();
  out.word_sum = sum;
  return true;
}

namespace {

// A plain copy from the mapping: written straight from the page cache's
// pages, without a buffer of its own. Stops where the input file ended.
uint64_t plain_copy(Mapped_input const &in, int out_fd, uint64_t out_pos, uint64_t size,
                    std::string const &out_path)
{
  uint64_t done = 0;
  while (done < size)
    {
      size_t n = size_t(std::min(size - done, SLICE * 16));
      ssize_t w = ::pwrite(out_fd, in.data() + done, n, off_t(out_pos + done));
      if (w < 0 && errno == EINTR)
        continue;
      // The pages of a file that shrank under the mapping cannot be read.
      if (w < 0 && errno == EFAULT)
        return done;
      if (w < 0)
        throw Tool_error(out_path + ": cannot write: " + std::strerror(errno));
      in.release(done, uint64_t(w));
      done += uint64_t(w);
    }
  return done;
}

// What copy_file_range answers where it cannot copy between the two files
// (other file systems, a kernel without it, a file system that refuses).
bool cannot_copy_here(int err)
{
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF
         || err == EPERM;
}

// After this much, the output's pages start going to the disk, so that the
// fsync of the commit finds little left to write.
constexpr uint64_t WRITEBACK_STEP = uint64_t(64) << 20;

} // namespace

Writeback::Writeback(int fd) : fd_(fd)
{
  try
    {
      thread_ = std::thread([this] { run(); });
    }
  catch (std::system_error const &)
    {
      // Without the thread, add starts the writes itself.
    }
}

Writeback::~Writeback()
{
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable())
    thread_.join();
}

void Writeback::add(uint64_t pos, uint64_t len)
{
  if (!thread_.joinable())
    {
      ::sync_file_range(fd_, off_t(pos), off_t(len), SYNC_FILE_RANGE_WRITE);
      return;
    }
  {
    std::lock_guard<std::mutex> g(lock_);
    ranges_.emplace_back(pos, len);
  }
  wake_.notify_one();
}

void Writeback::run()
{
  std::unique_lock<std::mutex> g(lock_);
  for (;;)
    {
      wake_.wait(g, [this] { return stop_ || !ranges_.empty(); });
      if (stop_)
        return;
      auto const r = ranges_.front();
      ranges_.pop_front();
      g.unlock();
      ::sync_file_range(fd_, off_t(r.first), off_t(r.second), SYNC_FILE_RANGE_WRITE);
      g.lock();
    }
}

uint64_t copy_module(int in_fd, Mapped_input const &in, int out_fd, uint64_t out_pos, uint64_t size,
                     std::string const &in_path, std::string const &out_path, Writeback &writeback)
{
  uint64_t done = 0, written_back = 0;
  while (done < size)
    {
      loff_t from = loff_t(done), to = loff_t(out_pos + done);
      // The pieces end on the output's WRITEBACK_STEP boundaries: its page
      // cache takes large pages only at positions aligned to their size,
      // and a copy keeps the distance between a module's place in its file
      // and in the output, so at a position that is merely page-aligned
      // every piece is split into small pages (a copy about 1.5 times as
      // long). After a first piece up to a boundary the rest is aligned.
      size_t n = size_t(std::min(size - done, WRITEBACK_STEP - (out_pos + done) % WRITEBACK_STEP));
      ssize_t got = ::copy_file_range(in_fd, &from, out_fd, &to, n, 0);
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0 && done == 0 && cannot_copy_here(errno))
        return plain_copy(in, out_fd, out_pos, size, out_path);
      if (got < 0 && errno == EIO)
        throw Tool_error(in_path + ": cannot read: " + std::strerror(errno));
      if (got < 0)
        throw Tool_error(out_path + ": cannot write: " + std::strerror(errno));
      if (got == 0)
        return done;
      done += uint64_t(got);
      if (done - written_back >= WRITEBACK_STEP || done == size)
        {
          writeback.add(out_pos + written_back, done - written_back);
          written_back = done;
        }
    }
  return done;
}

} // namespace Image_tool
