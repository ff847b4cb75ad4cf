// Builds small boot images in simulated RAM for the tests, laid out as the
// image tool lays them out: the loader's "own code and data" with the
// Image_info block, then the module area (image-wide attribute block,
// module header, records, strings) and one 4 KiB-aligned block per module.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace Ks {

// One attribute entry with the given length-field sizes (2^k, 2^v bytes).
std::string attr_entry(std::string const &key, std::string const &value, unsigned k = 0,
                       unsigned v = 0);

struct Fixture_module
{
  uint64_t kind = 0;
  std::string name;
  std::string cmdline;
  std::string data; // the module's bytes; its size is the record's size
  // Entries of the module's own attribute block ("ATTR" and the end byte
  // are added); no block at all when has_attrs is false.
  bool has_attrs = false;
  std::string attrs;
  // Where the data lies instead of the module area (0: in the area).
  uint64_t at = 0;
  bool no_cmdline = false; // record's command-line offset 0
  // The data digest string of the record ("": a placeholder of 32 digits
  // that is no module's digest); no_digest: the record's offset is 0.
  std::string digest;
  bool no_digest = false;
  // Stored compressed: the record's compressed-form digest (another than
  // that of zero bytes) and decompressed size; data is then the stored
  // stream.
  std::string compressed_digest;
  uint32_t unpacked_size = 0;
};

class Boot_image_fixture
{
public:
  uint64_t base = 0x3a000000;
  std::string loader_cmdline = "kernstart -modaddr 0x1100000";
  std::vector<Fixture_module> modules;

  // Adds a module and returns it for further settings.
  Fixture_module &add(uint64_t kind, std::string const &name, std::string const &cmdline,
                      std::string const &data);

  // Writes the image into simulated RAM (which it adds under the image) with
  // the Image_info block as the image tool fills it (base field 0) and sets
  // the loader image. Call inside a machine set up by Ks::run.
  void place();

  // Addresses of the placed image.
  uint64_t info = 0;        // Image_info block
  uint64_t own_end = 0;     // one past the loader's own code and data
  uint64_t area = 0;        // module area
  uint64_t header = 0;      // Mod_header
  uint64_t strings_end = 0; // one past the last string's NUL
  uint64_t image_end = 0;
  std::vector<uint64_t> record;
  std::vector<uint64_t> data_at;
};

} // namespace Ks
