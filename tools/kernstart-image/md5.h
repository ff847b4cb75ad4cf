// MD5 digests as the boot image stores them: 32 lowercase hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Image_tool {

std::string md5_hex(uint8_t const *data, size_t size);

} // namespace Image_tool
