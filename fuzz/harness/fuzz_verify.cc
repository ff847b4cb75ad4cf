// `kernstart-image verify` on an arbitrary file, without the board runs:
// the input is the file. verify_image reads it as the loader would
// (Image_info, the module header and records, offsets, attribute blocks)
// and runs build's checks on the programs it holds (check_modules); every
// problem must be a line of its report, never a crash, a read outside the
// file or an exception.
#include <stddef.h>
#include <stdint.h>

#include "image_verify.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  Image_tool::Bytes const file(data, data + size);
  (void)Image_tool::verify_image(file, "fuzz.efi");
  return 0;
}
