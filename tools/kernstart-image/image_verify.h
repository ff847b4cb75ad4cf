// `verify`: everything the loader relies on in a built image (Image_info,
// the module header and records, offsets, attribute blocks, the programs,
// the module count, that nothing overlaps) and every digest; with a
// certificate also the Secure Boot signature.
#pragma once

#include <string>
#include <vector>

#include "file_io.h"

namespace Image_tool {

// One line per problem; none when all holds.
std::vector<std::string> verify_image(Bytes const &image, std::string const &what);

// The signature of the image at path against the PEM certificate cert
// (sbverify from sbsigntool), and that it covers the module area.
std::vector<std::string> verify_signature(Bytes const &image, std::string const &path,
                                          std::string const &cert,
                                          std::string const &sbverify = "sbverify");

} // namespace Image_tool
