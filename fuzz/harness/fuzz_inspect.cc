// `kernstart-image inspect` on an arbitrary file: the input is the file.
// A damaged image must end in the tool's error, never in a crash or a read
// outside the file.
#include <stddef.h>
#include <stdint.h>

#include "image_reader.h"
#include "inspect_format.h"
#include "tool_error.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  Image_tool::Bytes const file(data, data + size);
  try
    {
      Image_tool::Image_view const v = Image_tool::read_image(file, "fuzz.efi");
      (void)Image_tool::format_text(v);
      (void)Image_tool::format_json(v, &file);
    }
  catch (Image_tool::Tool_error const &)
    {}
  return 0;
}
