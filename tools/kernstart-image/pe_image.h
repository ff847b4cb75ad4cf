// Read and update access to the headers of a PE32+ image held in memory:
// the section table, the size fields and the checksum. Image positions are
// RVAs (from the image base); file positions are offsets into the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"
#include "format/pe_format.h"

namespace Image_tool {

struct Pe_section
{
  std::string name;
  uint64_t header_pos; // file offset of the section header
  uint32_t virtual_size;
  uint32_t rva;
  uint32_t raw_size;
  uint32_t raw_pos;
  uint32_t characteristics;
};

class Pe_image
{
public:
  // Throws Tool_error (prefixed with what) unless bytes hold a PE32+ image
  // whose sections lie inside the file's reach. A file without an MZ header
  // is a raw binary (the plain loader, kernstart.bin): one section from
  // file offset 0, its image positions equal to its file offsets.
  Pe_image(Bytes const &bytes, std::string const &what);

  // A raw binary: there are no PE headers to update.
  bool raw() const { return raw_; }

  std::vector<Pe_section> const &sections() const { return sections_; }
  // The section with the highest RVA; it must also be last in the file.
  Pe_section const &last_section() const { return sections_[last_]; }

  uint32_t section_alignment() const { return section_alignment_; }
  uint32_t file_alignment() const { return file_alignment_; }
  uint64_t size_of_image_pos() const { return opt_ + Pe::OPT_SIZE_OF_IMAGE; }
  uint64_t checksum_pos() const { return opt_ + Pe::OPT_CHECKSUM; }
  uint64_t size_of_init_data_pos() const { return opt_ + Pe::OPT_SIZE_OF_INIT_DATA; }

  // File offset of an image position inside a section's raw data, or -1.
  int64_t file_pos(uint64_t rva, uint64_t len) const;
  // The inverse: image position of len bytes at file offset pos inside a
  // section's raw data, or -1.
  int64_t image_pos(uint64_t pos, uint64_t len) const;

private:
  std::vector<Pe_section> sections_;
  size_t last_ = 0;
  uint64_t opt_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t file_alignment_ = 0;
  bool raw_ = false;
  Bytes const &bytes_;
};

// The PE checksum, in pieces: the plain sum of the little-endian 16-bit words
// of len bytes found at file position pos (a byte at an odd position is a
// word's upper half), added up over the whole file, then folded with the
// file's size.
uint64_t pe_word_sum(uint8_t const *data, size_t len, uint64_t pos);
uint32_t pe_checksum_of_sum(uint64_t sum, uint64_t file_size);

} // namespace Image_tool
