#include "efi_library.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

// The library's public data.
extern "C" {
EFI_SYSTEM_TABLE *ST;
EFI_BOOT_SERVICES *BS;
EFI_RUNTIME_SERVICES *RT;
EFI_GUID AcpiTableGuid = ACPI_TABLE_GUID;
EFI_MEMORY_TYPE PoolAllocationType = EfiBootServicesData;
}

namespace Efi_library {
void (*bad_format)(CHAR16 const *fmt);
}

namespace {

void append(std::vector<CHAR16> &out, char const *s)
{
  for (; *s; ++s)
    out.push_back(CHAR16(static_cast<unsigned char>(*s)));
}

// The format language as far as the loader uses it: %d (32 bits), %s
// (UCS-2 text). False at any other conversion, with the text up to it in
// out.
bool format(std::vector<CHAR16> &out, CHAR16 const *fmt, va_list ap)
{
  for (; *fmt; ++fmt)
    if (*fmt != '%')
      out.push_back(*fmt);
    else if (*++fmt == 'd')
      append(out, std::to_string(va_arg(ap, int32_t)).c_str());
    else if (*fmt == 's')
      for (CHAR16 const *s = va_arg(ap, CHAR16 *); *s; ++s)
        out.push_back(*s);
    else
      return false;
  return true;
}

struct Status_text
{
  EFI_STATUS status;
  char const *text;
};
Status_text const status_texts[] = {
  { EFI_SUCCESS, "Success" },
  { EFI_LOAD_ERROR, "Load Error" },
  { EFI_INVALID_PARAMETER, "Invalid Parameter" },
  { EFI_UNSUPPORTED, "Unsupported" },
  { EFI_BAD_BUFFER_SIZE, "Bad Buffer Size" },
  { EFI_BUFFER_TOO_SMALL, "Buffer Too Small" },
  { EFI_NOT_READY, "Not Ready" },
  { EFI_DEVICE_ERROR, "Device Error" },
  { EFI_WRITE_PROTECTED, "Write Protected" },
  { EFI_OUT_OF_RESOURCES, "Out of Resources" },
  { EFI_VOLUME_CORRUPTED, "Volume Corrupted" },
  { EFI_VOLUME_FULL, "Volume Full" },
  { EFI_NO_MEDIA, "No Media" },
  { EFI_MEDIA_CHANGED, "Media Changed" },
  { EFI_NOT_FOUND, "Not Found" },
  { EFI_ACCESS_DENIED, "Access Denied" },
  { EFI_NO_RESPONSE, "No Response" },
  { EFI_NO_MAPPING, "No Mapping" },
  { EFI_TIMEOUT, "Timeout" },
  { EFI_NOT_STARTED, "Not Started" },
  { EFI_ALREADY_STARTED, "Already Started" },
  { EFI_ABORTED, "Aborted" },
  { EFI_ICMP_ERROR, "ICMP Error" },
  { EFI_TFTP_ERROR, "TFTP Error" },
  { EFI_PROTOCOL_ERROR, "Protocol Error" },
  { EFI_INCOMPATIBLE_VERSION, "Incompatible Version" },
  { EFI_SECURITY_VIOLATION, "Security Violation" },
  { EFI_CRC_ERROR, "CRC Error" },
  { EFI_END_OF_MEDIA, "End of Media" },
  { EFI_END_OF_FILE, "End of File" },
  { EFI_INVALID_LANGUAGE, "Invalid Language" },
  { EFI_COMPROMISED_DATA, "Compromised Data" },
};

} // namespace

extern "C" {

VOID InitializeLib(EFI_HANDLE, EFI_SYSTEM_TABLE *table)
{
  ST = table;
  BS = table->BootServices;
  RT = table->RuntimeServices;
}

VOID *AllocatePool(UINTN size)
{
  VOID *p = nullptr;
  return BS->AllocatePool(PoolAllocationType, size, &p) == EFI_SUCCESS ? p : nullptr;
}

VOID FreePool(VOID *p) { BS->FreePool(p); }

// The text goes to the firmware's console in one string.
UINTN Print(CONST CHAR16 *fmt, ...)
{
  std::vector<CHAR16> text;
  va_list ap;
  va_start(ap, fmt);
  bool const known = format(text, fmt, ap);
  va_end(ap);
  if (!known && Efi_library::bad_format)
    Efi_library::bad_format(fmt);
  UINTN const n = text.size();
  text.push_back(0);
  ST->ConOut->OutputString(ST->ConOut, text.data());
  return n;
}

VOID StatusToString(CHAR16 *buffer, EFI_STATUS status)
{
  std::vector<CHAR16> text;
  for (Status_text const &s : status_texts)
    if (s.status == status)
      append(text, s.text);
  if (text.empty())
    {
      // A code without a name: its value.
      char hex[2 * sizeof status + 1];
      snprintf(hex, sizeof hex, "%llX", (unsigned long long)status);
      append(text, hex);
    }
  text.push_back(0);
  memcpy(buffer, text.data(), text.size() * sizeof(CHAR16));
}

EFI_STATUS LibGetSystemConfigurationTable(EFI_GUID *guid, VOID **table)
{
  for (UINTN i = 0; i < ST->NumberOfTableEntries; ++i)
    if (!memcmp(&ST->ConfigurationTable[i].VendorGuid, guid, sizeof *guid))
      {
        *table = ST->ConfigurationTable[i].VendorTable;
        return EFI_SUCCESS;
      }
  return EFI_NOT_FOUND;
}

// The map in a pool, which the caller frees; null when the firmware gives
// none or no pool holds it.
EFI_MEMORY_DESCRIPTOR *LibMemoryMap(UINTN *entries, UINTN *key, UINTN *desc_size, UINT32 *version)
{
  // Asked with no room, the firmware says how large its map is. The pool
  // is the firmware's memory too and may change the map: it is read again
  // into a pool of the size it then takes until it fits.
  UINTN size = 0;
  VOID *buffer = nullptr;
  EFI_STATUS status = BS->GetMemoryMap(&size, nullptr, key, desc_size, version);
  while (status == EFI_BUFFER_TOO_SMALL)
    {
      if (buffer)
        FreePool(buffer);
      buffer = AllocatePool(size);
      if (!buffer)
        return nullptr;
      status = BS->GetMemoryMap(&size, static_cast<EFI_MEMORY_DESCRIPTOR *>(buffer), key, desc_size,
                                version);
    }
  if (status == EFI_SUCCESS && !buffer)
    buffer = AllocatePool(0); // an empty map: still a pool for the caller to free
  if (status != EFI_SUCCESS || !buffer)
    {
      if (buffer)
        FreePool(buffer);
      return nullptr;
    }
  *entries = *desc_size ? size / *desc_size : 0;
  return static_cast<EFI_MEMORY_DESCRIPTOR *>(buffer);
}

// The first interface of the protocol that the firmware has.
EFI_STATUS LibLocateProtocol(EFI_GUID *guid, VOID **iface)
{
  *iface = nullptr;
  return BS->LocateProtocol(guid, nullptr, iface);
}
}
