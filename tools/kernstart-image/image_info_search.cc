#include "image_info_search.h"

#include <cstring>
#include <vector>

#include "boot_image_format.h"
#include "bytes.h"
#include "tool_error.h"

namespace Image_tool {

using namespace Boot_image;

namespace {

// File positions of the magic in [from, to), by memmem rather than a
// comparison at every byte: images run to hundreds of MiB.
std::vector<uint64_t> magic_positions(Bytes const &b, uint64_t from, uint64_t to)
{
  std::vector<uint64_t> found;
  to = std::min<uint64_t>(to, b.size());
  while (from + INFO_SIZE <= to)
    {
      void const *hit = ::memmem(&b[from], to - from, INFO_MAGIC, sizeof(INFO_MAGIC));
      if (!hit)
        break;
      uint64_t pos = uint64_t(static_cast<uint8_t const *>(hit) - b.data());
      if (pos + INFO_SIZE > to)
        break;
      found.push_back(pos);
      from = pos + 1;
    }
  return found;
}

} // namespace

std::vector<uint64_t> image_info_blocks(Bytes const &image, Pe_image const &pe,
                                        std::string const &what)
{
  // The block is writable data: the last section, unless only the whole
  // file has it, so that a copy of the magic among constants is not taken.
  Pe_section const &last = pe.last_section();
  std::vector<uint64_t> found
      = magic_positions(image, last.raw_pos, uint64_t(last.raw_pos) + last.raw_size);
  if (found.empty())
    found = magic_positions(image, 0, image.size());
  if (found.empty())
    throw Tool_error(what + ": no Image_info block (magic \"" + std::string(INFO_MAGIC)
                     + "\"): not a kernstart loader image");
  return found;
}

uint64_t find_built_image_info(Bytes const &image, Pe_image const &pe, std::string const &what)
{
  std::vector<uint64_t> const found = image_info_blocks(image, pe, what);
  // The first filled-in block whose module area lies behind it is the
  // loader's; what lies in that area belongs to the modules.
  uint64_t chosen = found[0];
  uint64_t own_end = UINT64_MAX;
  for (uint64_t pos : found)
    {
      int64_t rva = pe.image_pos(pos, 1);
      uint64_t area = get_le64(&image[pos + INFO_MOD_AREA]);
      if (rva >= 0 && get_le32(&image[pos + INFO_FILLED]) && area > uint64_t(rva))
        {
          chosen = pos;
          own_end = area;
          break;
        }
    }
  for (uint64_t pos : found)
    {
      int64_t rva = pe.image_pos(pos, 1);
      if (pos != chosen && (rva < 0 || uint64_t(rva) < own_end))
        throw Tool_error(what + ": more than one Image_info block in the loader's own part");
    }
  return chosen;
}

} // namespace Image_tool
