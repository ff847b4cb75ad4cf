// Reading files of the host: a file opened once and read from front to
// back, and a whole file read into memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/io_error.h"

namespace Host_io {

class Input_file
{
public:
  // Which files open takes.
  enum Kinds
  {
    Regular_only,
    // Also pipes and sockets (such as a shell's <(...)), but no folder or
    // character device: one of those could be read for ever.
    No_dir_or_char,
    Any,
  };

  Input_file() = default;
  ~Input_file() { close(); }
  Input_file(Input_file &&other) noexcept;
  Input_file &operator=(Input_file &&other) noexcept;
  Input_file(Input_file const &) = delete;
  Input_file &operator=(Input_file const &) = delete;

  // Open (the file cannot be opened), Not_regular (of a kind refused; the
  // message says "not a regular file").
  Io_error open(std::string const &path, Kinds kinds = Regular_only);
  void close();

  std::string const &path() const { return path_; }
  // The size found when opened; 0 for what is no regular file.
  uint64_t size() const { return size_; }
  // For readers that hand the file to the system (mmap, copy_file_range).
  int fd() const { return fd_; }

  // Reads up to len bytes from where the last read ended into buf; *got is
  // 0 at the end of the file. Read on failure.
  Io_error read(uint8_t *buf, size_t len, size_t *got);

private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Appends the file's bytes to *data. Reading stops once more than max bytes
// came: Too_large (what came stays in *data).
Io_error read_file(std::string const &path, std::vector<uint8_t> *data, uint64_t max = UINT64_MAX,
                   Input_file::Kinds kinds = Input_file::Regular_only);
// The same for a file already open, from where its last read ended.
Io_error read_rest(Input_file &f, std::vector<uint8_t> *data, uint64_t max = UINT64_MAX);

} // namespace Host_io
