// The loader image on the board, from its link-time markers.
#include "loader_image.h"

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
