// What `inspect` prints: a text listing for people, JSON for programs.
// In JSON every string is the stored bytes, each byte above 0x7f given as
// the code point of the same value.
#pragma once

#include <string>

#include "image_reader.h"

namespace Image_tool {

std::string format_text(Image_view const &v);
std::string format_json(Image_view const &v);

} // namespace Image_tool
