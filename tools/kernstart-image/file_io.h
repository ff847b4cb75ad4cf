// File reads and all-or-nothing writes: an output file either appears
// complete or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interrupt_cleanup.h"

namespace Image_tool {

using Bytes = std::vector<uint8_t>;

// A regular file opened for reading, its size as found when opened.
class Input_file
{
public:
  // Throws Tool_error naming the file when it cannot be opened or is not a
  // regular file.
  explicit Input_file(std::string const &path);
  ~Input_file();
  Input_file(Input_file &&other) noexcept;
  Input_file(Input_file const &) = delete;
  Input_file &operator=(Input_file const &) = delete;
  Input_file &operator=(Input_file &&) = delete;

  std::string const &path() const { return path_; }
  uint64_t size() const { return size_; }
  int fd() const { return fd_; }

  // Reads up to len bytes from where the last read ended; 0 at the end of
  // the file. Throws Tool_error naming the file.
  size_t read(uint8_t *buf, size_t len);

private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Throws Tool_error naming the file when it cannot be read.
Bytes read_file(std::string const &path);

// A file written in pieces at any positions, from several threads if need
// be, to a temporary file in the folder of its target; commit renames it
// over the target. Without a commit nothing is left behind.
class Output_file
{
public:
  explicit Output_file(std::string const &path);
  ~Output_file();
  Output_file(Output_file const &) = delete;
  Output_file &operator=(Output_file const &) = delete;

  void write_at(uint64_t pos, uint8_t const *data, size_t len);
  // The temporary file, for writers that hand their bytes to the system.
  int fd() const { return fd_; }
  // Where the file is written until commit.
  std::string const &temp_path() const { return tmp_; }
  // Gives the file the usual mode, waits until it is on the disk and
  // renames it over the target.
  void commit();

private:
  [[noreturn]] void fail(char const *what);

  Temp_file_guard guard_;
  std::string path_, tmp_;
  int fd_ = -1;
};

// Writes data through an Output_file.
void write_file_atomic(std::string const &path, Bytes const &data);

std::string dir_name(std::string const &path);
std::string base_name(std::string const &path);

} // namespace Image_tool
