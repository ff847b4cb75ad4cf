/*
 * Defines the current-instance pointer and cuts zero-terminated strings to bytes.
 */
#include "fake_firmware.h"

namespace Ks {

Fake_firmware *Fake_firmware::the;

std::string narrow(CHAR16 const *s)
{
  std::string o;
  for (; *s; ++s)
    o += char(*s);
  return o;
}

} // namespace Ks
