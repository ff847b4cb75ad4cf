/*
 * Reads the section layout of a PE32+ image, or treats a file without an MZ header as one flat
 * section, and then translates between file positions and image addresses. The constructor does
 * all the parsing and throws on a bad header; the translations rely on the sections it gathered.
 * The two free functions compute the PE checksum in two steps, a word sum that can be taken piece
 * by piece and its folding with the file size.
 */
#include "pe_image.h"

#include "bytes.h"
#include "tool_error.h"

namespace Image_tool {

using namespace Pe;

Pe_image::Pe_image(Bytes const &bytes, std::string const &what) : bytes_(bytes)
{
  auto fail
      = [&](std::string const &msg) { throw Tool_error(what + ": not a PE32+ image: " + msg); };
  uint64_t size = bytes.size();
  // A raw binary becomes a single section at address 0 and file position 0, so both translations
  // return the position they are given. A file of fewer than two bytes goes on to the MZ error
  // instead.
  if (size >= 2 && (bytes[0] != 'M' || bytes[1] != 'Z'))
    {
      // Section sizes are 32-bit fields; a larger file would be cut by the casts below.
      if (size > 0xffffffffu)
        throw Tool_error(what + ": raw binary larger than 4 GiB");
      raw_ = true;
      section_alignment_ = 4096;
      file_alignment_ = 8;
      sections_.push_back(Pe_section{ ".raw", 0, uint32_t(size), 0, uint32_t(size), 0, 0 });
      return;
    }
  if (size < DOS_HEADER_SIZE || bytes[0] != 'M' || bytes[1] != 'Z')
    fail("no MZ header");
  uint64_t pe = get_le32(&bytes[DOS_PE_OFFSET]);
  if (pe > size || size - pe < OPTIONAL_HEADER || bytes[pe] != 'P' || bytes[pe + 1] != 'E'
      || bytes[pe + 2] || bytes[pe + 3])
    fail("no PE signature");
  unsigned nsect = get_le16(&bytes[pe + FILE_SECTIONS]);
  unsigned opt_size = get_le16(&bytes[pe + FILE_OPTIONAL_SIZE]);
  opt_ = pe + OPTIONAL_HEADER;
  if (opt_size < OPT_MIN_SIZE || size - opt_ < opt_size)
    fail("optional header truncated");
  if (get_le16(&bytes[opt_]) != PE32_PLUS_MAGIC)
    fail("optional header is not PE32+");
  section_alignment_ = get_le32(&bytes[opt_ + OPT_SECTION_ALIGNMENT]);
  file_alignment_ = get_le32(&bytes[opt_ + OPT_FILE_ALIGNMENT]);
  // x & (x - 1) is 0 for a power of two: 0x1000 & 0xfff is 0, but 0x1800 & 0x17ff is 0x1000. Zero
  // would pass that test too, so it is refused on its own.
  if (section_alignment_ == 0 || (section_alignment_ & (section_alignment_ - 1))
      || file_alignment_ == 0 || (file_alignment_ & (file_alignment_ - 1)))
    fail("section or file alignment is not a power of two");
  uint64_t sh = opt_ + opt_size;
  if (nsect == 0 || (size - sh) / SECTION_SIZE < nsect)
    fail("section table missing or truncated");
  for (unsigned i = 0; i < nsect; ++i)
    {
      uint8_t const *h = &bytes[sh + SECTION_SIZE * i];
      Pe_section s;
      s.header_pos = sh + SECTION_SIZE * i;
      size_t n = 0;
      while (n < SEC_NAME_SIZE && h[SEC_NAME + n])
        ++n;
      s.name.assign(reinterpret_cast<char const *>(h + SEC_NAME), n);
      s.virtual_size = get_le32(h + SEC_VIRTUAL_SIZE);
      s.rva = get_le32(h + SEC_VIRTUAL_ADDRESS);
      s.raw_size = get_le32(h + SEC_RAW_SIZE);
      s.raw_pos = get_le32(h + SEC_RAW_POINTER);
      s.characteristics = get_le32(h + SEC_CHARACTERISTICS);
      sections_.push_back(s);
      // The section is added first because the comparison reads sections_[last_]. On equal
      // addresses the later header wins.
      if (s.rva >= sections_[last_].rva)
        last_ = i;
    }
  Pe_section const &last = sections_[last_];
  // No section's file data may end after that of the section with the highest address: if another
  // ends at 0x5000 and this one at 0x4800, the image is refused.
  for (auto const &s : sections_)
    if (&s != &last && uint64_t(s.raw_pos) + s.raw_size > last.raw_pos + uint64_t(last.raw_size))
      fail("the section with the highest address does not end the file");
}

// The whole range must lie in one section's file data. With a section at rva 0x1000 and raw
// position 0x400, rva 0x1010 gives 0x410. Addresses past the raw size have no bytes in the file
// and give -1.
int64_t Pe_image::file_pos(uint64_t rva, uint64_t len) const
{
  for (auto const &s : sections_)
    if (rva >= s.rva && rva - s.rva <= s.raw_size && s.raw_size - (rva - s.rva) >= len)
      {
        uint64_t pos = s.raw_pos + (rva - s.rva);
        // A header may claim more raw data than the file has, so the range is checked against the
        // file as well.
        if (pos <= bytes_.size() && bytes_.size() - pos >= len)
          return int64_t(pos);
      }
  return -1;
}

int64_t Pe_image::image_pos(uint64_t pos, uint64_t len) const
{
  // A position right at a section's end does not belong to it, even for len 0, whereas file_pos
  // accepts an empty range there.
  for (auto const &s : sections_)
    if (pos >= s.raw_pos && pos - s.raw_pos < s.raw_size && s.raw_size - (pos - s.raw_pos) >= len)
      return int64_t(s.rva + (pos - s.raw_pos));
  return -1;
}

// Sums little-endian 16-bit words aligned to file positions, so the sums of adjoining pieces add
// up. Bytes 01 02 03 at position 0 give 0x201 + 0x03 = 0x204; split after the first byte they give
// 0x01 and 0x203, the same total.
uint64_t pe_word_sum(uint8_t const *data, size_t len, uint64_t pos)
{
  uint64_t sum = 0;
  size_t i = 0;
  // At an odd position the first byte is the high half of a word that began in the piece before.
  if (len && pos % 2)
    sum += uint64_t(data[i++]) << 8;
  for (; i + 1 < len; i += 2)
    sum += data[i] | uint32_t(data[i + 1]) << 8;
  if (i < len)
    sum += data[i];
  return sum;
}

uint32_t pe_checksum_of_sum(uint64_t sum, uint64_t file_size)
{
  // Adding with the carry folded back in after each word leaves 0 only for
  // a sum of 0, else the sum's remainder by 0xffff in [1, 0xffff].
  uint64_t folded = sum ? (sum - 1) % 0xffff + 1 : 0;
  // For a sum of 0x1fffe, folded is 0xffff, where a plain remainder would give 0. The file size is
  // added after the folding and is not folded itself.
  return uint32_t(folded + file_size);
}

} // namespace Image_tool
