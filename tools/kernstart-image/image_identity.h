// The descriptive image attributes of a build: when, on which host, by
// whom, under which name. With SOURCE_DATE_EPOCH set the build is meant to
// be reproducible: the date is that one, and host, user and name are fixed
// ("unknown") unless the manifest's image line gives them.
#pragma once

#include <cstdint>
#include <string>

#include "attribute_codec.h"
#include "manifest.h"

namespace Image_tool {

constexpr char const FIXED_IDENTITY[] = "unknown";

// The image-wide attributes for a build of manifest written to out.
// Throws Tool_error for a SOURCE_DATE_EPOCH that is not a number.
Attributes descriptive_attributes(Manifest const &manifest, std::string const &out);

} // namespace Image_tool
