// Modules stored compressed: compressing one for the boot image (zstd
// frames with the data's size in the frame header and a checksum of the
// data, which the loader's decompression checks) and reading one back.
#pragma once

#include <functional>
#include <string>

#include "file_io.h"

namespace Image_tool {

// The level of "compress=zstd"; "compress=zstd:N" chooses N.
constexpr int ZSTD_DEFAULT_LEVEL = 19;
constexpr int ZSTD_MAX_LEVEL = 19;

// The level a "compress=" value asks for; throws Tool_error for a value
// that is not "zstd" or "zstd:N" with N from 1 to ZSTD_MAX_LEVEL.
int zstd_level(std::string const &value);

struct Compressed_module
{
  Bytes data;           // the compressed form
  std::string data_md5; // of the data as read
};

// Reads the file's size bytes (as found when it was opened) and compresses
// them at the level, on as many threads as the machine has (at most 8; the
// bytes do not depend on the number). Throws Tool_error naming what when the
// file's size changed or the library fails.
Compressed_module compress_module(Input_file &file, int level, std::string const &what);

// What the stored bytes of a compressed module decompress to.
struct Unpacked_module
{
  std::string error; // why they do not, or empty
  uint64_t size = 0;
  std::string md5; // of the data, when there is no error
};

// Decompresses [data, data + size) a piece at a time (the memory used does
// not grow with the module) into at most limit bytes, as the loader would
// into its record's decompressed size: a stream that is no zstd frame, is
// damaged, or declares or holds more than limit bytes gives an error.
// Each piece of the data goes to sink as it comes, if one is given.
Unpacked_module unpack_module(uint8_t const *data, uint64_t size, uint64_t limit,
                              std::function<void(uint8_t const *, size_t)> const &sink = {});

} // namespace Image_tool
