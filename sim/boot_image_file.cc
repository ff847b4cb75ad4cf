#include "boot_image_file.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "boot_image_format.h"
#include "bytes.h"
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

void map_image(uint64_t bytes)
{
  uint64_t const size = page_round(bytes ? bytes : 1);
  if (!Sim::is_ram(Sim::BOOT_IMAGE_BASE, size))
    Sim::add_ram(Sim::BOOT_IMAGE_BASE, size);
}

} // namespace

bool Sim::place_boot_image(char const *path, char const **why)
{
  FILE *f = fopen(path, "rb");
  if (!f)
    {
      *why = "cannot open the image file";
      return false;
    }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
    data.insert(data.end(), buf, buf + n);
  bool const read_error = ferror(f);
  fclose(f);
  if (read_error)
    {
      *why = "cannot read the image file";
      return false;
    }

  uint64_t const pe_size = pe_image_size(data);
  uint64_t const loaded = pe_size > data.size() ? pe_size : data.size();
  map_image(loaded);
  if (!data.empty())
    memcpy(phys_map(BOOT_IMAGE_BASE, data.size()), data.data(), data.size());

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

  // The loader's own code and data: from the base up to the end that the
  // image tool recorded, relative to the base it filled the block for.
  uint8_t const *info = data.data() + off;
  uint64_t const own_end = get_le64(info + INFO_OWN_END) - get_le64(info + INFO_BASE);
  set_loader_image(BOOT_IMAGE_BASE, BOOT_IMAGE_BASE, BOOT_IMAGE_BASE + own_end,
                   BOOT_IMAGE_BASE + off);
  set_loader_image_limit(BOOT_IMAGE_BASE + loaded);
  return true;
}

void Sim::place_empty_boot_image()
{
  // Image_info, then the module header, then the (empty) command line.
  constexpr uint64_t header = 0x100;
  map_image(PAGE);
  uint8_t *p = phys_ptr<uint8_t>(BOOT_IMAGE_BASE, PAGE);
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
  set_loader_image(BOOT_IMAGE_BASE, BOOT_IMAGE_BASE, BOOT_IMAGE_BASE + header, BOOT_IMAGE_BASE);
  set_loader_image_limit(BOOT_IMAGE_BASE + PAGE);
}
