/*
 * Checks boot image files and places them in the simulated machine's RAM. read_boot_image opens a
 * file and passes its bytes to check_boot_image; place_image_at then picks the PE loader, the
 * plain loader or an empty image. The PE paths share pe_layout, whose result load_pe_image relies
 * on for its bounds. Each way of placing an image ends by telling the simulator where the loader
 * lies and where its Image_info block is.
 */
#include "boot_image_file.h"

#include <string.h>

#include <algorithm>

#include "boot_image_format.h"
#include "bytes.h"
#include "format/pe_format.h"
#include "phys.h"
#include "sim_loader_image.h"
#include "sim_machine.h"

using namespace Boot_image;

namespace {

// The mask needs PAGE to be a power of two; an exact multiple stays as it is.
uint64_t page_round(uint64_t v) { return (v + PAGE - 1) & ~(PAGE - 1); }

// The first copy of the Image_info magic: the loader's own static block.
uint64_t info_offset(Sim::Image_bytes const &f)
{
  // Offset 0 is a valid hit, so a missing block is reported as all ones.
  void const *hit = memmem(f.data(), f.size(), INFO_MAGIC, sizeof(INFO_MAGIC));
  return hit ? uint64_t(static_cast<uint8_t const *>(hit) - f.data()) : ~uint64_t(0);
}

// Points the loader image at an image placed at base whose Image_info
// block is at offset off.
void set_loader(Sim::Image_bytes const &f, uint64_t base, uint64_t off)
{
  uint8_t const *info = f.data() + off;
  // Taking INFO_BASE away turns the recorded end address into an offset, which holds at whatever
  // base the image is placed.
  uint64_t const own_end = get_le64(info + INFO_OWN_END) - get_le64(info + INFO_BASE);
  Sim::set_loader_image(base, base, base + own_end, base + off);
}

} // namespace

char const *Sim::read_boot_image(char const *path, Image_file *file)
{
  switch (file->open(path, MAX_IMAGE_SIZE))
    {
    case Image_file::Cannot_open:
      return "cannot open the image file";
    case Image_file::Not_regular:
      return "not a regular file";
    case Image_file::Cannot_read:
      return "cannot read the image file";
    case Image_file::Too_large:
      return "the image file is larger than 1 GiB, the most the simulator takes";
    case Image_file::Opened:
      break;
    }
  return check_boot_image(file->bytes());
}

char const *Sim::check_boot_image(Image_bytes const &image)
{
  if (image.empty())
    return "the image file is empty";
  uint64_t const off = info_offset(image);
  if (off == ~uint64_t(0))
    return "no Image_info block in the image (not a boot image)";
  if (off + INFO_SIZE > image.size())
    return "the image ends inside its Image_info block";
  uint8_t const *info = image.data() + off;
  // The header position is used only when the block is marked filled. The difference is unsigned,
  // so a position below INFO_BASE becomes huge and fails the first test; testing that first also
  // keeps the subtraction after it from wrapping.
  if (get_le32(info + INFO_FILLED))
    {
      uint64_t const header = get_le64(info + INFO_HEADER_POS) - get_le64(info + INFO_BASE);
      if (header >= image.size() || image.size() - header < HEADER_SIZE)
        return "the image file is truncated: it ends before its module area does";
    }
  // A boot image ends with its module area's last section.
  std::string why;
  // Only truncation counts here. Other PE errors, such as a different machine type, pass this
  // check and are reported by place_image_at.
  Pe_layout const pe = pe_layout(image, &why);
  if (pe.is_pe && pe.truncated)
    return "the image file is truncated: it ends before its module area does";
  return nullptr;
}

