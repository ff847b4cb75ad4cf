// What the firmware reads of a loader or boot image before the loader's
// first instruction: for a UEFI application the MZ header and the PE
// signature it points to, the machine (AArch64), the optional header's
// PE32+ magic, SizeOfImage over every section, and the entry point inside
// .text with an instruction there; for the plain start (a raw binary that
// the Pi firmware enters at its first byte) that first instruction.
#pragma once

#include <string>
#include <vector>

#include "file_io.h"

namespace Image_tool {

// One message per problem, each prefixed with what and saying what the
// board would do. A file without an MZ header is a raw binary, unless a PE
// header follows where the MZ header would point to it: then it is a UEFI
// application whose MZ header is damaged. SizeOfImage counts only in a
// built image: build sets it over the sections it grows.
std::vector<std::string> check_firmware_header(Bytes const &image, std::string const &what,
                                               bool built);

} // namespace Image_tool
