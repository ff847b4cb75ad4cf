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
  for (uint64_t i = 0; i < count; ++i)
    {
      CHAR16 text[2] = { static_cast<unsigned char>(s[i]), 0 };
      ST->ConOut->OutputString(ST->ConOut, text);
    }
  return int(uint32_t(count));
}