// The layout is returned on failure too, filled only as far as the parsing got, so success shows
// as an empty *why. truncated is set just where the section table or a section's data overruns the
// file.
Sim::Pe_layout Sim::pe_layout(Sim::Image_bytes const &f, std::string *why)
{
  Pe_layout l{};
  l.is_pe = f.size() >= 2 && f[0] == 'M' && f[1] == 'Z';
  if (!l.is_pe)
    {
      *why = "no MZ header";
      return l;
    }
  if (f.size() < Pe::DOS_HEADER_SIZE)
    {
      *why = "the file ends inside its MZ header";
      return l;
    }
  uint64_t const pe = get_le32(&f[Pe::DOS_PE_OFFSET]);
  uint64_t const opt = pe + Pe::OPTIONAL_HEADER;
  // pe comes from a 32-bit field, so these 64-bit sums cannot wrap. SizeOfHeaders is the furthest
  // optional header field read, so this bound covers the other fixed fields below.
  if (opt + Pe::OPT_SIZE_OF_HEADERS + 4 > f.size() || memcmp(&f[pe], "PE\0\0", 4) != 0)
    {
      *why = "no PE signature where the MZ header points";
      return l;
    }
  if (get_le16(&f[pe + Pe::FILE_MACHINE]) != Pe::MACHINE_ARM64
      || get_le16(&f[opt]) != Pe::PE32_PLUS_MAGIC)
    {
      *why = "not a PE32+ image for AArch64";
      return l;
    }
  l.size_of_image = page_round(get_le32(&f[opt + Pe::OPT_SIZE_OF_IMAGE]));
  l.size_of_headers = get_le32(&f[opt + Pe::OPT_SIZE_OF_HEADERS]);
  l.entry = get_le32(&f[opt + Pe::OPT_ENTRY]);
  // The section table starts where the optional header ends, and the file header gives that
  // length.
  uint64_t const table = opt + get_le16(&f[pe + Pe::FILE_OPTIONAL_SIZE]);
  unsigned const count = get_le16(&f[pe + Pe::FILE_SECTIONS]);
  if (table + uint64_t(count) * Pe::SECTION_SIZE > f.size())
    {
      *why = "the section table runs past the end of the file";
      l.truncated = true;
      return l;
    }
  // Both limits matter to load_pe_image, which copies this many bytes from the file into the
  // image.
  if (l.size_of_headers > f.size() || l.size_of_headers > l.size_of_image)
    {
      *why = "SizeOfHeaders is larger than the file or the image";
      return l;
    }
  for (unsigned i = 0; i < count; ++i)
    {
      uint8_t const *s = &f[table + i * Pe::SECTION_SIZE];
      Pe_layout::Section const sec
          = { get_le32(s + Pe::SEC_VIRTUAL_ADDRESS), get_le32(s + Pe::SEC_VIRTUAL_SIZE),
              get_le32(s + Pe::SEC_RAW_POINTER), get_le32(s + Pe::SEC_RAW_SIZE) };
      // Only the smaller size is loaded: raw 0x600 with virtual 0x520 places 0x520 bytes, so file
      // padding beyond that may be missing without an error. Raw 0x200 with virtual 0x1000 places
      // 0x200 and leaves the rest zero.
      uint64_t const in_memory = sec.raw_size < sec.virtual_size ? sec.raw_size : sec.virtual_size;
      if (sec.rva + sec.virtual_size > l.size_of_image)
        {
          *why = "section " + std::to_string(i) + " lies outside SizeOfImage";
          return l;
        }
      if (sec.raw_pointer + in_memory > f.size())
        {
          *why = "section " + std::to_string(i) + " runs past the end of the file";
          l.truncated = true;
          return l;
        }
      l.sections.push_back(sec);
    }
  if (l.entry >= l.size_of_image)
    {
      *why = "the entry point lies outside the image";
      return l;
    }
  why->clear();
  return l;
}

void Sim::load_plain_image(Image_bytes const &f, uint64_t base)
{
  if (f.fd < 0 || !map_file_into_ram(base, page_round(f.size()), f.fd, 0))
    memcpy(phys_map(base, f.size()), f.data(), f.size());
  // set_loader reads the block at this offset, so the image must contain one, as check_boot_image
  // establishes.
  set_loader(f, base, info_offset(f));
}

