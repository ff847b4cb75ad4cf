// Secure Boot signing of a boot image with Debian's sbsign (sbsigntool).
// The PE signature covers the headers and the raw data of every section;
// the image builder puts the module area into the last section, so the
// kernel, the programs and every module are signed along with the loader.
#pragma once

#include <string>

#include "file_io.h"

namespace Image_tool {

// Throws Tool_error naming what unless image is a filled-in boot image in
// PE form whose whole module area (header, records, data) lies inside the
// raw data of its last section.
void check_signable(Bytes const &image, std::string const &what);

// Throws Tool_error unless out ("-": standard output) can be written: its
// folder exists and takes files, and it is no folder itself.
void check_output_path(std::string const &out);

// Checks image and out, then runs `sbsign --key key --cert cert` on it and writes
// the signed image to out (complete or not at all). sbsign names the
// program, for tests and for another install location.
void sign_image(std::string const &image, std::string const &key, std::string const &cert,
                std::string const &out, std::string const &sbsign = "sbsign");

} // namespace Image_tool
