/*
 * Plays a UEFI firmware inside the host process. Options fill a memory map, an SPCR table and a
 * device tree; setup adds the firmware's own ranges, creates the RAM, writes the tables and fills
 * in a system table whose services are the functions here. The loader then calls them through that
 * table or through the library functions defined below. The map is the shared state: put is the
 * one way ranges enter it, and descriptors turns it into what the loader reads. Options have to be
 * taken before setup, which supplies a default only for a map or SPCR table not given.
 */
#include "sim_uefi_board.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot_image_file.h"
#include "bytes.h"
#include "efi_text.h"
#include "firmware_memory.h"
#include "firmware_reset.h"
#include "host_file.h"
#include "loader_image.h"
#include "options.h"
#include "phys.h"
#include "platform/efi_support.h"
#include "platform/platform_uefi.h"
#include "preset_free_ram.h"
#include "sim_machine.h"

// The UEFI library's globals and calls, as the loader uses them.
extern "C" {
// These three stay null until InitializeLib copies them from the system table.
EFI_SYSTEM_TABLE *ST;
EFI_BOOT_SERVICES *BS;
EFI_RUNTIME_SERVICES *RT;
EFI_GUID AcpiTableGuid = ACPI_TABLE_GUID;
}

namespace {

bool board_chosen;
Platform_uefi uefi_platform;
Platform_arm *const platforms[] = { &uefi_platform };

// ---- the memory map -------------------------------------------------------

struct Entry
{
  uint32_t type;
  uint64_t begin, end; // end inclusive
};
// Entries do not overlap, because put cuts the old ones first. They are in address order only once
// setup has sorted them.
std::vector<Entry> map;
bool map_given;
unsigned map_changes; // ExitBootServices refusals still to come
// A key is good only while it equals this number, so raising it makes each key handed out before
// stale.
UINTN map_key = 0x1000;

struct Type_name
{
  char const *name;
  uint32_t type;
};
// A type without a name here can still be given by number.
Type_name const type_names[] = {
  { "reserved", EfiReservedMemoryType },
  { "loader-code", EfiLoaderCode },
  { "loader-data", EfiLoaderData },
  { "bs-code", EfiBootServicesCode },
  { "bs-data", EfiBootServicesData },
  { "rt-code", EfiRuntimeServicesCode },
  { "rt-data", EfiRuntimeServicesData },
  { "conventional", EfiConventionalMemory },
  { "unusable", EfiUnusableMemory },
  { "acpi-reclaim", EfiACPIReclaimMemory },
  { "acpi-nvs", EfiACPIMemoryNVS },
  { "mmio", EfiMemoryMappedIO },
  { "mmio-port", EfiMemoryMappedIOPortSpace },
  { "pal-code", EfiPalCode },
  { "persistent", 14 },
};

// The machine's RAM: what the firmware may hand out or keeps in RAM.
bool is_ram_type(uint32_t t)
{
  // The memory-mapped I/O types and persistent memory lie above ACPI NVS in the numbering, so they
  // get no RAM.
  return t <= EfiACPIMemoryNVS && t != EfiReservedMemoryType && t != EfiUnusableMemory;
}

// Adds [begin, end] as type, taking it out of the entries it overlaps.
void put(uint32_t type, uint64_t begin, uint64_t end)
{
  // Builds a new list in which an overlapped entry leaves up to two remnants. Putting
  // 0x3000-0x3fff into an entry 0x1000-0x7fff leaves 0x1000-0x2fff and 0x4000-0x7fff.
  std::vector<Entry> out;
  for (Entry const &e : map)
    {
      if (e.end < begin || e.begin > end)
        {
          out.push_back(e);
          continue;
        }
      // Neither remnant's bound can wrap: begin is above e.begin here, and end is below e.end in
      // the next test.
      if (e.begin < begin)
        out.push_back({ e.type, e.begin, begin - 1 });
      if (e.end > end)
        out.push_back({ e.type, end + 1, e.end });
    }
  // The newest range wins, so where --efi-map entries overlap their order on the command line
  // matters.
  out.push_back({ type, begin, end });
  map = out;
}

// "TYPE:SIZE@ADDR" with a type name or number; SIZE and ADDR take K, M, G
// and must be whole pages.
char const *parse_entry(std::string const &s)
{
  size_t const colon = s.find(':');
  if (colon == std::string::npos)
    return "bad --efi-map entry (want TYPE:SIZE@ADDR): ";
  std::string const name = s.substr(0, colon);
  // All ones marks a name that the table does not have; it must then parse completely as a number
  // of at most 32 bits.
  uint32_t type = ~0u;
  for (Type_name const &t : type_names)
    if (name == t.name)
      type = t.type;
  if (type == ~0u)
    {
      char *e;
      unsigned long n = strtoul(name.c_str(), &e, 0);
      if (name.empty() || *e || n > 0xffffffffUL)
        return "unknown memory type in --efi-map entry: ";
      type = uint32_t(n);
    }
  char const *e;
  uint64_t const size = parse_size(s.c_str() + colon + 1, &e);
  // A zero size has to be refused, because the inclusive end computed below would fall before the
  // start.
  if (size == 0 || size == ALL_ONES || *e != '@')
    return "bad --efi-map entry (want TYPE:SIZE@ADDR): ";
  uint64_t const addr = parse_size(e + 1, &e);
  // Or-ing address and size tests both for page alignment at once. The last test catches a range
  // that wraps: 0x2000 bytes at 0xfffffffffffff000 would end at 0xfff.
  if (*e || addr == ALL_ONES || ((addr | size) & 0xfff) || addr + size - 1 < addr)
    return "bad --efi-map entry (want whole pages, TYPE:SIZE@ADDR): ";
  put(type, addr, addr + size - 1);
  return nullptr;
}

// Entries separated by commas, or "@FILE" with one entry a line (blank
// lines and "#" comments aside).
char const *parse_map(char const *v)
{
  std::string text;
  if (v[0] == '@')
    {
      std::vector<uint8_t> bytes;
      if (Host_file::read(v + 1, &bytes) != Host_file::Read)
        return "cannot read the --efi-map file ";
      text.assign(bytes.begin(), bytes.end());
    }
  else
    text = v;
  // A "#" comments out the rest of its line.
  std::string item;
  bool comment = false;
  // Runs one step past the end and feeds a newline there, so the last entry needs no separator.
  for (size_t i = 0; i <= text.size(); ++i)
    {
      char const c = i < text.size() ? text[i] : '\n';
      if (c == '#')
        comment = true;
      if (c != ',' && c != '\n')
        {
          if (!comment)
            item += c;
          continue;
        }
      // A comma ends an item but not a comment: in "a,b # c,d" the rest after "#" is ignored up to
      // the newline, even past the comma.
      if (c == '\n')
        comment = false;
      // Trims blanks and the carriage return of a DOS line end. An item with nothing left is
      // skipped, which lets blank lines and doubled commas pass.
      size_t const b = item.find_first_not_of(" \t\r"), e = item.find_last_not_of(" \t\r");
      if (b != std::string::npos)
        if (char const *why = parse_entry(item.substr(b, e - b + 1)))
          {
            // Static because the caller gets a pointer into it. For a file the message must carry
            // the bad entry itself, as the option's value is only the file's name.
            static std::string message;
            message = std::string(why) + item.substr(b, e - b + 1) + (v[0] == '@' ? " in " : "");
            return v[0] == '@' ? message.c_str() : why;
          }
      item.clear();
    }
  map_given = true;
  return nullptr;
}

// ---- ACPI tables ------------------------------------------------------------

// Where the firmware's own data go: the system table, then the ACPI tables.
constexpr uint64_t FW_AT = Sim::BOOT_IMAGE_BASE - 0x20000;
// The two areas are 64 KiB each and adjoin, so the ACPI tables end exactly where the boot image
// begins.
constexpr uint64_t ACPI_AT = Sim::BOOT_IMAGE_BASE - 0x10000;
constexpr uint64_t AREA = 0x10000;

std::vector<uint8_t> spcr = {};
bool spcr_given, spcr_none;

// A device tree the firmware publishes, in its boot services data.
constexpr uint64_t DTB_AT = Sim::BOOT_IMAGE_BASE - 0x200000;
// The tree starts 2 MiB below the image and takes at most 1 MiB, so it ends 0xe0000 bytes or more
// before the system table's area.
constexpr uint64_t DTB_MAX = 0x100000;
std::vector<uint8_t> dtb;

void checksum(std::vector<uint8_t> &t, size_t at, size_t len)
{
  // The checksum byte counts as zero during the sum and is then set so that all len bytes add up
  // to 0 modulo 256: a sum of 0xf0 stores 0x10.
  t[at] = 0;
  uint8_t s = 0;
  for (size_t i = 0; i < len; ++i)
    s = uint8_t(s + t[i]);
  t[at] = uint8_t(-s);
}

void header(std::vector<uint8_t> &t, char const *sig, uint8_t revision)
{
  memcpy(t.data(), sig, 4);
  // Length and checksum describe the table as it is now, so it needs its final size and contents
  // before this call.
  put_le32(t.data() + 4, uint32_t(t.size()));
  t[8] = revision;
  memcpy(t.data() + 10, "KSSIM ", 6);
  memcpy(t.data() + 16, "KSSIMTBL", 8);
  checksum(t, 9, t.size());
}

// "pl011@ADDR" or "16550@ADDR" with ",irq=N", ",baud=N", ",shift=N"
// (register spacing 1 << N), ",clock=N"; "none"; "@FILE": the table's bytes
// as a machine's firmware has it.
char const *parse_spcr(char const *v)
{
  spcr_given = true;
  if (!strcmp(v, "none"))
    {
      spcr_none = true;
      return nullptr;
    }
  if (v[0] == '@')
    {
      std::vector<uint8_t> bytes;
      // 36 bytes are the common ACPI header. The upper limit of 32 KiB lets place_acpi copy the
      // table to offset 0x100 of its 64 KiB area.
      if (Host_file::read(v + 1, &bytes) != Host_file::Read || bytes.size() < 36
          || bytes.size() > AREA / 2)
        return "cannot read an ACPI table from the --spcr file ";
      spcr = bytes;
      return nullptr;
    }
  char const *bad
      = "bad --spcr value (want pl011@ADDR or 16550@ADDR[,irq=N][,baud=N][,shift=N][,clock=N]): ";
  std::string const s = v;
  size_t const at = s.find('@');
  if (at == std::string::npos)
    return bad;
  std::string const kind = s.substr(0, at);
  if (kind != "pl011" && kind != "16550")
    return bad;
  std::vector<uint8_t> t(88, 0);
  t[36] = kind == "pl011" ? 0x03 : 0x00;
  t[41] = 32;
  // The default equals what ",shift=2" stores, since that option writes N + 1: registers four
  // bytes apart.
  t[43] = 3;
  char *e;
  unsigned long long const addr = strtoull(s.c_str() + at + 1, &e, 0);
  put_le64(t.data() + 44, addr);
  t[52] = 0x8; // GIC
  put_le32(t.data() + 54, 0);
  t[58] = 7; // 115200
  // Each round starts right after the last number and takes one comma, key, "=" and number. From
  // ",irq=33,baud=115200" the first round stores 33 and leaves p at ",baud"; anything but a comma
  // there refuses the value.
  for (char const *p = e; *p;)
    {
      if (*p != ',')
        return bad;
      char const *key = ++p;
      char const *eq = strchr(key, '=');
      if (!eq)
        return bad;
      unsigned long const n = strtoul(eq + 1, &e, 0);
      std::string const k(key, size_t(eq - key));
      // A baud rate other than the four listed is stored as 0 and not refused, while a shift above
      // 3 falls through to the error.
      if (k == "irq")
        put_le32(t.data() + 54, uint32_t(n));
      else if (k == "baud")
        t[58] = n == 9600 ? 3 : n == 19200 ? 4 : n == 57600 ? 6 : n == 115200 ? 7 : 0;
      else if (k == "shift" && n <= 3)
        t[43] = uint8_t(n + 1);
      else if (k == "clock")
        put_le32(t.data() + 88 - 4, 0), t.resize(92, 0), put_le32(t.data() + 88, uint32_t(n));
      else
        return bad;
      p = e;
    }
  if (t.size() > 88)
    header(t, "SPCR", 3);
  else
    header(t, "SPCR", 2);
  spcr = t;
  return nullptr;
}

// RSDP (ACPI 2.0), an XSDT with one entry, the SPCR table.
void place_acpi()
{
  uint8_t *const area = phys_ptr<uint8_t>(ACPI_AT, AREA);
  memset(area, 0, AREA);
  // The RSDP at offset 0 points to the XSDT, which points to the SPCR table. The first takes 36
  // bytes and the second at most 44, so neither reaches the next one's offset.
  uint64_t const xsdt_at = ACPI_AT + 0x40, spcr_at = ACPI_AT + 0x100;
  // Without an SPCR table the XSDT is just its header, an empty list, rather than an entry
  // pointing at zeros.
  std::vector<uint8_t> xsdt(36 + (spcr_none ? 0 : 8), 0);
  if (!spcr_none)
    put_le64(xsdt.data() + 36, spcr_at);
  header(xsdt, "XSDT", 1);
  std::vector<uint8_t> rsdp(36, 0);
  memcpy(rsdp.data(), "RSD PTR ", 8);
  memcpy(rsdp.data() + 9, "KSSIM ", 6);
  rsdp[15] = 2;
  put_le32(rsdp.data() + 20, 36);
  put_le64(rsdp.data() + 24, xsdt_at);
  // The order matters: the first checksum covers the 20 bytes of the ACPI 1.0 part, and the second
  // covers all 36 bytes, the first checksum among them.
  checksum(rsdp, 8, 20);
  checksum(rsdp, 32, 36);
  memcpy(area, rsdp.data(), rsdp.size());
  memcpy(area + 0x40, xsdt.data(), xsdt.size());
  if (!spcr_none)
    memcpy(area + 0x100, spcr.data(), spcr.size());
}

// ---- the firmware's services ------------------------------------------------

EFI_BOOT_SERVICES boot;
EFI_RUNTIME_SERVICES runtime;
SIMPLE_TEXT_OUTPUT_INTERFACE con_out;
SIMPLE_INPUT_INTERFACE con_in;
EFI_CONFIGURATION_TABLE config[2];
EFI_LOADED_IMAGE loaded_image;
EFI_SYSTEM_TABLE *systab;
bool exited;

std::vector<uint8_t> descriptors()
{
  // Descriptors are spaced 48 bytes apart, more than the structure's own 40, so a reader has to
  // step by the size reported to it and not by sizeof.
  std::vector<uint8_t> out(map.size() * 48, 0);
  for (size_t i = 0; i < map.size(); ++i)
    {
      EFI_MEMORY_DESCRIPTOR d{};
      d.Type = map[i].type;
      d.PhysicalStart = map[i].begin;
      // The inclusive end needs the + 1: 0x40000000-0x7fffffff gives 0x40000 pages.
      d.NumberOfPages = (map[i].end - map[i].begin + 1) >> 12;
      memcpy(out.data() + i * 48, &d, sizeof d);
    }
  return out;
}

EFI_STATUS EFIAPI get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *buf, UINTN *key,
                                 UINTN *desc_size, UINT32 *version)
{
  std::vector<uint8_t> const d = descriptors();
  *desc_size = 48;
  *version = 1;
  // Descriptor size and version are already set here, so a caller that first asks with too small a
  // buffer can add room for further entries before it retries.
  if (*size < d.size())
    {
      *size = d.size();
      return EFI_BUFFER_TOO_SMALL;
    }
  *size = d.size();
  memcpy(buf, d.data(), d.size());
  *key = map_key;
  // A firmware event that changes the map right after it was read.
  if (map_changes)
    {
      // The caller holds the old key while the current one moves on. With a count of 2, the keys
      // of the first two reads are refused and that of the third is accepted. LibMemoryMap does
      // not use up the count.
      --map_changes;
      ++map_key;
    }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI exit_boot_services(EFI_HANDLE, UINTN key)
{
  if (key != map_key)
    {
      fprintf(stderr, "kernstart-sim: ExitBootServices refused a stale map key\n");
      return EFI_INVALID_PARAMETER;
    }
  exited = true;
  fprintf(stderr, "kernstart-sim: boot services left\n");
  // Later use through the system table finds null. The copy that InitializeLib made in BS is left
  // as it was.
  systab->BootServices = nullptr;
  systab->ConIn = nullptr;
  systab->ConOut = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(void *p)
{
  // Matches the malloc in LibMemoryMap, whose buffers the loader gives back here.
  free(p);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE, EFI_GUID *guid, void **iface)
{
  // The GUID macro is an initialiser, so comparing it takes a variable.
  EFI_GUID loaded = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  if (memcmp(guid, &loaded, sizeof loaded))
    return EFI_UNSUPPORTED;
  *iface = &loaded_image;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI reset_system(EFI_RESET_TYPE, EFI_STATUS, UINTN, CHAR16 *)
{
  Sim::end_run(Sim::Reboot);
}

// The firmware's text console: noted as the UARTs note what they send, so
// that the run's report sees a stop's prompt.
void write_out(char const *s, size_t n)
{
  // Noted once for the whole text, ahead of the loop, so that a write done in parts does not show
  // up twice.
  Sim::note_console(s, n);
  while (n)
    {
      ssize_t const w = write(1, s, n);
      if (w <= 0)
        return;
      s += w, n -= size_t(w);
    }
}

EFI_STATUS EFIAPI output_string(SIMPLE_TEXT_OUTPUT_INTERFACE *, CHAR16 *text)
{
  std::string s;
  // Only the low byte of each 16-bit unit is kept, which is exact for ASCII.
  for (; *text; ++text)
    s += char(*text);
  write_out(s.data(), s.size());
  return EFI_SUCCESS;
}

// Time does not pass here: a key wait takes the next byte of standard input.
EFI_STATUS EFIAPI read_key(SIMPLE_INPUT_INTERFACE *, EFI_INPUT_KEY *key)
{
  unsigned char c;
  if (read(0, &c, 1) != 1)
    Sim::end_run(Sim::Hung, "waiting for a key at the end of standard input");
  key->ScanCode = 0;
  key->UnicodeChar = c;
  return EFI_SUCCESS;
}

uint64_t psci(uint64_t fn, uint64_t, uint64_t, uint64_t)
{
  // Any function but the reset gets all ones, that is -1, which PSCI defines as not supported.
  if (fn == Arch::PSCI_SYSTEM_RESET)
    Sim::end_run(Sim::Reboot);
  return ~uint64_t(0);
}

} // namespace

// ---- the library ------------------------------------------------------------

extern "C" {
VOID InitializeLib(EFI_HANDLE, EFI_SYSTEM_TABLE *table)
{
  ST = table;
  BS = table->BootServices;
  RT = table->RuntimeServices;
}

UINTN Print(CONST CHAR16 *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  std::string o;
  Sim::efi_format(o, fmt, ap);
  va_end(ap);
  write_out(o.data(), o.size());
  return o.size();
}

EFI_STATUS LibGetSystemConfigurationTable(EFI_GUID *guid, VOID **table)
{
  // Searches the table that setup built, not ST, so it works before InitializeLib but not before
  // setup.
  for (UINTN i = 0; i < systab->NumberOfTableEntries; ++i)
    if (!memcmp(&systab->ConfigurationTable[i].VendorGuid, guid, sizeof *guid))
      {
        *table = systab->ConfigurationTable[i].VendorTable;
        return EFI_SUCCESS;
      }
  return EFI_NOT_FOUND;
}

EFI_MEMORY_DESCRIPTOR *LibMemoryMap(UINTN *entries, UINTN *key, UINTN *desc_size, UINT32 *version)
{
  std::vector<uint8_t> const d = descriptors();
  // The copy belongs to the caller, who releases it through FreePool. malloc(0) may return null,
  // so an empty map still asks for one byte.
  void *copy = malloc(d.size() ? d.size() : 1);
  memcpy(copy, d.data(), d.size());
  *entries = map.size();
  *key = map_key;
  *desc_size = 48;
  *version = 1;
  return static_cast<EFI_MEMORY_DESCRIPTOR *>(copy);
}

EFI_STATUS LibLocateProtocol(EFI_GUID *, VOID **) { return EFI_NOT_FOUND; }

VOID StatusToString(CHAR16 *buf, EFI_STATUS)
{
  // sizeof counts the terminating zero, so buf needs room for 12 characters. The status makes no
  // difference to the text.
  char const text[] = "Unsupported";
  for (unsigned i = 0; i < sizeof text; ++i)
    buf[i] = CHAR16(text[i]);
}
}

namespace Sim_uefi_board {

char const *set_option(char const *a, char const *v)
{
  if (!strcmp(a, "--board"))
    {
      board_chosen = true;
      return nullptr;
    }
  if (!strcmp(a, "--efi-map"))
    return parse_map(v);
  if (!strcmp(a, "--spcr"))
    return parse_spcr(v);
  if (!strcmp(a, "--efi-dtb"))
    {
      dtb.clear();
      // An empty file is refused because setup takes an empty dtb as no tree at all.
      if (Host_file::read(v, &dtb) != Host_file::Read || dtb.empty() || dtb.size() > DTB_MAX)
        return "cannot read a device tree of at most 1 MiB from the --efi-dtb file ";
      return nullptr;
    }
  // Whatever is not matched above is taken as --efi-map-changes, so a new option needs its test
  // before this point.
  char *e;
  unsigned long const n = strtoul(v, &e, 0);
  if (!*v || *e || n > 100)
    return "bad --efi-map-changes value (want a number up to 100): ";
  map_changes = unsigned(n);
  return nullptr;
}

bool chosen() { return board_chosen; }

char const *setup()
{
  // The later entries are cut out of the 1 GiB block, which ends at 0x7fffffff together with the
  // runtime data.
  if (!map_given)
    parse_map("conventional:1G@0x40000000,bs-code:1M@0x7F000000,bs-data:4M@0x7F100000,"
              "rt-data:64K@0x7FFF0000");
  if (!spcr_given)
    parse_spcr("pl011@0x9000000,irq=33,baud=115200");

  // What the firmware loaded and keeps for itself wins over the map given.
  // As placed: the larger of the file and its PE image, a page without one.
  uint64_t const image_size
      = (loader_image_limit() - Sim::BOOT_IMAGE_BASE + 0xfff) & ~uint64_t(0xfff);
  put(EfiRuntimeServicesData, FW_AT, FW_AT + AREA - 1);
  put(EfiACPIReclaimMemory, ACPI_AT, ACPI_AT + AREA - 1);
  put(EfiLoaderCode, Sim::BOOT_IMAGE_BASE, Sim::BOOT_IMAGE_BASE + image_size - 1);
  if (!dtb.empty())
    put(EfiBootServicesData, DTB_AT, DTB_AT + ((dtb.size() + 0xfff) & ~size_t(0xfff)) - 1);
  // No put follows, so the loader reads the map in address order.
  std::sort(map.begin(), map.end(),
            [](Entry const &x, Entry const &y) { return x.begin < y.begin; });
  // The boot image is in place before setup runs, so its range may be RAM already and must not be
  // added again.
  for (Entry const &e : map)
    if (is_ram_type(e.type) && !Sim::is_ram(e.begin, e.end - e.begin + 1))
      Sim::add_ram(e.begin, e.end - e.begin + 1);

  // Writes to physical addresses, so the RAM has to exist by now.
  place_acpi();
  Sim::set_sysreg(Arch::Sysreg::midr, 0x410FD083); // a Cortex-A72, as on QEMU's virt
  // CurrentEL holds the exception level in bits 3:2, so this value, 8, is EL2.
  Sim::set_sysreg(Arch::Sysreg::current_el, 2 << 2);
  Sim::set_smc_handler(psci);

  boot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot.GetMemoryMap = get_memory_map;
  boot.ExitBootServices = exit_boot_services;
  boot.FreePool = free_pool;
  boot.HandleProtocol = handle_protocol;
  runtime.ResetSystem = reset_system;
  con_out.OutputString = output_string;
  con_in.ReadKeyStroke = read_key;
  // A simulated physical address and not a host pointer, as are the configuration table's pointers
  // below.
  loaded_image.ImageBase = reinterpret_cast<void *>(Sim::BOOT_IMAGE_BASE);
  loaded_image.ImageSize = image_size;
  EFI_GUID acpi20 = ACPI_20_TABLE_GUID;
  config[0].VendorGuid = acpi20;
  config[0].VendorTable = reinterpret_cast<void *>(ACPI_AT);

  // The system table lies in the firmware's runtime data, as on a board.
  systab = phys_ptr<EFI_SYSTEM_TABLE>(FW_AT, sizeof(EFI_SYSTEM_TABLE));
  // RAM contents are not assumed to be zero: fields not set below must read as null.
  memset(systab, 0, sizeof *systab);
  systab->Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  systab->Hdr.HeaderSize = sizeof *systab;
  systab->BootServices = &boot;
  systab->RuntimeServices = &runtime;
  systab->ConOut = &con_out;
  systab->ConIn = &con_in;
  systab->NumberOfTableEntries = 1;
  if (!dtb.empty())
    {
      memcpy(phys_map(DTB_AT, dtb.size()), dtb.data(), dtb.size());
      EFI_GUID dtb_guid = EFI_DTB_TABLE_GUID;
      config[1].VendorGuid = dtb_guid;
      config[1].VendorTable = reinterpret_cast<void *>(DTB_AT);
      systab->NumberOfTableEntries = 2;
    }
  systab->ConfigurationTable = config;

  // As the UEFI entry does before it probes the platforms.
  efi.init(reinterpret_cast<EFI_HANDLE>(0x1), systab);
  preset_filter = efi_preset_filter;
  firmware_reset = efi_reset_system;
  reserve_firmware_memory = efi_reserve_firmware_memory;
  return nullptr;
}

Platform_arm *const *platforms_begin() { return platforms; }
Platform_arm *const *platforms_end() { return platforms + 1; }

} // namespace Sim_uefi_board
