/*
 * Adapts the firmware's keys and text output to the Uart calls. char_avail fetches a key into
 * pending_key and get_char takes it out, so polling loses no key. write keeps its escape state
 * between calls.
 */
#include "uart_efi_console.h"

#include "efi_firmware.h"

int Uart_efi_console::char_avail() const
{
  // Keys that carry only a scan code (arrows, function keys) mean nothing
  // here: read past them to the next key at once.
  while (!pending_key)
    {
      EFI_INPUT_KEY key;
      EFI_STATUS status = ST->ConIn->ReadKeyStroke(ST->ConIn, &key);
      if (EFI_ERROR(status))
        {
          pending_key = 0;
          return 0;
        }
      pending_key = key.UnicodeChar;
    }
  return 1;
}

int Uart_efi_console::get_char(bool blocking) const
{
  for (;;)
    {
      if (Uart_efi_console::char_avail())
        {
          int c = pending_key;
          pending_key = 0;
          return c;
        }
      if (!blocking)
        return -1;
    }
}

int Uart_efi_console::write(char const *s, uint64_t count, bool) const
{
  enum : uint8_t
  {
    Text,
    After_esc,
    In_sequence,
  };
  for (uint64_t i = 0; i < count; ++i)
    {
      unsigned char const c = static_cast<unsigned char>(s[i]);
      if (escape == After_esc)
        {
          // After ESC, a byte other than "[" goes on to the checks below: ESC "A" prints just "A",
          // and a second ESC starts over.
          escape = c == '[' ? In_sequence : Text;
          if (escape == In_sequence)
            continue;
        }
      else if (escape == In_sequence)
        {
          // Parameters lie below 0x40, so ESC "[1;31m" ends at "m" with nothing printed.
          if (c >= 0x40 && c <= 0x7e)
            escape = Text;
          continue;
        }
      if (c == 0x1b)
        {
          escape = After_esc;
          continue;
        }
      CHAR16 text[2] = { c, 0 };
      ST->ConOut->OutputString(ST->ConOut, text);
    }
  return int(uint32_t(count));
}