// Needs a layout that pe_layout accepted for these same bytes; the copies below make no range
// checks of their own.
void Sim::load_pe_image(Image_bytes const &f, Pe_layout const &pe, uint64_t base)
{
  uint8_t *const m = phys_ptr<uint8_t>(base, pe.size_of_image);
  // Zeroed without touching a page: what the sections do not cover stays
  // untouched host memory.
  if (base % PAGE == 0)
    zero_ram(base, pe.size_of_image);
  else
    memset(m, 0, pe.size_of_image);
  memcpy(m, f.data(), pe.size_of_headers);
  uint64_t covered = pe.size_of_headers; // the end of what is placed so far
  for (Pe_layout::Section const &s : pe.sections)
    {
      uint64_t const n = s.raw_size < s.virtual_size ? s.raw_size : s.virtual_size;
      // The file's pages where the section lies, if it begins on a page in
      // both and no other bytes share its pages; the rest of its last page
      // is zeroed (a copy of that page alone).
      uint64_t const pages = page_round(n);
      // A mapping replaces whole pages, so the section must start beyond the last page already
      // filled. With 4 KiB pages and 0x400 bytes of headers, a section at RVA 0x1000 can be
      // mapped, but one at 0x800 has to be copied or the headers would be lost.
      bool const mapped = f.fd >= 0 && n >= PAGE && (base + s.rva) % PAGE == 0
                          && s.raw_pointer % PAGE == 0 && s.rva >= page_round(covered)
                          && map_file_into_ram(base + s.rva, pages, f.fd, s.raw_pointer);
      if (!mapped)
        memcpy(m + s.rva, f.data() + s.raw_pointer, n);
      else if (pages > n && s.raw_pointer + n < f.size())
        memset(m + s.rva + n, 0, pages - n);
      // A mapped section claims its whole last page, a copied one just its bytes. The maximum
      // keeps covered from falling when sections are not in address order.
      covered = std::max(covered, mapped ? s.rva + pages : s.rva + n);
    }
  // The loader's own block, where the loaded image has it.
  Image_bytes const loaded(m, pe.size_of_image);
  // Searched again in the loaded memory, because a section's RVA can differ from its position in
  // the file.
  uint64_t const off = info_offset(loaded);
  if (off == ~uint64_t(0) || off + INFO_SIZE > loaded.size())
    Sim::set_loader_image(base, base, base, base);
  else
    set_loader(loaded, base, off);
  Sim::set_loader_image_limit(base + pe.size_of_image);
}

void Sim::place_empty_boot_image(uint64_t base)
{
  // Image_info, then the module header, then the (empty) command line.
  constexpr uint64_t header = 0x100;
  uint8_t *p = phys_ptr<uint8_t>(base, PAGE);
  memset(p, 0, PAGE);
  memcpy(p, INFO_MAGIC, sizeof(INFO_MAGIC));
  put_le32(p + INFO_FILLED, 1);
  // INFO_BASE stays zero from the memset, so these positions are plain offsets and subtracting the
  // base leaves them at 0x100.
  put_le64(p + INFO_OWN_END, header);
  put_le64(p + INFO_MOD_AREA, header);
  put_le64(p + INFO_HEADER_POS, header);
  put_le64(p + INFO_ATTR_POS, header);
  memcpy(p + header, HEADER_MAGIC, 32);
  // Offsets in the module header count from the header itself, which is how image_loader_cmdline
  // reads them.
  put_le64(p + header + HDR_CMDLINE, HEADER_SIZE);
  put_le64(p + header + HDR_RECORDS, HEADER_SIZE);
  set_loader_image(base, base, base + header, base);
  set_loader_image_limit(base + PAGE);
}

std::string Sim::image_loader_cmdline(Sim::Image_bytes const &f)
{
  uint64_t const off = info_offset(f);
  if (off == ~uint64_t(0) || off + INFO_SIZE > f.size() || !get_le32(&f[off + INFO_FILLED]))
    return "";
  uint64_t const header = get_le64(&f[off + INFO_HEADER_POS]) - get_le64(&f[off + INFO_BASE]);
  if (header >= f.size() || f.size() - header < HEADER_SIZE)
    return "";
  uint64_t const at = get_le64(&f[header + HDR_CMDLINE]);
  if (at >= f.size() - header)
    return "";
  char const *s = reinterpret_cast<char const *>(&f[header + at]);
  // The length limit stops at the end of the file, so a command line without a closing NUL yields
  // the bytes that are there.
  return std::string(s, strnlen(s, f.size() - header - at));
}

char const *Sim::place_image_at(Image_bytes const *image, uint64_t base, std::string *why)
{
  Pe_layout const pe = image ? pe_layout(*image, why) : Pe_layout{};
  // A plain image also leaves text in *why ("no MZ header"), which is no error, so callers must go
  // by the returned pointer. That pointer refers into *why and lasts only while the string is
  // unchanged.
  if (pe.is_pe && !why->empty())
    {
      *why = "the image cannot be loaded as a UEFI image: " + *why;
      return why->c_str();
    }
  uint64_t const size = page_round(pe.is_pe ? pe.size_of_image : image ? image->size() : PAGE);
  // The RAM has to exist before the loaders below write to it; a range that is already RAM is not
  // added twice.
  if (!is_ram(base, size))
    add_ram(base, size);
  if (!image)
    place_empty_boot_image(base);
  else if (pe.is_pe)
    load_pe_image(*image, pe, base);
  else
    load_plain_image(*image, base);
  return nullptr;
}
