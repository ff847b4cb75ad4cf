// Reads back what a boot image carries, checking every reference against
// the file so that a damaged image gives a message, not a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "attribute_codec.h"
#include "file_io.h"
#include "pe_signature.h"

namespace Image_tool {

struct Module_view
{
  unsigned index = 0;
  uint64_t record = 0; // image position of the record
  uint64_t flags = 0;
  unsigned kind = 0;
  std::string name;
  std::string cmdline;
  uint64_t offset = 0;      // image position of the data
  uint64_t file_offset = 0; // its position in the file
  uint32_t size = 0;
  uint32_t uncompressed_size = 0;
  std::string md5_compressed;
  std::string md5_data;
  std::string md5_actual; // of the data as found (decompressed, if compressed)
  bool md5_ok = false;    // both digests match, and a compressed form unpacks
  // Stored compressed: its record refers to a compressed-form digest that
  // is not that of zero bytes. The data digest then describes the
  // decompressed data.
  bool compressed = false;
  std::string md5_compressed_actual; // of the stored bytes
  std::string unpack_error;          // why the stored bytes do not unpack, if so
  bool has_attrs = false;
  Attributes attrs;
};

struct Image_view
{
  bool raw = false;      // a raw binary (the plain start), no PE headers
  uint64_t info_pos = 0; // image position of Image_info
  uint32_t value20 = 0, filled = 0;
  uint64_t value28 = 0, base = 0, own_end = 0, mod_area = 0, image_end = 0, header_pos = 0,
           attr_pos = 0;
  Attributes image_attrs;
  std::string loader_cmdline;
  uint64_t modinfo_end = 0; // one past the highest-ending string of the module information
  std::vector<Module_view> modules;
  std::vector<Pe_signer> signers; // the Secure Boot signatures, in table order
};

// Throws Tool_error naming what if the image is not a filled-in boot image
// or a reference leaves the file.
Image_view read_image(Bytes const &image, std::string const &what);

} // namespace Image_tool
