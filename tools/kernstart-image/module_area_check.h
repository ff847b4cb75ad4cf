// The module area of a built image as the loader bounds it: from the start
// that Image_info gives (behind the loader's own part) to the end of the
// loaded image (SizeOfImage; for the plain start the end the tool records
// in Image_info), holding the module information and every module's data.
// And the module information as the loader reserves it in place
// (".modinfo"): from the lowest to one past the highest byte of the module
// header, the records, the strings and the modules' attribute blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"
#include "image_reader.h"
#include "pe_image.h"

namespace Image_tool {

struct Module_area_report
{
  std::vector<std::string> problems;     // each prefixed with the image's name
  uint64_t info_begin = 0, info_end = 0; // the module information, end exclusive
  std::string info_last;                 // the part of it that reaches info_end
};

// v was read from image (read_image), pe is image's.
Module_area_report check_module_area(Bytes const &image, Pe_image const &pe, Image_view const &v,
                                     std::string const &what);

} // namespace Image_tool
