#include "module_area_check.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "boot_image_format.h"
#include "bytes.h"
#include "hex_text.h"

namespace Image_tool {

using namespace Boot_image;

namespace {

std::string module_text(Module_view const &m)
{
  return "module " + std::to_string(m.index) + " \"" + m.name + "\"";
}

// The module information's span, grown part by part as the loader covers
// it; remembers which part reaches farthest.
struct Span
{
  uint64_t begin = UINT64_MAX, end = 0;
  std::string last;

  void cover(uint64_t b, uint64_t e, std::string const &part)
  {
    if (b == e)
      return;
    begin = std::min(begin, b);
    if (e > end)
      {
        end = e;
        last = part;
      }
  }
};

// The ends of attribute blocks. The entries from a byte on always end at
// the same place, so each entry's end is worked out once however many
// blocks run through it: the cost stays that of the bytes walked.
class Attribute_block_ends
{
public:
  explicit Attribute_block_ends(Bytes const &b) : b_(b) {}

  // One past the block at file position pos (its end byte included), or
  // 0 when it runs past the file.
  uint64_t end_of(uint64_t pos)
  {
    std::vector<uint64_t> walked;
    uint64_t p = pos + 4, end = 0;
    for (;;)
      {
        auto known = ends_.find(p);
        if (known != ends_.end())
          {
            end = known->second;
            break;
          }
        walked.push_back(p);
        uint64_t const next = next_entry(p);
        if (next == p + 1 || next == 0)
          {
            end = next;
            break;
          }
        p = next;
      }
    for (uint64_t w : walked)
      ends_[w] = end;
    return end;
  }

private:
  // Behind the entry at p; p + 1 behind the end byte; 0 past the file.
  uint64_t next_entry(uint64_t p) const
  {
    uint64_t const size = b_.size();
    if (p >= size)
      return 0;
    uint8_t const h = b_[p++];
    if (!(h & 0x80))
      return p;
    unsigned const kb = 1u << (h & 3), vb = 1u << ((h >> 2) & 3);
    if (size - p < kb + vb)
      return 0;
    uint64_t const klen = get_le(&b_[p], kb), vlen = get_le(&b_[p + kb], vb);
    p += kb + vb;
    if (klen > size - p || vlen > size - p - klen)
      return 0;
    return p + klen + vlen;
  }

