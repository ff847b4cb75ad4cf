/*
 * Answers the loader's calls to the UEFI firmware out of one Firmware description. start copies it
 * into file-wide state, fills a system table with the functions above it and hands that table to
 * Efi_support. A map read goes through current, which picks the map, and count_read, which may
 * change the key; exit_boot_services then accepts only the latest key. The state is shared, so one
 * firmware exists at a time.
 */
#include "fuzz_efi_firmware.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "efi_firmware.h"
#include "phys.h"
#include "sim_machine.h"
#include "uefi/efi_support.h"

namespace {

constexpr uint64_t TABLES_AT = 0x7f000000; // the firmware's own data, in simulated RAM

struct Tables
{
  EFI_SYSTEM_TABLE system;
  EFI_BOOT_SERVICES boot;
  EFI_RUNTIME_SERVICES runtime;
  SIMPLE_TEXT_OUTPUT_INTERFACE con_out;
  SIMPLE_INPUT_INTERFACE con_in;
  EFI_CONFIGURATION_TABLE config[1];
};

Fuzz::Efi::Firmware state;
unsigned reads;
UINTN key;
std::vector<std::vector<uint8_t>> pools; // held until freed, each exactly as large as asked

std::vector<uint8_t> const &current()
{
  // With a count of 2, the first two reads get the first map and later ones the changed map; 0
  // keeps the first for good.
  return reads >= state.changes_after_reads && state.changes_after_reads ? state.changed
                                                                         : state.map;
}

// One read of the map: the change comes after the read that reaches the
// count, so the key that read handed out is already stale.
void count_read()
{
  // With a count of 1, the first read hands out 0x4711 and the key becomes 0x4712, so leaving boot
  // services takes a second read.
  if (state.changes_after_reads && ++reads == state.changes_after_reads)
    ++key;
}

EFI_STATUS EFIAPI get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *buf, UINTN *k,
                                 UINTN *desc_size, UINT32 *version)
{
  std::vector<uint8_t> const &m = current();
  *desc_size = state.desc_size;
  *version = state.version;
  if (*size < m.size())
    {
      *size = m.size();
      // A call with too small a buffer is no read: it hands out no key and brings the change no
      // nearer.
      return EFI_BUFFER_TOO_SMALL;
    }
  *size = m.size();
  if (!m.empty())
    memcpy(buf, m.data(), m.size());
  *k = key;
  count_read();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI exit_boot_services(EFI_HANDLE, UINTN k)
{
  return k == key ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE, UINTN size, void **buffer)
{
  pools.emplace_back(size);
  // An empty vector's data may be null; reserving a byte gives it an address that free_pool can
  // find again.
  if (pools.back().empty())
    pools.back().reserve(1);
  *buffer = pools.back().data();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(void *p)
{
  for (auto i = pools.begin(); i != pools.end(); ++i)
    if (i->data() == p)
      {
        // Later vectors move up a place and take their buffers with them, so pointers handed out
        // stay valid.
        pools.erase(i);
        return EFI_SUCCESS;
      }
  abort(); // a buffer the firmware never handed out
}

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE, EFI_GUID *, void **) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI locate_protocol(EFI_GUID *, void *, void **) { return EFI_NOT_FOUND; }

// The console's text is dropped.
EFI_STATUS EFIAPI output_string(SIMPLE_TEXT_OUTPUT_INTERFACE *, CHAR16 *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI read_key(SIMPLE_INPUT_INTERFACE *, EFI_INPUT_KEY *k)
{
  k->ScanCode = 0;
  k->UnicodeChar = '\r';
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI reset_system(EFI_RESET_TYPE, EFI_STATUS, UINTN, CHAR16 *)
{
  Sim::end_run(Sim::Reboot);
}

} // namespace

void Fuzz::Efi::start(Firmware const &f)
{
  state = f;
  reads = 0;
  key = 0x4711;
  pools.clear();
  pools.reserve(64); // the copies stay where they were handed out

  Sim::add_ram(TABLES_AT, sizeof(Tables));
  // Value-initialised: a service not set below is a null pointer, and the number of configuration
  // tables stays 0 without an rsdp.
  Tables *t = new (phys_map(TABLES_AT, sizeof(Tables))) Tables{};
  t->boot.GetMemoryMap = get_memory_map;
  t->boot.ExitBootServices = exit_boot_services;
  t->boot.AllocatePool = allocate_pool;
  t->boot.FreePool = free_pool;
  t->boot.HandleProtocol = handle_protocol;
  t->boot.LocateProtocol = locate_protocol;
  t->runtime.ResetSystem = reset_system;
  t->con_out.OutputString = output_string;
  t->con_in.ReadKeyStroke = read_key;
  t->system.BootServices = &t->boot;
  t->system.RuntimeServices = &t->runtime;
  t->system.ConOut = &t->con_out;
  t->system.ConIn = &t->con_in;
  t->system.ConfigurationTable = t->config;
  if (f.rsdp)
    {
      t->config[0].VendorGuid = ACPI_20_TABLE_GUID;
      t->config[0].VendorTable = reinterpret_cast<void *>(f.rsdp);
      t->system.NumberOfTableEntries = 1;
    }
  efi = Efi_support();
  efi.init(reinterpret_cast<EFI_HANDLE>(0x1234), &t->system);
}
