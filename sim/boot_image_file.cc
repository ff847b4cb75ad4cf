#include "boot_image_file.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "boot_image_format.h"
#include "bytes.h"
#include "host_file.h"
#include "phys.h"
#include "sim_loader_image.h"
#include "sim_machine.h"

using namespace Boot_image;

namespace {

uint64_t page_round(uint64_t v) { return (v + PAGE - 1) & ~(PAGE - 1); }

// The memory size of a PE image (SizeOfImage), or 0 when the bytes are no PE.
uint64_t pe_image_size(std::vector<uint8_t> const &f)
{
  if (f.size() < 0x40 || f[0] != 'M' || f[1] != 'Z')
    return 0;
  uint64_t const pe = get_le32(&f[0x3c]);
  if (pe + 24 + 60 > f.size() || memcmp(&f[pe], "PE\0\0", 4) != 0)
    return 0;
  return get_le32(&f[pe + 24 + 56]);
}

void map_image(uint64_t base, uint64_t bytes)
{
  uint64_t const size = page_round(bytes ? bytes : 1);
  if (!Sim::is_ram(base, size))
    Sim::add_ram(base, size);
}

// Whether the file holds all the section data its PE header declares (a
// boot image ends with its module area's last section).
bool pe_complete(std::vector<uint8_t> const &f)
{
  uint64_t const pe = get_le32(&f[0x3c]);
  uint64_t const sections = get_le16(&f[pe + 6]);
  uint64_t const table = pe + 24 + get_le16(&f[pe + 20]);
  for (uint64_t i = 0; i < sections && table + 40 * (i + 1) <= f.size(); ++i)
    {
      uint8_t const *s = &f[table + 40 * i];
      if (uint64_t(get_le32(s + 20)) + get_le32(s + 16) > f.size())
        return false;
    }
  return true;
}

// Reads the whole file, at most MAX_IMAGE_SIZE bytes; null or why not.
char const *read_file(char const *path, std::vector<uint8_t> *data)
{
  switch (Host_file::read(path, data, Sim::MAX_IMAGE_SIZE, true))
    {
    case Host_file::Cannot_open:
      return "cannot open the image file";
    case Host_file::Not_regular:
      return "not a regular file";
    case Host_file::Cannot_read:
      return "cannot read the image file";
    case Host_file::Too_large:
      return "the image file is larger than 1 GiB";
    case Host_file::Read:
      break;
    }
  if (data->empty())
    return "the image file is empty";
  return nullptr;
}

} // namespace

bool Sim::place_boot_image(char const *path, uint64_t base, bool uefi_allowed, char const **why)
{
  std::vector<uint8_t> data;
  if ((*why = read_file(path, &data)))
    return false;

  uint64_t const pe_size = pe_image_size(data);
  if (pe_size && !uefi_allowed)
    {
      *why = "a UEFI image (PE32+): this board's firmware starts only the plain-start image "
             "(a boot image built from kernstart.bin)";
      return false;
    }

  // The board image's own static block: the first copy of the magic.
  void const *hit = memmem(data.data(), data.size(), INFO_MAGIC, sizeof(INFO_MAGIC));
  if (!hit)
    {
      *why = "no Image_info block in the image (not a boot image)";
      return false;
    }
  uint64_t const off = uint64_t(static_cast<uint8_t const *>(hit) - data.data());
  if (off + INFO_SIZE > data.size())
    {
      *why = "the image ends inside its Image_info block";
      return false;
    }
  uint8_t const *info = data.data() + off;
  if (get_le32(info + INFO_FILLED))
    {
      uint64_t const header = get_le64(info + INFO_HEADER_POS) - get_le64(info + INFO_BASE);
      if ((pe_size && !pe_complete(data)) || header >= data.size()
          || data.size() - header < HEADER_SIZE)
        {
          *why = "the image file is truncated: it ends before its module area does";
          return false;
        }
    }

  uint64_t const loaded = pe_size > data.size() ? pe_size : data.size();
  map_image(base, loaded);
  memcpy(phys_map(base, data.size()), data.data(), data.size());

  // The loader's own code and data: from the base up to the end that the
  // image tool recorded, relative to the base it filled the block for.
  uint64_t const own_end = get_le64(info + INFO_OWN_END) - get_le64(info + INFO_BASE);
  set_loader_image(base, base, base + own_end, base + off);
  set_loader_image_limit(base + loaded);
  return true;
}

void Sim::place_empty_boot_image(uint64_t base)
{
  // Image_info, then the module header, then the (empty) command line.
  constexpr uint64_t header = 0x100;
  map_image(base, PAGE);
  uint8_t *p = phys_ptr<uint8_t>(base, PAGE);
  memset(p, 0, PAGE);
  memcpy(p, INFO_MAGIC, sizeof(INFO_MAGIC));
  put_le32(p + INFO_FILLED, 1);
  put_le64(p + INFO_OWN_END, header);
  put_le64(p + INFO_MOD_AREA, header);
  put_le64(p + INFO_HEADER_POS, header);
  put_le64(p + INFO_ATTR_POS, header);
  memcpy(p + header, HEADER_MAGIC, 32);
  put_le64(p + header + HDR_CMDLINE, HEADER_SIZE);
  put_le64(p + header + HDR_RECORDS, HEADER_SIZE);
  set_loader_image(base, base, base + header, base);
  set_loader_image_limit(base + PAGE);
}
