// A boot image's bytes as the simulator takes them: an image file mapped
// read-only (Image_file), or bytes a caller holds (the image tool's verify).
// The firmware models map a file's pages where they place the image instead
// of copying them; bytes held elsewhere they copy.
#pragma once

#include <stdint.h>

#include <vector>

#include "host/input_file.h"

namespace Sim {

struct Image_bytes
{
  uint8_t const *bytes = nullptr;
  uint64_t length = 0;
  int fd = -1; // the file whose mapping from offset 0 bytes is, or -1

  Image_bytes() = default;
  Image_bytes(uint8_t const *b, uint64_t n, int file = -1) : bytes(b), length(n), fd(file) {}
  // Bytes held in memory, copied where they are placed.
  Image_bytes(std::vector<uint8_t> const &v) : bytes(v.data()), length(v.size()) {}

  uint8_t const *data() const { return bytes; }
  uint64_t size() const { return length; }
  bool empty() const { return length == 0; }
  uint8_t const &operator[](uint64_t i) const { return bytes[i]; }
};

// An image file, mapped privately and read-only for as long as it lives.
class Image_file
{
public:
  enum Result
  {
    Opened,
    Cannot_open,
    Not_regular, // a directory or a character device
    Cannot_read,
    Too_large,
  };

  Image_file() = default;
  ~Image_file();
  Image_file(Image_file const &) = delete;
  Image_file &operator=(Image_file const &) = delete;

  // Opens path, a file of at most max bytes: a regular file is mapped, a
  // pipe (a shell's <(...)) read whole.
  Result open(char const *path, uint64_t max);
  Image_bytes bytes() const
  {
    return mapped_ ? Image_bytes(mapped_, size_, file_.fd()) : Image_bytes(held_);
  }

private:
  Host_io::Input_file file_;
  uint8_t const *mapped_ = nullptr;
  uint64_t size_ = 0;
  std::vector<uint8_t> held_;
};

} // namespace Sim
