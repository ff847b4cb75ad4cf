#include "module_infos.h"

#include "ARCH-arm64/platform.h"
#include "boot_image_format.h"
#include "bytes.h"
#include "console.h"
#include "kassert.h"
#include "loader_image.h"
#include "module_area.h"
#include "phys.h"

using namespace Boot_image;

namespace {
// The highest end of an image, counted from its base: a UEFI image's size
// field has 32 bits, and the image tool builds no larger plain image.
constexpr uint64_t MAX_IMAGE_END = 0xffffffff;
} // namespace

uint64_t mod_header;
uint64_t mod_info_begin;
uint64_t mod_info_end;

uint64_t phys_strlen(uint64_t addr)
{
  uint64_t n = 0;
  while (*phys_ptr<char const>(addr + n))
    ++n;
  return n;
}

uint32_t mod_record_count() { return get_le32(phys_map(mod_header + HDR_COUNT, 4)); }

uint64_t mod_record(uint32_t index)
{
  return mod_header + get_le64(phys_map(mod_header + HDR_RECORDS, 8))
         + uint64_t(RECORD_SIZE) * index;
}

uint64_t mod_record_ref(uint64_t record, unsigned field)
{
  uint64_t off = get_le64(phys_map(record + field, 8));
  return off ? record + off : 0;
}

char const *loader_cmdline()
{
  uint64_t s = mod_header + get_le64(phys_map(mod_header + HDR_CMDLINE, 8));
  return phys_ptr<char const>(s, phys_strlen(s) + 1);
}

namespace {
// The module information's span grows over every part the loader reads.
void cover(Area_span const &part)
{
  if (part.begin == part.end)
    return;
  if (part.begin < mod_info_begin)
    mod_info_begin = part.begin;
  if (part.end > mod_info_end)
    mod_info_end = part.end;
}

[[noreturn]] void outside(char const *what, uint64_t at)
{
  panic("Boot image: %s at %lx lies outside the module area [%lx-%lx)", what, (unsigned long)at,
        (unsigned long)mod_area_begin, (unsigned long)mod_area_end);
}

[[noreturn]] void module_outside(uint32_t index, char const *name, char const *what, uint64_t at)
{
  panic("Module %u '%s': %s at %lx lies outside the module area [%lx-%lx)", unsigned(index), name,
        what, (unsigned long)at, (unsigned long)mod_area_begin, (unsigned long)mod_area_end);
}

// A string of record i that the loader reads (0: the record has none).
void cover_string(uint32_t index, char const *name, char const *what, uint64_t at)
{
  if (!at)
    return;
  Area_span const s = area_string(at);
  if (s.begin == s.end)
    module_outside(index, name, what, at);
  cover(s);
}

// Checks record i's references against the module area and covers what
// it refers to; data must start on a page, as the image tool lays it out,
// since packing pads every module up to its next page.
void check_record(uint32_t index)
{
  uint64_t const r = mod_record(index);
  uint64_t const name_at = mod_record_ref(r, REC_NAME);
  char const *name = "[Unknown]";
  if (name_at)
    {
      Area_span const s = area_string(name_at);
      if (s.begin == s.end)
        panic("Module %u: name at %lx lies outside the module area [%lx-%lx)", unsigned(index),
              (unsigned long)name_at, (unsigned long)mod_area_begin, (unsigned long)mod_area_end);
      cover(s);
      name = phys_ptr<char const>(name_at, s.end - s.begin);
    }
  cover_string(index, name, "command line", mod_record_ref(r, REC_CMDLINE));
  cover_string(index, name, "digest", mod_record_ref(r, REC_MD5_COMPRESSED));
  cover_string(index, name, "digest", mod_record_ref(r, REC_MD5_DATA));

  // An offset of 0 points at the record's own magic, so no "ATTR" there.
  uint64_t const attrs = r + get_le64(phys_map(r + REC_ATTRS, 8));
  if (!in_module_area(attrs, 4))
    module_outside(index, name, "attribute block", attrs);
  cover(Area_span{ attrs, attrs + 4 });
  cover(area_attribute_block(attrs, index, name));

  uint64_t const data = r + get_le64(phys_map(r + REC_DATA, 8));
  if (!in_module_area(data, get_le32(phys_map(r + REC_SIZE, 4))))
    module_outside(index, name, "data", data);
  if (data & (PAGE - 1))
    panic("Module %u '%s': data at %lx does not start on a 4 KiB boundary", unsigned(index), name,
          (unsigned long)data);
}

// Moves the block's addresses from the base they were filled in for to the
// base the image runs at. Running it again at the same base changes nothing.
void relocate_image_info(uint8_t *info)
{
  uint64_t const base = loader_image_base();
  uint64_t const delta = base - get_le64(info + INFO_BASE);
  put_le64(info + INFO_BASE, base);
  put_le64(info + INFO_OWN_END, get_le64(info + INFO_OWN_END) + delta);
  put_le64(info + INFO_MOD_AREA, get_le64(info + INFO_MOD_AREA) + delta);
  if (uint64_t a = get_le64(info + INFO_IMAGE_END))
    put_le64(info + INFO_IMAGE_END, a + delta);
}
} // namespace