  Bytes const &b_;
  std::unordered_map<uint64_t, uint64_t> ends_;
};

// One past the NUL that ends the string at image position rva, or 0 when
// there is none in its section.
uint64_t string_end(Bytes const &b, Pe_image const &pe, uint64_t rva)
{
  for (auto const &s : pe.sections())
    if (rva >= s.rva && rva - s.rva < s.raw_size)
      {
        uint64_t const pos = s.raw_pos + (rva - s.rva);
        uint64_t const end = std::min<uint64_t>(b.size(), uint64_t(s.raw_pos) + s.raw_size);
        if (pos >= end)
          return 0;
        void const *nul = std::memchr(&b[pos], 0, end - pos);
        return nul ? rva + uint64_t(static_cast<uint8_t const *>(nul) - &b[pos]) + 1 : 0;
      }
  return 0;
}

Span module_information(Bytes const &image, Pe_image const &pe, Image_view const &v)
{
  Span span;
  span.cover(v.header_pos, v.header_pos + HEADER_SIZE, "the module header");
  if (!v.modules.empty())
    span.cover(v.modules.front().record, v.modules.back().record + RECORD_SIZE,
               "the module records");

  // A string ends at the first NUL behind its start, so the string that
  // starts last ends last: only its end is looked for.
  int64_t const h = pe.file_pos(v.header_pos, HEADER_SIZE);
  if (h < 0)
    return span; // reading the image reports it
  uint64_t last_string = v.header_pos + get_le64(&image[uint64_t(h) + HDR_CMDLINE]);
  std::string last_string_part = "the loader command line";
  span.cover(last_string, last_string + 1, last_string_part);
  std::vector<std::pair<uint64_t, Module_view const *>> attr_blocks;
  for (auto const &m : v.modules)
    {
      int64_t const rec = pe.file_pos(m.record, RECORD_SIZE);
      if (rec < 0)
        continue;
      uint8_t const *r = &image[uint64_t(rec)];
      for (unsigned field : { REC_NAME, REC_CMDLINE, REC_MD5_COMPRESSED, REC_MD5_DATA })
        if (uint64_t const off = get_le64(r + field))
          {
            uint64_t const at = m.record + off;
            span.cover(at, at + 1, module_text(m) + "'s strings");
            if (at > last_string)
              {
                last_string = at;
                last_string_part = module_text(m) + "'s strings";
              }
          }
      // An offset of 0 points at the record's own magic: no "ATTR" there,
      // but the loader looks at its four bytes all the same.
      uint64_t const attrs = m.record + get_le64(r + REC_ATTRS);
      span.cover(attrs, attrs + 4, "the attribute block of " + module_text(m));
      attr_blocks.emplace_back(attrs, &m);
    }
  if (uint64_t const e = string_end(image, pe, last_string))
    span.cover(last_string, e, last_string_part);

  Attribute_block_ends ends(image);
  for (auto const &[at, m] : attr_blocks)
    {
      int64_t const pos = pe.file_pos(at, 4);
      if (pos < 0 || std::memcmp(&image[uint64_t(pos)], ATTR_MAGIC, 4) != 0)
        continue;
      if (uint64_t const end = ends.end_of(uint64_t(pos)))
        span.cover(at, at + (end - uint64_t(pos)), "the attribute block of " + module_text(*m));
    }
  return span;
}

} // namespace

Module_area_report check_module_area(Bytes const &image, Pe_image const &pe, Image_view const &v,
                                     std::string const &what)
{
  Module_area_report r;
  auto problem = [&](std::string const &msg) { r.problems.push_back(what + ": " + msg); };
  Span const info = module_information(image, pe, v);
  r.info_begin = info.begin;
  r.info_end = info.end;
  r.info_last = info.last;

  // Where the loader's module area ends: the loaded image's end, or the
  // end the tool recorded when that is lower.
  uint64_t end = UINT64_MAX;
  std::string end_text;
  if (!pe.raw())
    {
      end = get_le32(&image[pe.size_of_image_pos()]);
      end_text = "the image's end, SizeOfImage " + hex(end);
    }
  if (v.image_end && v.image_end < end)
    {
      end = v.image_end;
      end_text = "the end that Image_info records at 0x48, " + hex(end);
    }
  if (pe.raw() && v.image_end > image.size())
    problem("the module area's end " + hex(v.image_end)
            + " that Image_info records at 0x48 lies behind the end of the image ("
            + hex(image.size())
            + "): the loader would take memory behind the loaded image for module information");

  uint64_t const area = v.mod_area;
  if (area >> 63)
    problem("the module area starts at " + hex(area)
            + " (Image_info 0x40), below the image (the loader adds the image's base to it): "
              "the loader would check the module information against an area that takes in "
              "memory before the image and the loader's own code and data");
  else if (area < v.own_end)
    problem("the module area starts at " + hex(area)
            + " (Image_info 0x40), inside the loader's own part 0x0-" + hex(v.own_end - 1)
            + ": the loader would check the module information against an area that takes in "
              "its own code and data");

  // What the loader reads there: the module information and each module's
  // data.
  struct Part
  {
    uint64_t begin, end;
    std::string what;
  };
  std::vector<Part> parts = { { info.begin, info.end, "the module information" } };
  for (auto const &m : v.modules)
    if (m.size)
      parts.push_back({ m.offset, m.offset + m.size, module_text(m) + "'s data" });
  for (auto const &p : parts)
    {
      if (!(area >> 63) && p.begin < area)
        problem(p.what + " at " + hex(p.begin) + " lies before the module area's start " + hex(area)
                + " (Image_info 0x40): the boot would stop with \"... lies outside "
                  "the module area ...\"");
      else if (p.end > end)
        problem(p.what + " " + hex(p.begin) + "-" + hex(p.end - 1)
                + " reaches behind the module area's end, " + end_text
                + ": the boot would stop with \"... lies outside the module area ...\"");
    }
  for (auto const &m : v.modules)
    if (m.offset % PAGE)
      problem(module_text(m) + "'s data at " + hex(m.offset)
              + " does not start on a 4 KiB boundary: the boot would stop with \"Module "
              + std::to_string(m.index) + " '" + m.name
              + "': data at ... does not start on a 4 KiB "
                "boundary\"");
  return r;
}

} // namespace Image_tool
