// The loader image on the board, from its link-time markers.
#include "loader_image.h"

#include "boot_image_format.h"
#include "bytes.h"
#include "format/pe_format.h"
#include "phys.h"

namespace {
// The loader's Image_info block: a static 96-byte object in its initialised
// data. The image tool finds it by its magic and fills it in;
// init_modules_infos relocates it at run time. Only ever accessed byte by
// byte through its physical address (image_info_address()).
struct Image_info
{
  uint8_t bytes[Boot_image::INFO_SIZE];
};

// The magic with its NUL, the rest zero: non-zero contents keep the block
// in initialised data (not bss), where the image tool can find it.
constexpr Image_info as_built()
{
  Image_info i{};
  for (unsigned n = 0; n < sizeof(Boot_image::INFO_MAGIC); ++n)
    i.bytes[n] = uint8_t(Boot_image::INFO_MAGIC[n]);
  // What the tool needs to know of this loader.
  for (unsigned n = 0; n < 4; ++n)
    i.bytes[Boot_image::INFO_VALUE20 + n]
        = uint8_t(Boot_image::INFO_LOADER_UNPACKS_ZSTD >> (8 * n));
  return i;
}

__attribute__((used, aligned(8))) Image_info image_info = as_built();
} // namespace

// gnu-efi's marker of the image's first byte, and the linker script's of
// the loader's code and of the end of its own code and data.
extern "C" {
extern char ImageBase[] __attribute__((visibility("hidden")));
extern char _kernstart_start[] __attribute__((visibility("hidden")));
extern char _kernstart_end[] __attribute__((visibility("hidden")));
}

uint64_t loader_image_base() { return phys_of(ImageBase); }
uint64_t loader_image_start() { return phys_of(_kernstart_start); }
uint64_t loader_image_end() { return phys_of(_kernstart_end); }
uint64_t image_info_address() { return phys_of(&image_info); }

uint64_t loader_image_limit()
{
  // The UEFI image begins with its PE header (inside its first section, so
  // it is loaded), whose image size the image tool raised over the module
  // area. The plain image has no header and records no end.
  uint8_t const *const b = reinterpret_cast<uint8_t const *>(ImageBase);
  if (b[0] != 'M' || b[1] != 'Z')
    return ALL_ONES;
  uint32_t const pe = get_le32(b + Pe::DOS_PE_OFFSET);
  if (pe > Pe::PE_OFFSET_LIMIT)
    return ALL_ONES;
  uint8_t const *const h = b + pe;
  if (h[0] != 'P' || h[1] != 'E' || h[2] != 0 || h[3] != 0
      || get_le16(h + Pe::OPTIONAL_HEADER) != Pe::PE32_PLUS_MAGIC)
    return ALL_ONES;
  return loader_image_base() + get_le32(h + Pe::OPTIONAL_HEADER + Pe::OPT_SIZE_OF_IMAGE);
}