void init_modules_infos()
{
  uint8_t *info = phys_ptr<uint8_t>(image_info_address(), INFO_SIZE);
  relocate_image_info(info);
  if (get_le32(info + INFO_FILLED) == 0 || get_le64(info + INFO_OWN_END) == 0
      || get_le64(info + INFO_MOD_AREA) == 0 || get_le64(info + INFO_HEADER_POS) == 0)
    panic("kernstart ELF file post-processing did not run");

  // Without a platform start-up only reports that; addresses stay as they are.
  uint64_t const header_at = loader_image_base() + get_le64(info + INFO_HEADER_POS);
  mod_header = plat ? plat->loader_to_phys(header_at) : header_at;
  kassert((reinterpret_cast<unsigned long>(mod_header) & 7ul) == 0);

  // The module area: from its start to the end of the loaded image. It lies
  // behind the loader's own code and data; anywhere below, the offsets of
  // the module information would reach memory that is no part of the image.
  uint64_t const area_at = get_le64(info + INFO_MOD_AREA);
  if (area_at < loader_image_end())
    panic("Boot image: the module area at %lx begins below the end of the loader's own code "
          "and data at %lx",
          (unsigned long)area_at, (unsigned long)loader_image_end());
  // The end the image tool recorded (plain images) or the loaded image's
  // end (UEFI images), whichever is lower.
  uint64_t limit = loader_image_limit();
  uint64_t const recorded = get_le64(info + INFO_IMAGE_END);
  if (limit == ALL_ONES)
    {
      // A plain image has no header that tells where it ends: only the
      // recorded end bounds its area, and no image is 4 GiB or larger.
      uint64_t const base = loader_image_base();
      if (!recorded)
        panic("Boot image: the image records no end of its module area");
      if (recorded - base > MAX_IMAGE_END)
        panic("Boot image: the module area's recorded end %lx does not lie within 4 GiB above "
              "the image base %lx",
              (unsigned long)recorded, (unsigned long)base);
    }
  if (recorded)
    limit = recorded < limit ? recorded : limit;
  mod_area_begin = plat ? plat->loader_to_phys(area_at) : area_at;
  mod_area_end = limit == ALL_ONES || !plat ? limit : plat->loader_to_phys(limit);

  if (!in_module_area(mod_header, HEADER_SIZE))
    outside("module header", mod_header);
  mod_info_begin = mod_header;
  mod_info_end = mod_header + HEADER_SIZE;

  uint32_t const n = mod_record_count();
  uint64_t const records = mod_record(0);
  if (!in_module_area(records, 0) || n > (mod_area_end - records) / RECORD_SIZE)
    outside("module records", records);
  cover(Area_span{ records, records + uint64_t(RECORD_SIZE) * n });

  uint64_t const cmdline = mod_header + get_le64(phys_map(mod_header + HDR_CMDLINE, 8));
  Area_span const c = area_string(cmdline);
  if (c.begin == c.end)
    outside("loader command line", cmdline);
  cover(c);

  for (uint32_t i = 0; i < n; ++i)
    check_record(i);
}
