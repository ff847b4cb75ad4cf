// Numbers in messages and reports: "0x" and lowercase hexadecimal digits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace Image_tool {

inline std::string hex(uint64_t v)
{
  char buf[24];
  std::snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

} // namespace Image_tool
