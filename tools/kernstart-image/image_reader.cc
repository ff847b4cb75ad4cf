#include "image_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

#include "boot_image_format.h"
#include "bytes.h"
#include "image_info_search.h"
#include "md5.h"
#include "module_zstd.h"
#include "pe_image.h"
#include "tool_error.h"

namespace Image_tool {

using namespace Boot_image;

namespace {
// The stored bytes of a compressed module and the data they unpack to,
// each against its digest.
void check_compressed(uint8_t const *data, Module_view &m)
{
  m.md5_compressed_actual = md5_hex(data, m.size);
  if (m.uncompressed_size == 0)
    m.unpack_error = "its record's decompressed size is 0";
  else
    {
      Unpacked_module const u = unpack_module(data, m.size, m.uncompressed_size);
      if (!u.error.empty())
        m.unpack_error = u.error;
      else if (u.size != m.uncompressed_size)
        m.unpack_error = "the stream holds " + std::to_string(u.size) + " bytes, its record says "
                         + std::to_string(m.uncompressed_size);
      else
        m.md5_actual = u.md5;
    }
  m.md5_ok = m.unpack_error.empty() && m.md5_actual == m.md5_data
             && m.md5_compressed_actual == m.md5_compressed;
}
} // namespace

Image_view read_image(Bytes const &image, std::string const &what)
{
  Pe_image pe(image, what);
  uint64_t info = find_built_image_info(image, pe, what);
  auto fail = [&](std::string const &msg) { throw Tool_error(what + ": " + msg); };

  Image_view v;
  v.raw = pe.raw();
  uint8_t const *ii = &image[info];
  if (int64_t rva = pe.image_pos(info, 1); rva >= 0)
    v.info_pos = uint64_t(rva);
  v.value20 = get_le32(ii + INFO_VALUE20);
  v.filled = get_le32(ii + INFO_FILLED);
  v.value28 = get_le64(ii + INFO_VALUE28);
  v.base = get_le64(ii + INFO_BASE);
  v.own_end = get_le64(ii + INFO_OWN_END);
  v.mod_area = get_le64(ii + INFO_MOD_AREA);
  v.image_end = get_le64(ii + INFO_IMAGE_END);
  v.header_pos = get_le64(ii + INFO_HEADER_POS);
  v.attr_pos = get_le64(ii + INFO_ATTR_POS);
  if (!v.filled || !v.own_end || !v.mod_area || !v.header_pos)
    fail("Image_info not filled in: a loader image without modules");

  auto position_text = [](uint64_t rva) {
    char b[24];
    std::snprintf(b, sizeof(b), "%llx", static_cast<unsigned long long>(rva));
    return std::string(b);
  };
  // Image position -> bytes of the file, bounds-checked.
  auto at = [&](uint64_t rva, uint64_t len, char const *what_item) -> uint8_t const * {
    int64_t pos = pe.file_pos(rva, len);
    if (pos < 0)
      fail(std::string(what_item) + " at image position 0x" + position_text(rva)
           + " lies outside the file");
    return &image[uint64_t(pos)];
  };
  // As laid out, the strings, attribute blocks and module data are
  // separate parts of the file; records that share them can refer to far
  // more than it holds, and following them all would cost the square of
  // the image. What they refer to may add up to twice the file's size.
  uint64_t budget = 2 * uint64_t(image.size());
  auto spend = [&](uint64_t bytes, uint64_t rva, char const *what_item) {
    if (bytes > budget)
      fail("the strings, attribute blocks and module data that the records refer to add up to "
           "more than twice the file's "
           + std::to_string(image.size()) + " bytes: records share them (" + what_item
           + " at image position 0x" + position_text(rva) + ")");
    budget -= bytes;
  };
  // Runs of file bytes known to end in a NUL there: first byte -> the NUL.
  // Strings that start inside a run end with it, so no byte is searched
  // twice, however many strings share it.
  std::map<uint64_t, uint64_t> runs;
  auto nul_after = [&](uint64_t pos) -> int64_t {
    auto next = runs.upper_bound(pos);
    if (next != runs.begin() && std::prev(next)->second >= pos)
      return int64_t(std::prev(next)->second);
    uint64_t const limit = next == runs.end() ? image.size() : next->first;
    void const *hit = std::memchr(&image[pos], 0, limit - pos);
    uint64_t nul;
    if (hit)
      nul = uint64_t(static_cast<uint8_t const *>(hit) - image.data());
    else if (next != runs.end())
      {
        nul = next->second;
        runs.erase(next);
      }
    else
      return -1;
    runs[pos] = nul;
    return int64_t(nul);
  };
  auto string_at = [&](uint64_t rva, char const *what_item) {
    uint64_t const pos = uint64_t(at(rva, 1, what_item) - image.data());
    int64_t const nul = nul_after(pos);
    uint64_t const len = nul < 0 ? 0 : uint64_t(nul) - pos;
    // The string and its NUL lie in the bytes of one section.
    if (nul < 0 || pe.file_pos(rva, len + 1) != int64_t(pos))
      fail(std::string(what_item) + " at image position 0x" + position_text(rva)
           + " does not end inside the file");
    spend(len + 1, rva, what_item);
    v.modinfo_end = std::max(v.modinfo_end, rva + len + 1);
    return std::string(reinterpret_cast<char const *>(&image[pos]), len);
  };
  auto attrs_at = [&](uint64_t rva, Attributes &attrs, char const *what_item) {
    int64_t pos = pe.file_pos(rva, 4);
    if (pos < 0)
      return false;
    if (std::memcmp(&image[uint64_t(pos)], ATTR_MAGIC, 4) != 0)
      return false;
    if (!decode_attribute_block(image.data(), image.size(), uint64_t(pos), attrs))
      fail(std::string(what_item) + " runs past the end of the file");
    // The fewest bytes such a block takes: magic, end byte, and per entry
    // a header byte, two length bytes, key and value.
    uint64_t bytes = 5;
    for (auto const &a : attrs)
      bytes += 3 + a.first.size() + a.second.size();
    spend(bytes, rva, what_item);
    return true;
  };

  if (v.attr_pos)
    attrs_at(v.attr_pos, v.image_attrs, "the image attribute block");
  uint8_t const *h = at(v.header_pos, HEADER_SIZE, "the module header");
  if (std::memcmp(h, HEADER_MAGIC, 32) != 0)
    fail("no module header magic at the position Image_info gives");
  uint32_t count = get_le32(h + HDR_COUNT);
  v.loader_cmdline = string_at(v.header_pos + get_le64(h + HDR_CMDLINE), "the loader command line");
  uint64_t records = v.header_pos + get_le64(h + HDR_RECORDS);
  for (uint32_t i = 0; i < count; ++i)
    {
      uint64_t rec = records + uint64_t(RECORD_SIZE) * i;
      uint8_t const *r = at(rec, RECORD_SIZE, "a module record");
      Module_view m;
      m.index = i;
      m.record = rec;
      m.flags = get_le64(r + REC_FLAGS);
      m.kind = unsigned(m.flags & KIND_MASK);
      m.offset = rec + get_le64(r + REC_DATA);
      m.size = get_le32(r + REC_SIZE);
      m.uncompressed_size = get_le32(r + REC_UNCOMP_SIZE);
      // The loader reads a name or command line whose reference is 0 as
      // none: it measures nothing of it and it ends no module information.
      auto optional_string = [&](unsigned field, char const *what_item) {
        uint64_t const off = get_le64(r + field);
        return off ? string_at(rec + off, what_item) : std::string();
      };
      m.name = optional_string(REC_NAME, "a module name");
      m.cmdline = optional_string(REC_CMDLINE, "a module command line");
      m.md5_compressed = string_at(rec + get_le64(r + REC_MD5_COMPRESSED), "a module digest");
      m.md5_data = string_at(rec + get_le64(r + REC_MD5_DATA), "a module digest");
      m.has_attrs = attrs_at(rec + get_le64(r + REC_ATTRS), m.attrs, "a module attribute block");
      uint8_t const *data = at(m.offset, m.size, "module data");
      spend(m.size, m.offset, "module data");
      m.file_offset = uint64_t(data - image.data());
      // As the loader judges it: a reference of 0 names no digest, so the
      // data is stored as is.
      m.compressed = get_le64(r + REC_MD5_COMPRESSED) != 0 && m.md5_compressed != MD5_EMPTY;
      if (m.compressed)
        check_compressed(data, m);
      else
        {
          m.md5_actual = md5_hex(data, m.size);
          m.md5_ok = m.md5_actual == m.md5_data;
        }
      v.modules.push_back(m);
    }
  return v;
}

} // namespace Image_tool
