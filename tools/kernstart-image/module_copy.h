// How a module's bytes reach the boot image: its digest is taken from the
// input file where it lies (read slice by slice), and the system
// copies the bytes from the input into the output itself (copy_file_range),
// or, where the file systems cannot, a plain copy from the mapping does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Image_tool {

// An input file mapped read-only, for the plain copy.
class Mapped_input
{
public:
  // Throws Tool_error naming path when the file cannot be mapped.
  Mapped_input(int fd, uint64_t size, std::string const &path);
  ~Mapped_input();
  Mapped_input(Mapped_input const &) = delete;
  Mapped_input &operator=(Mapped_input const &) = delete;

  uint8_t const *data() const { return data_; }
  uint64_t size() const { return size_; }
  // Drops the mapping's pages of [pos, pos + len) once read: they stay in
  // the page cache, but the tool's memory does not grow with the module.
  void release(uint64_t pos, uint64_t len) const;

private:
  uint8_t const *data_ = nullptr;
  uint64_t size_;
};

struct Module_digest
{
  std::string md5;       // 32 lowercase hex digits
  uint64_t word_sum = 0; // of the PE checksum, for data at file position pos
};

// The MD5 (and, with sum_words, the PE checksum's word sum as if the data
// lay at file position pos) of the first size bytes of the file fd. False
// when the file ended before them; throws Tool_error naming path when it
// cannot be read.
bool digest_file(int fd, uint64_t size, bool sum_words, uint64_t pos, std::string const &path,
                 Module_digest &out);

// Starts the disk writes of an output's copied ranges on a thread of its
// own (the kernel does the submitting in the caller), so that the writer
// does not wait for them and the commit's fsync finds little left.
class Writeback
{
public:
  explicit Writeback(int fd);
  // Stops the thread; what it has not started, the fsync writes.
  ~Writeback();
  Writeback(Writeback const &) = delete;
  Writeback &operator=(Writeback const &) = delete;

  void add(uint64_t pos, uint64_t len);

private:
  void run();

  int fd_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::pair<uint64_t, uint64_t>> ranges_;
  bool stop_ = false;
  std::thread thread_;
};

// Copies size bytes from the start of in_fd to out_fd at out_pos; the
// mapping of the same file serves the plain copy. Returns the bytes copied:
// fewer when the input ended early. Throws Tool_error naming in_path or
// out_path. The copied pieces go to writeback as they are done.
uint64_t copy_module(int in_fd, Mapped_input const &in, int out_fd, uint64_t out_pos, uint64_t size,
                     std::string const &in_path, std::string const &out_path, Writeback &writeback);

} // namespace Image_tool
