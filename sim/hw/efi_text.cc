/*
 * Walks the format one unit at a time, narrowing UCS-2 to char and taking an argument at each %d
 * or %s.
 */
#include "efi_text.h"

namespace Sim {

bool efi_format(std::string &out, CHAR16 const *fmt, va_list ap)
{
  for (; *fmt; ++fmt)
    if (*fmt != '%')
      out += char(*fmt);
    else if (*++fmt == 'd')
      out += std::to_string(va_arg(ap, int32_t));
    else if (*fmt == 's')
      for (CHAR16 const *s = va_arg(ap, CHAR16 *); *s; ++s)
        out += char(*s);
    else
      return false;
  return true;
}

} // namespace Sim
