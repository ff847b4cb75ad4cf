// A boot image file as a firmware puts it into the simulated machine: the
// Pi firmware copies a plain image as it is, a UEFI firmware's image loader
// copies a PE image's headers and sections into memory of SizeOfImage.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "image_file.h"

namespace Sim {

// The largest image file taken (a limit of the simulator's host memory).
constexpr uint64_t MAX_IMAGE_SIZE = uint64_t(1) << 30;

// Opens a boot image file (mapped, not read): null, or why it is no boot
// image the simulator can take (unreadable, empty, not regular, over 1 GiB,
// no Image_info block, truncated before its module area ends).
char const *read_boot_image(char const *path, Image_file *file);

// The same checks on an image's bytes: null, or why.
char const *check_boot_image(Image_bytes const &data);

// The PE32+ layout a UEFI firmware's image loader reads.
struct Pe_layout
{
  bool is_pe;             // the file begins with "MZ"
  bool truncated;         // its section table or sections run past the file's end
  uint64_t size_of_image; // page-rounded
  uint64_t size_of_headers;
  uint64_t entry; // RVA
  struct Section
  {
    uint64_t rva, virtual_size, raw_pointer, raw_size;
  };
  std::vector<Section> sections;
};
// The layout, or why a UEFI firmware refuses the file (in *why).
Pe_layout pe_layout(Image_bytes const &file, std::string *why);

// Puts the file at base as it is (the machine has RAM there) and points
// the loader image at it; the image records no end of its own. A mapped
// file's pages are mapped there, privately, not copied.
void load_plain_image(Image_bytes const &file, uint64_t base);

// Loads a PE image at base as a UEFI firmware does: SizeOfImage bytes,
// zero except for the headers and each section's raw data at its RVA, and
// points the loader image at it, ending at base + SizeOfImage. A mapped
// file's sections that lie at page boundaries in the file and the image
// are mapped there, privately, not copied.
void load_pe_image(Image_bytes const &file, Pe_layout const &pe, uint64_t base);

// Where the simulator's minimal platform (no board) has the image.
constexpr uint64_t MINIMAL_IMAGE_BASE = 0x3a000000;

// A machine of the simulator's own (no firmware modelled): the machine gets
// RAM at base for the image and it is loaded there, a UEFI image as a UEFI
// firmware loads one, a plain one as it is. Null, or why a UEFI image
// cannot be loaded.
char const *place_image_at(Image_bytes const *image, uint64_t base, std::string *why);

// Without an image file: a boot image with no modules and an empty loader
// command line, one page at base.
void place_empty_boot_image(uint64_t base);

// The loader command line the module header of a boot image carries, as
// the file holds it ("" when it has none or cannot say).
std::string image_loader_cmdline(Image_bytes const &file);

} // namespace Sim
