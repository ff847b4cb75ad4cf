// The loader image on the board, from its link-time markers.
#include "loader_image.h"

#include "bytes.h"
#include "image_info.h"
#include "phys.h"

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
  uint32_t const pe = get_le32(b + 0x3c);
  if (pe > 0x1000)
    return ALL_ONES;
  uint8_t const *const h = b + pe;
  if (h[0] != 'P' || h[1] != 'E' || h[2] != 0 || h[3] != 0 || get_le16(h + 24) != 0x20b)
    return ALL_ONES;
  return loader_image_base() + get_le32(h + 24 + 56);
}
