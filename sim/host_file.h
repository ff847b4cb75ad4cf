// Reading a whole file of the host (an image, a device tree, a table or a
// memory map the simulated machine gets); each caller says what is wrong
// in its own words.
#pragma once

#include <stdint.h>

#include <vector>

namespace Host_file {

enum Result
{
  Read,
  Cannot_open,
  Not_regular, // a directory or a character device, where refused
  Cannot_read,
  Too_large,
};

// Appends the file's bytes to *data. Reading stops once more than max bytes
// came (Too_large). With regular_only a directory or a character device is
// refused before reading: one could be read for ever.
Result read(char const *path, std::vector<uint8_t> *data, uint64_t max = UINT64_MAX,
            bool regular_only = false);

} // namespace Host_file
