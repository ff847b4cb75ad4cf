#include "image_builder.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "boot_image_format.h"
#include "bytes.h"
#include "md5.h"
#include "pe_image.h"
#include "tool_error.h"

namespace Image_tool {

using namespace Boot_image;

namespace {

constexpr uint32_t SCN_CNT_INITIALIZED_DATA = 0x40;

uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

std::string hex(uint64_t v)
{
  char buf[32];
  std::snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Positions of magic occurrences in [from, to).
std::vector<uint64_t> find_magic(Bytes const &b, uint64_t from, uint64_t to)
{
  std::vector<uint64_t> found;
  to = std::min<uint64_t>(to, b.size());
  for (uint64_t p = from; p + INFO_SIZE <= to; ++p)
    if (std::memcmp(&b[p], INFO_MAGIC, sizeof(INFO_MAGIC)) == 0)
      found.push_back(p);
  return found;
}

// An ELF RELA record of the kinds a linked AArch64 shared object carries:
// ABS64 or one of the dynamic types (COPY .. IRELATIVE, 1024 .. 1032, among
// them RELATIVE with no symbol).
bool is_relocation(uint8_t const *r, uint64_t image_end)
{
  uint64_t offset = get_le64(r), info = get_le64(r + 8);
  uint32_t type = uint32_t(info), sym = uint32_t(info >> 32);
  bool known = type == 257 || (type >= 1024 && type <= 1032);
  return known && sym < 0x10000 && (type != 1027 || sym == 0) && offset < image_end;
}

// Without the ELF file: the loader's relocation records (24-byte ELF RELA
// entries) end its initialised data, followed by zero padding; the own code
// and data end where they begin. Without recognisable records, the end of
// the section's raw data.
uint64_t own_end_from_image(Bytes const &file, Pe_image const &pe, uint64_t floor_rva)
{
  Pe_section const &last = pe.last_section();
  // The file may end before the section does (objcopy stops at the last
  // byte of content): the rest reads as zeros.
  Bytes b = file;
  b.resize(std::max<uint64_t>(b.size(), uint64_t(last.raw_pos) + last.raw_size), 0);
  uint64_t image_end = uint64_t(last.rva) + std::max(last.virtual_size, last.raw_size);
  uint64_t begin = last.raw_pos;
  uint64_t end = std::min<uint64_t>(b.size(), uint64_t(last.raw_pos) + last.raw_size);
  uint64_t nz = end;
  while (nz > begin && b[nz - 1] == 0)
    --nz;
  auto rva = [&](uint64_t pos) { return last.rva + (pos - last.raw_pos); };
  for (uint64_t r = align_up(nz, 8); r <= nz + 16 && r <= end; r += 8)
    {
      uint64_t s = r;
      while (s >= begin + 24 && rva(s - 24) >= floor_rva && is_relocation(&b[s - 24], image_end))
        s -= 24;
      if (s != r)
        return rva(s);
    }
  return rva(end);
}

struct Strings
{
  uint64_t cmdline, name, md5_comp, md5_data;
};

} // namespace

std::vector<Module_input> load_modules(Manifest const &manifest)
{
  if (manifest.modules.empty())
    throw Tool_error("no modules given");
  if (manifest.modules.size() > MAX_MODULES)
    throw Tool_error(std::to_string(manifest.modules.size())
                     + " modules given; the loader packs at most " + std::to_string(MAX_MODULES));
  std::vector<Module_input> out;
  for (auto const &entry : manifest.modules)
    {
      Module_input m;
      m.entry = entry;
      try
        {
          m.data = read_file(entry.file);
        }
      catch (Tool_error const &e)
        {
          throw Tool_error(entry.origin + ": " + e.what());
        }
      if (m.data.empty())
        throw Tool_error(entry.origin + ": " + entry.file
                         + ": module file is empty (the loader refuses empty modules)");
      if (m.data.size() > 0xffffffffu)
        throw Tool_error(entry.origin + ": " + entry.file + ": module larger than 4 GiB");
      out.push_back(std::move(m));
    }
  return out;
}

std::string format_utc(int64_t when)
{
  time_t t = time_t(when);
  struct tm tm;
  if (!gmtime_r(&t, &tm))
    throw Tool_error("time " + std::to_string(when) + " out of range");
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Attributes image_attributes(int64_t when, std::string const &host, std::string const &user,
                            std::string const &name)
{
  std::string date = format_utc(when);
  return {
    { "q7i:PT", "rpi" },
    { "q7i:creation-date", date },
    { "q7i:creation-host", host },
    { "q7i:creation-name", name },
    { "q7i:creation-user", user },
    { "q7i:loadaddr", "" },
    { "q7i:modification-date", date },
    { "q7i:modification-host", host },
    { "q7i:modification-name", name },
    { "q7i:modification-user", user },
    { "q7i:rambase", "0x0" },
    { "q7i:uefi", "y" },
  };
}

uint64_t find_image_info(Bytes const &image, std::string const &what)
{
  Pe_image pe(image, what);
  // The block is writable data: look in the last section first, so that a
  // copy of the magic among constants cannot be taken for it.
  Pe_section const &last = pe.last_section();
  std::vector<uint64_t> found
      = find_magic(image, last.raw_pos, uint64_t(last.raw_pos) + last.raw_size);
  if (found.empty())
    found = find_magic(image, 0, image.size());
  if (found.empty())
    throw Tool_error(what + ": no Image_info block (magic \"" + std::string(INFO_MAGIC)
                     + "\"): not a kernstart loader image");
  if (found.size() > 1)
    throw Tool_error(what + ": more than one Image_info block");
  return found[0];
}

Bytes build_image(Build_input const &in)
{
  Bytes const &loader = in.loader;
  Pe_image pe(loader, in.loader_what);
  uint64_t info = find_image_info(loader, in.loader_what);
  if (get_le32(&loader[info + INFO_FILLED]) || get_le64(&loader[info + INFO_OWN_END])
      || get_le64(&loader[info + INFO_MOD_AREA]) || get_le64(&loader[info + INFO_HEADER_POS]))
    throw Tool_error(in.loader_what
                     + ": Image_info already filled in: this is a boot image, not the loader as "
                       "linked");
  if (in.modules.empty() || in.modules.size() > MAX_MODULES)
    throw Tool_error("the number of modules must be between 1 and " + std::to_string(MAX_MODULES));

  Pe_section const &last = pe.last_section();
  if (loader.size() < last.raw_pos)
    throw Tool_error(in.loader_what + ": file ends before its last section");
  // Image positions of the last section's current end and of Image_info.
  uint64_t end_rva
      = std::max({ uint64_t(last.rva) + last.virtual_size, uint64_t(last.rva) + last.raw_size,
                   uint64_t(last.rva) + (loader.size() - last.raw_pos) });
  uint64_t info_rva = 0;
  bool info_found = false;
  for (auto const &s : pe.sections())
    if (info >= s.raw_pos && info + INFO_SIZE <= uint64_t(s.raw_pos) + s.raw_size)
      {
        info_rva = s.rva + (info - s.raw_pos);
        info_found = true;
      }
  if (!info_found)
    throw Tool_error(in.loader_what + ": Image_info outside the image's sections");

  uint64_t area = align_up(end_rva, PAGE);
  uint64_t own_end
      = in.has_own_end ? in.own_end : own_end_from_image(loader, pe, info_rva + INFO_SIZE);
  if (own_end < info_rva + INFO_SIZE || own_end > area)
    throw Tool_error(in.own_end_what + ": " + OWN_END_SYMBOL + " " + hex(own_end)
                     + " lies outside the loader image " + in.loader_what
                     + " (does the ELF file belong to it?)");

  // The module area, assembled at image positions from `area` on.
  Bytes out_area;
  uint64_t data_bytes = 0;
  for (auto const &m : in.modules)
    data_bytes += align_up(m.data.size(), PAGE);
  out_area.reserve(data_bytes + 16 * PAGE);
  auto put = [&](Bytes const &b) { out_area.insert(out_area.end(), b.begin(), b.end()); };
  auto put_str = [&](std::string const &s) {
    uint64_t pos = area + out_area.size();
    out_area.insert(out_area.end(), s.begin(), s.end());
    out_area.push_back(0);
    return pos;
  };
  auto pad_to
      = [&](uint64_t align) { out_area.resize(align_up(area + out_area.size(), align) - area); };

  put(encode_attribute_block(in.image_attrs));
  pad_to(8);
  uint64_t header = area + out_area.size();
  uint64_t records = header + HEADER_SIZE;
  unsigned n = unsigned(in.modules.size());
  out_area.resize(records + uint64_t(RECORD_SIZE) * n - area);

  uint64_t loader_cmdline = put_str(in.loader_cmdline);
  std::vector<Strings> strings;
  for (auto const &m : in.modules)
    {
      Strings s;
      s.name = put_str(m.entry.name);
      s.cmdline = put_str(m.entry.cmdline);
      s.md5_comp = put_str(MD5_EMPTY);
      s.md5_data = put_str(md5_hex(m.data.data(), m.data.size()));
      strings.push_back(s);
    }
  std::vector<uint64_t> attr_blocks;
  for (auto const &m : in.modules)
    {
      attr_blocks.push_back(m.entry.attrs.empty() ? 0 : area + out_area.size());
      if (!m.entry.attrs.empty())
        put(encode_attribute_block(m.entry.attrs));
    }
  std::vector<uint64_t> data_pos;
  for (auto const &m : in.modules)
    {
      pad_to(PAGE);
      data_pos.push_back(area + out_area.size());
      put(m.data);
    }

  // Header and records.
  uint8_t *h = &out_area[header - area];
  std::memcpy(h, HEADER_MAGIC, 32);
  put_le32(h + HDR_COUNT, n);
  put_le32(h + HDR_ZERO, 0);
  put_le64(h + HDR_CMDLINE, loader_cmdline - header);
  put_le64(h + HDR_RECORDS, records - header);
  for (unsigned i = 0; i < n; ++i)
    {
      uint64_t rec = records + uint64_t(RECORD_SIZE) * i;
      uint8_t *r = &out_area[rec - area];
      std::memcpy(r, RECORD_MAGIC, 32);
      put_le64(r + REC_FLAGS, in.modules[i].entry.kind & KIND_MASK);
      put_le64(r + REC_DATA, data_pos[i] - rec);
      put_le32(r + REC_SIZE, uint32_t(in.modules[i].data.size()));
      put_le32(r + REC_UNCOMP_SIZE, uint32_t(in.modules[i].data.size()));
      put_le64(r + REC_NAME, strings[i].name - rec);
      put_le64(r + REC_CMDLINE, strings[i].cmdline - rec);
      put_le64(r + REC_MD5_COMPRESSED, strings[i].md5_comp - rec);
      put_le64(r + REC_MD5_DATA, strings[i].md5_data - rec);
      put_le64(r + REC_ATTRS, attr_blocks[i] ? attr_blocks[i] - rec : 0);
    }

  // The image: the loader, zeros up to the module area, the area, padding
  // to the file alignment.
  uint64_t area_pos = last.raw_pos + (area - last.rva);
  Bytes out;
  out.reserve(area_pos + out_area.size() + pe.file_alignment());
  out = loader;
  out.resize(area_pos, 0);
  out.insert(out.end(), out_area.begin(), out_area.end());
  uint64_t raw_size = align_up(out.size() - last.raw_pos, pe.file_alignment());
  out.resize(last.raw_pos + raw_size, 0);
  uint64_t virtual_size = std::max<uint64_t>(raw_size, last.virtual_size);
  uint64_t image_size
      = std::max<uint64_t>(align_up(last.rva + virtual_size, pe.section_alignment()),
                           get_le32(&loader[pe.size_of_image_pos()]));
  if (image_size > 0xffffffffu)
    throw Tool_error("the boot image would exceed 4 GiB");

  uint8_t *ii = &out[info];
  put_le32(ii + INFO_FILLED, 1);
  put_le64(ii + INFO_BASE, 0);
  put_le64(ii + INFO_OWN_END, own_end);
  put_le64(ii + INFO_MOD_AREA, area);
  put_le64(ii + INFO_ADDR48, 0);
  put_le64(ii + INFO_HEADER_POS, header);
  put_le64(ii + INFO_ATTR_POS, area);

  if (pe.raw())
    return out;
  put_le32(&out[last.header_pos + 8], uint32_t(virtual_size));
  put_le32(&out[last.header_pos + 16], uint32_t(raw_size));
  put_le32(&out[pe.size_of_image_pos()], uint32_t(image_size));
  if (last.characteristics & SCN_CNT_INITIALIZED_DATA)
    {
      uint64_t init = get_le32(&out[pe.size_of_init_data_pos()]) + raw_size - last.raw_size;
      put_le32(&out[pe.size_of_init_data_pos()], uint32_t(init));
    }
  if (get_le32(&out[pe.checksum_pos()]))
    put_le32(&out[pe.checksum_pos()], pe_checksum(out, pe.checksum_pos()));
  return out;
}

} // namespace Image_tool
