// Finding the Image_info block of a built boot image. Only the loader's own
// part counts: a module may well carry the block's magic (a loader packed as
// a module, say), but it lies in the module area, behind the block that
// points there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"
#include "pe_image.h"

namespace Image_tool {

// The file positions of the block's magic: in the last section, or in the
// whole file when that section has none. Throws Tool_error naming what when
// there is none at all.
std::vector<uint64_t> image_info_blocks(Bytes const &image, Pe_image const &pe,
                                        std::string const &what);

// The file position of the block. Throws Tool_error naming what when there
// is none, or when the loader's own part holds a second one.
uint64_t find_built_image_info(Bytes const &image, Pe_image const &pe, std::string const &what);

} // namespace Image_tool
