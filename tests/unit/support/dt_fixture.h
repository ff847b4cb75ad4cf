// The device trees of the unit tests: files read whole, and the fixtures
// that the build compiles from tests/fixtures/dt into KS_DTB_DIR.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace Ks {

// The bytes of the file at path; none when it cannot be read.
std::vector<uint8_t> read_file(std::string const &path);

// The compiled fixture NAME.dtb.
std::vector<uint8_t> read_dtb(char const *name);

} // namespace Ks
