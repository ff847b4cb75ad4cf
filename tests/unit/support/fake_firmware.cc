#include "fake_firmware.h"

#include <cstdarg>

#include "efi_text.h"

// The UEFI library's system table pointer (set by InitializeLib on the
// board); the current Fake_firmware's.
EFI_SYSTEM_TABLE *ST;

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

// gnu-efi's library as far as the loader uses it.
extern "C" {
EFI_GUID AcpiTableGuid = ACPI_TABLE_GUID;

VOID InitializeLib(EFI_HANDLE, EFI_SYSTEM_TABLE *) {}

UINTN Print(CONST CHAR16 *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  EXPECT_TRUE(Sim::efi_format(Ks::Fake_firmware::the->printed, fmt, ap))
      << "unexpected format in " << Ks::narrow(fmt);
  va_end(ap);
  return 0;
}

EFI_STATUS LibGetSystemConfigurationTable(EFI_GUID *guid, VOID **table)
{
  EFI_GUID acpi20 = ACPI_20_TABLE_GUID;
  void *t = !std::memcmp(guid, &acpi20, sizeof(EFI_GUID))          ? Ks::Fake_firmware::the->acpi20
            : !std::memcmp(guid, &AcpiTableGuid, sizeof(EFI_GUID)) ? Ks::Fake_firmware::the->acpi10
                                                                   : nullptr;
  if (!t)
    return EFI_NOT_FOUND;
  *table = t;
  return EFI_SUCCESS;
}

EFI_MEMORY_DESCRIPTOR *LibMemoryMap(UINTN *entries, UINTN *key, UINTN *desc_size, UINT32 *version)
{
  Ks::Fake_firmware &f = *Ks::Fake_firmware::the;
  if (f.map_fails)
    return nullptr;
  *entries = f.map.size() / f.desc_size;
  *key = f.map_key;
  *desc_size = f.desc_size;
  *version = f.desc_version;
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(f.map.data());
}

EFI_STATUS LibLocateProtocol(EFI_GUID *guid, VOID **iface)
{
  EFI_GUID gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  if (!Ks::Fake_firmware::the->has_gop || std::memcmp(guid, &gop, sizeof(gop)))
    return EFI_NOT_FOUND;
  *iface = &Ks::Fake_firmware::the->gop;
  return EFI_SUCCESS;
}

VOID StatusToString(CHAR16 *buf, EFI_STATUS status)
{
  char const *text = status == EFI_DEVICE_ERROR ? "Device Error" : "Unsupported";
  for (unsigned i = 0; i < 64; ++i) // the loader's buffer holds 64 characters
    buf[i] = 0;
  for (unsigned i = 0; text[i]; ++i)
    buf[i] = CHAR16(text[i]);
}
}
