#include "image_info.h"

namespace {
// The magic with its NUL, the rest zero: non-zero contents keep the block
// in initialised data (not bss), where the image tool can find it.
constexpr Image_info as_built()
{
  Image_info i{};
  for (unsigned n = 0; n < sizeof(Boot_image::INFO_MAGIC); ++n)
    i.bytes[n] = uint8_t(Boot_image::INFO_MAGIC[n]);
  return i;
}
} // namespace

__attribute__((used, aligned(8))) Image_info image_info = as_built();
