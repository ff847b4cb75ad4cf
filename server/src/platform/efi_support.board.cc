/*
 * Sets up the gnu-efi library, directs the console to the firmware and records the ACPI root
 * pointer.
 */
#include "efi_support.h"

extern "C" {
#include <efilib.h>
}

#include "../console.h"
#include "../../../drivers/uart/uart_efi_console.h"

Efi_support efi;

namespace {
Uart_efi_console efi_console;
EFI_GUID acpi20_guid = ACPI_20_TABLE_GUID;
}

void Efi_support::init(EFI_HANDLE image, EFI_SYSTEM_TABLE *systab)
{
  image_handle = image;
  system_table = systab;
  // Has to come before Print and the table lookups, which use the library's global state.
  InitializeLib(image, systab);
  Print(const_cast<CHAR16 *>(u"EFI Q7::Kernstart\n\r"));
  set_console_uart(&efi_console);

  void *table = nullptr;
  // The ACPI 2.0 table is preferred; the older GUID is looked up only when that one is not found.
  if (LibGetSystemConfigurationTable(&acpi20_guid, &table) == EFI_SUCCESS
      || LibGetSystemConfigurationTable(&AcpiTableGuid, &table) == EFI_SUCCESS)
    rsdp = reinterpret_cast<uint64_t>(table);
  else
    {
      rsdp = 0;
      Print(const_cast<CHAR16 *>(u"No RSDP found in EFI system table\n\r"));
    }
}
