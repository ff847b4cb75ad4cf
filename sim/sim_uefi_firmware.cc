/*
 * Plays a UEFI firmware that takes its tables, the image and the loader's pages from one memory
 * map. Options and the board's calls shape the map, the device tree and the firmware's habits;
 * start then allocates, creates the RAM, loads the image, writes the tables and fills in the
 * system table through which the loader calls back. The map is the shared state: allocations cut
 * it up through put, and the loader's own allocations raise map_key, which makes earlier keys
 * stale. Shaping calls must come before start, and system_table is null until start has got that
 * far.
 */
#include "sim_uefi_firmware.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <libfdt.h>

#include "boot_image_file.h"
#include "bytes.h"
#include "host/input_file.h"
#include "options.h"
#include "phys.h"
#include "sim_machine.h"
#include "sim_tcg2.h"
#include "uefi/platform_uefi.h"

namespace {

// ---- the memory map -------------------------------------------------------

struct Entry
{
  uint32_t type;
  uint64_t begin, end; // end inclusive
};
// Entries do not overlap, because put cuts the old ones first. Address order holds only right
// after start has sorted them: later allocations add their entry at the end.
std::vector<Entry> map;
bool map_from_options;
unsigned map_changes; // ExitBootServices refusals still to come
// ExitBootServices accepts a key only while it equals this number, so whatever changes the map for
// the loader has to raise it.
UINTN map_key = 0x1000;

struct Type_name
{
  char const *name;
  uint32_t type;
};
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
  // The numbering puts memory-mapped I/O and persistent memory above ACPI NVS, so such ranges are
  // listed in the map but get no RAM.
  return t <= EfiACPIMemoryNVS && t != EfiReservedMemoryType && t != EfiUnusableMemory;
}

// Adds [begin, end] as type, taking it out of the entries it overlaps.
void put(uint32_t type, uint64_t begin, uint64_t end)
{
  // Builds a new list in which an overlapped entry leaves what sticks out on either side. Putting
  // 0x5000-0x5fff into an entry 0x4000-0x8fff leaves 0x4000-0x4fff and 0x6000-0x8fff.
  std::vector<Entry> out;
  for (Entry const &e : map)
    {
      if (e.end < begin || e.begin > end)
        {
          out.push_back(e);
          continue;
        }
      // The bounds cannot wrap: begin is above e.begin here, and end is below e.end in the next
      // test.
      if (e.begin < begin)
        out.push_back({ e.type, e.begin, begin - 1 });
      if (e.end > end)
        out.push_back({ e.type, end + 1, e.end });
    }
  // Neighbours of the same type are not merged, so the number of entries can grow with each
  // allocation and release.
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
  // All ones means that no name matched; the text must then be a complete number that fits in 32
  // bits.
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
  // A size of zero would give an inclusive end before the start, so it is refused here.
  if (size == 0 || size == ALL_ONES || *e != '@')
    return "bad --efi-map entry (want TYPE:SIZE@ADDR): ";
  uint64_t const addr = parse_size(e + 1, &e);
  // One mask test on address or size covers the alignment of both. The last test refuses a range
  // that runs past the top of the address space.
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
      if (Host_io::read_file(v + 1, &bytes, UINT64_MAX, Host_io::Input_file::Any).failed())
        return "cannot read the --efi-map file ";
      text.assign(bytes.begin(), bytes.end());
    }
  else
    text = v;
  // A "#" comments out the rest of its line.
  std::string item;
  bool comment = false;
  // The extra step past the end supplies a newline, which finishes the last entry.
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
      // Only a newline ends a comment. A comma inside one still finishes the item begun before the
      // "#", and the text after that comma stays ignored.
      if (c == '\n')
        comment = false;
      // An item of nothing but blanks is skipped, so blank lines, comment lines and doubled commas
      // pass.
      size_t const b = item.find_first_not_of(" \t\r"), e = item.find_last_not_of(" \t\r");
      if (b != std::string::npos)
        if (char const *why = parse_entry(item.substr(b, e - b + 1)))
          {
            // Static so that the text outlives this call. The entry is put into the message for a
            // file because the option's value names only the file.
            static std::string message;
            message = std::string(why) + item.substr(b, e - b + 1) + (v[0] == '@' ? " in " : "");
            return v[0] == '@' ? message.c_str() : why;
          }
      item.clear();
    }
  map_from_options = true;
  return nullptr;
}

// ---- ACPI tables ------------------------------------------------------------

// The firmware's own data: the system table in one area, the ACPI tables
// in another, each allocated from the memory map.
constexpr uint64_t AREA = 0x10000;
// Physical addresses, with 0 for what was not allocated, as allocate reports failure.
uint64_t fw_at, acpi_at;
uint64_t fw_fixed; // where the firmware keeps its system table, 0: allocated

std::vector<uint8_t> spcr = {};
bool spcr_given, spcr_none;
// Whether the firmware publishes ACPI tables at all (U-Boot on the Pi does not).
bool acpi = true;
// Whether the loaded image's size is the file's (U-Boot) or SizeOfImage.
bool image_size_is_file;

// A device tree the firmware publishes, in its boot services data.
constexpr uint64_t DTB_MAX = 0x100000;
std::vector<uint8_t> dtb;
// dtb_below is an upper bound for the tree's end, all ones for no bound. dtb_room is the space
// reserved, which can be more than the tree's size.
uint64_t dtb_at, dtb_below = ~uint64_t(0), dtb_room;
uint32_t dtb_type = EfiBootServicesData;

void checksum(std::vector<uint8_t> &t, size_t at, size_t len)
{
  // The byte at "at" counts as zero in the sum and then makes the len bytes add up to 0 modulo
  // 256: a sum of 0x30 stores 0xd0.
  t[at] = 0;
  uint8_t s = 0;
  for (size_t i = 0; i < len; ++i)
    s = uint8_t(s + t[i]);
  t[at] = uint8_t(-s);
}

void header(std::vector<uint8_t> &t, char const *sig, uint8_t revision)
{
  memcpy(t.data(), sig, 4);
  // Taken from the vector's present size, so the table must be complete before header is called;
  // the checksum at the end covers the same bytes.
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
      // The test for 36 bytes, the common ACPI header, stands before the read of the length field
      // at offset 4, which a shorter file might not have. The 32 KiB limit makes the table fit at
      // offset 0x100 of its area.
      if (Host_io::read_file(v + 1, &bytes, AREA / 2, Host_io::Input_file::Any).failed()
          || bytes.size() < 36 || get_le32(bytes.data() + 4) != bytes.size())
        return "cannot read an ACPI table of at most 32 KiB whose length field is the file's "
               "size from the --spcr file ";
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
  // The table of revision 2 is 80 bytes; revision 3 gives the UART's clock
  // at offset 76, in what was reserved before.
  std::vector<uint8_t> t(80, 0);
  uint8_t revision = 2;
  t[36] = kind == "pl011" ? 0x03 : 0x00;
  t[41] = 32;
  // Same as what ",shift=2" stores, since that option writes N + 1: registers four bytes apart.
  t[43] = 3;
  char *e;
  unsigned long long const addr = strtoull(s.c_str() + at + 1, &e, 0);
  put_le64(t.data() + 44, addr);
  t[52] = 0x8; // GIC
  put_le32(t.data() + 54, 0);
  t[58] = 7; // 115200
  // Each round begins where the last number ended and needs a comma, a key, "=" and a number. In
  // ",shift=2,clock=48000000" the first round stores 3 at offset 43 and stops at ",clock"; the
  // second stores the clock and raises the revision.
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
      // An unlisted baud rate is stored as 0 and accepted, but a shift above 3 falls through to
      // the error.
      if (k == "irq")
        put_le32(t.data() + 54, uint32_t(n));
      else if (k == "baud")
        t[58] = n == 9600 ? 3 : n == 19200 ? 4 : n == 57600 ? 6 : n == 115200 ? 7 : 0;
      else if (k == "shift" && n <= 3)
        t[43] = uint8_t(n + 1);
      else if (k == "clock")
        put_le32(t.data() + 76, uint32_t(n)), revision = 3;
      else
        return bad;
      p = e;
    }
  // Comes after the options because the checksum covers the fields they change.
  header(t, "SPCR", revision);
  spcr = t;
  return nullptr;
}

// RSDP (ACPI 2.0), an XSDT with one entry, the SPCR table.
void place_acpi()
{
  uint8_t *const area = phys_ptr<uint8_t>(acpi_at, AREA);
  memset(area, 0, AREA);
  // The RSDP takes 36 bytes at offset 0 and the XSDT at most 44 at 0x40, so both stay clear of the
  // table that follows.
  uint64_t const xsdt_at = acpi_at + 0x40, spcr_at = acpi_at + 0x100;
  // With "none" the XSDT has no entries and is only its 36-byte header.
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
  // This checksum has to be stored before the next is computed, because the second sum over 36
  // bytes includes it.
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
// Room for ACPI, the device tree and the TPM's final events table. A further kind of table needs a
// larger array.
EFI_CONFIGURATION_TABLE config[3];
EFI_LOADED_IMAGE loaded_image;
EFI_SYSTEM_TABLE *systab;
bool exited;

std::vector<uint8_t> descriptors()
{
  // The 48-byte spacing is wider than the 40-byte structure, so a reader has to step by the
  // reported descriptor size.
  std::vector<uint8_t> out(map.size() * 48, 0);
  for (size_t i = 0; i < map.size(); ++i)
    {
      EFI_MEMORY_DESCRIPTOR d{};
      d.Type = map[i].type;
      d.PhysicalStart = map[i].begin;
      // The end is inclusive: 0x7fff0000-0x7fffffff gives 0x10 pages.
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
  // The size needed is for the map as it is now. With pools_from_map, allocating the buffer can
  // itself add entries, so a caller needs some slack.
  if (*size < d.size())
    {
      *size = d.size();
      return EFI_BUFFER_TOO_SMALL;
    }
  *size = d.size();
  memcpy(buf, d.data(), d.size());
  *key = map_key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI exit_boot_services(EFI_HANDLE, UINTN key)
{
  // A firmware event that changed the map since the loader last read it.
  if (map_changes)
    {
      // The key moves before it is compared, so even a key read just now is refused. With a count
      // of 2, two calls fail and the third succeeds if the map was read again after the second.
      --map_changes;
      ++map_key;
    }
  if (key != map_key)
    {
      fprintf(stderr, "kernstart-sim: ExitBootServices refused a stale map key\n");
      return EFI_INVALID_PARAMETER;
    }
  exited = true;
  // Comes after the key test, so a refused call logs no exit events and extends no PCR.
  if (Sim_tcg2::enabled())
    Sim_tcg2::exit_boot_services();
  fprintf(stderr, "kernstart-sim: boot services left\n");
  // The loader sees null for these through the system table from now on; the runtime services
  // stay.
  systab->BootServices = nullptr;
  systab->ConIn = nullptr;
  systab->ConOut = nullptr;
  return EFI_SUCCESS;
}

// A firmware whose pools are pages of its memory map (U-Boot) hands out
// the library's buffers from it, so that they show in the map while they
// are held; otherwise they come from the host.
bool pools_from_map;
struct Pool_pages
{
  uint64_t at, size;
};
std::vector<Pool_pages> pool_pages;

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer)
{
  // Host memory leaves the map and its key alone. One byte is asked for when size is 0, so that
  // null can only mean failure.
  if (!pools_from_map)
    {
      *buffer = malloc(size ? size : 1);
      return *buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  // A pool takes whole pages: 0x1001 bytes take 0x2000, and size 0 still takes one page.
  uint64_t const bytes = size ? (uint64_t(size) + 0xfff) & ~uint64_t(0xfff) : 0x1000;
  uint64_t const at = Sim_uefi_firmware::allocate(type, bytes);
  if (!at)
    return EFI_OUT_OF_RESOURCES;
  // FreePool is given only the address, so the size has to be remembered here.
  pool_pages.push_back({ at, bytes });
  // The map has changed, so a loader must take its pools before the read whose key it passes to
  // ExitBootServices.
  ++map_key;
  *buffer = phys_map(at, bytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(void *p)
{
  uint64_t at;
  // Tells a pointer into simulated memory, and its physical address, from one that malloc
  // returned.
  if (!Sim::in_window(p, &at))
    {
      free(p);
      return EFI_SUCCESS;
    }
  for (size_t i = 0; i < pool_pages.size(); ++i)
    if (pool_pages[i].at == at)
      {
        // The pages come back as an entry of their own and are not joined to their neighbours.
        put(EfiConventionalMemory, at, at + pool_pages[i].size - 1);
        pool_pages.erase(pool_pages.begin() + long(i));
        ++map_key;
        // The erase has shifted the vector, so the loop must not go on with this index.
        break;
      }
  return EFI_SUCCESS;
}

// Pages the map lists as conventional that the firmware keeps all the same
// (as U-Boot keeps what it reserved for itself): it allocates none of them.
std::vector<Entry> kept;

bool is_kept(uint64_t begin, uint64_t end)
{
  // Both ranges have inclusive ends, so one shared byte is an overlap, while 0x1000-0x1fff and
  // 0x2000-0x2fff only touch.
  for (Entry const &k : kept)
    if (k.begin <= end && begin <= k.end)
      return true;
  return false;
}

// Whether every page of [begin, end] is conventional memory of the map.
bool all_conventional(uint64_t begin, uint64_t end)
{
  // Walks from entry to entry, because a free range may be split over several. With 0x1000-0x1fff
  // and 0x2000-0x4fff conventional, 0x1000-0x3fff is accepted in the second round.
  for (uint64_t p = begin;;)
    {
      Entry const *in = nullptr;
      for (Entry const &e : map)
        if (e.type == EfiConventionalMemory && e.begin <= p && p <= e.end)
          in = &e;
      if (!in)
        return false;
      if (in->end >= end)
        return true;
      // Cannot wrap, since in->end is below end here.
      p = in->end + 1;
    }
}

EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE how, EFI_MEMORY_TYPE type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS *memory)
{
  // The limit on pages keeps the shift to bytes below from losing high bits.
  if (!pages || pages > (~uint64_t(0) >> 12) || type >= EfiMaxMemoryType)
    return EFI_INVALID_PARAMETER;
  uint64_t const size = uint64_t(pages) << 12;
  if (how != AllocateAddress)
    {
      // AllocateMaxAddress names the last address that may be used, while allocate takes an
      // exclusive bound. A maximum of all ones wraps to 0 here and is turned into no bound in the
      // call.
      uint64_t const below = how == AllocateMaxAddress ? *memory + 1 : ~uint64_t(0);
      uint64_t const at
          = Sim_uefi_firmware::allocate(type, size, 0x1000, below ? below : ~uint64_t(0));
      if (!at)
        return EFI_OUT_OF_RESOURCES;
      *memory = at;
      ++map_key;
      return EFI_SUCCESS;
    }
  uint64_t const begin = *memory, end = begin + size - 1;
  // A wrapped range has to be ruled out before all_conventional, which would accept it as soon as
  // it found the first page. One refusing condition is enough: the range is granted whole or not
  // at all.
  if ((begin & 0xfff) || end < begin || !all_conventional(begin, end) || is_kept(begin, end))
    {
      fprintf(stderr, "kernstart-sim: AllocatePages refused 0x%llx-0x%llx\n",
              (unsigned long long)begin, (unsigned long long)end);
      return EFI_NOT_FOUND;
    }
  put(type, begin, end);
  ++map_key;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE, EFI_GUID *guid, void **iface)
{
  EFI_GUID loaded = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  if (memcmp(guid, &loaded, sizeof loaded))
    return EFI_UNSUPPORTED;
  *iface = &loaded_image;
  return EFI_SUCCESS;
}

// The firmware's random number generator: the host's, or one that fails.
enum class Rng
{
  Off,
  On,
  Refuse,
};
Rng rng_mode = Rng::Off;

EFI_STATUS EFIAPI rng_get_info(EFI_RNG_PROTOCOL *, UINTN *, EFI_RNG_ALGORITHM *)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI rng_get(EFI_RNG_PROTOCOL *, EFI_RNG_ALGORITHM *algorithm, UINTN size,
                          UINT8 *value)
{
  if (rng_mode == Rng::Refuse)
    return EFI_DEVICE_ERROR;
  // Only the default algorithm, which a null pointer selects, is served.
  if (algorithm || !value || !size)
    return EFI_UNSUPPORTED;
  for (UINTN got = 0; got < size;)
    {
      // getrandom may return fewer bytes than asked for, so the loop goes on behind what it has.
      ssize_t const n = getrandom(value + got, size - got, 0);
      if (n <= 0)
        return EFI_DEVICE_ERROR;
      got += UINTN(n);
    }
  return EFI_SUCCESS;
}

EFI_RNG_PROTOCOL rng_protocol = { rng_get_info, rng_get };

EFI_STATUS EFIAPI locate_protocol(EFI_GUID *guid, void *, void **iface)
{
  EFI_GUID tcg2 = KS_TCG2_PROTOCOL_GUID, rng = EFI_RNG_PROTOCOL_GUID;
  // A protocol that is off looks absent, whereas one set to refuse is still found and fails only
  // when used.
  if (Sim_tcg2::enabled() && !memcmp(guid, &tcg2, sizeof tcg2))
    *iface = Sim_tcg2::protocol();
  else if (rng_mode != Rng::Off && !memcmp(guid, &rng, sizeof rng))
    *iface = &rng_protocol;
  else
    return EFI_NOT_FOUND;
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
  // Stands before the loop so that the text is noted once, however many writes it takes.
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
  // Drops the high byte of each 16-bit unit, which loses nothing for ASCII.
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
  // Other functions get all ones, that is -1, PSCI's answer for not supported.
  if (fn == Arch::PSCI_SYSTEM_RESET)
    Sim::end_run(Sim::Reboot);
  return ~uint64_t(0);
}

} // namespace

namespace Sim_uefi_firmware {

char const *set_option(char const *a, char const *v)
{
  if (!strcmp(a, "--efi-tpm"))
    return Sim_tcg2::set_option(v);
  if (!strcmp(a, "--efi-rng"))
    {
      if (!strcmp(v, "on"))
        rng_mode = Rng::On;
      else if (!strcmp(v, "refuse"))
        rng_mode = Rng::Refuse;
      else
        return "bad --efi-rng value (want on or refuse): ";
      return nullptr;
    }
  if (!strcmp(a, "--efi-map"))
    return parse_map(v);
  if (!strcmp(a, "--spcr"))
    return parse_spcr(v);
  if (!strcmp(a, "--efi-keep"))
    {
      char const *e;
      uint64_t const size = parse_size(v, &e);
      if (size == 0 || size == ALL_ONES || *e != '@')
        return "bad --efi-keep value (want SIZE@ADDR, whole pages): ";
      uint64_t const addr = parse_size(e + 1, &e);
      if (*e || addr == ALL_ONES || ((addr | size) & 0xfff) || addr + size - 1 < addr)
        return "bad --efi-keep value (want SIZE@ADDR, whole pages): ";
      // is_kept looks only at the range. The map still lists it as before, so the loader learns of
      // it only by a refused allocation.
      kept.push_back({ EfiConventionalMemory, addr, addr + size - 1 });
      return nullptr;
    }
  if (!strcmp(a, "--efi-dtb"))
    {
      std::vector<uint8_t> tree;
      if (Host_io::read_file(v, &tree, DTB_MAX, Host_io::Input_file::Any).failed() || tree.empty())
        return "cannot read a device tree of at most 1 MiB from the --efi-dtb file ";
      // Has to precede is_pi_tree, which answers false for a tree cut short, so that the file
      // would be taken as a generic machine's.
      if (char const *why = check_tree_file(tree))
        return why;
      if (is_pi_tree(tree))
        return "a Raspberry Pi's device tree: --board uefi is a generic UEFI machine; the "
               "Pis are --board rpi3, rpi4 (under U-Boot) and rpi5, with --dtb for the tree: ";
      set_device_tree(tree, ~uint64_t(0), tree.size(), EfiBootServicesData);
      return nullptr;
    }
  // Any option not matched above ends up here as --efi-map-changes; a new one needs its test
  // earlier.
  char *e;
  unsigned long const n = strtoul(v, &e, 0);
  if (!*v || *e || n > 100)
    return "bad --efi-map-changes value (want a number up to 100): ";
  map_changes = unsigned(n);
  return nullptr;
}

char const *check_tree_file(std::vector<uint8_t> const &tree)
{
  // A tree whose header says it is longer than the file would be read past
  // its end: the firmware never hands over less than the whole tree.
  if (tree.size() >= 8 && fdt_magic(tree.data()) == FDT_MAGIC
      && fdt_totalsize(tree.data()) > tree.size())
    return "the device tree file is shorter than the size its header gives: ";
  // A file without the device tree magic passes, since only a tree's stated length is judged here.
  return nullptr;
}

bool is_pi_tree(std::vector<uint8_t> const &t)
{
  // A damaged tree or one longer than its bytes counts as not a Pi's, so the search below stays
  // within t.
  if (t.size() < 8 || fdt_check_header(t.data()) != 0 || fdt_totalsize(t.data()) > t.size())
    return false;
  // The loader's own list: what its UEFI platform turns down.
  for (char const *soc : Platform_uefi::PI_SOCS)
    if (fdt_node_check_compatible(t.data(), 0, soc) == 0)
      return true;
  return false;
}

bool map_given() { return map_from_options; }

void virt_defaults()
{
  // start has no default map, so a board that wants this one has to ask for it once the options
  // are taken.
  if (!map_from_options)
    parse_map("conventional:1G@0x40000000,bs-code:1M@0x7F000000,bs-data:4M@0x7F100000,"
              "rt-data:64K@0x7FFF0000");
}

// Takes a size where the inner put takes an inclusive end: 0x10000 bytes at 0x7fff0000 end at
// 0x7fffffff. The size must not be 0.
void put(uint32_t type, uint64_t begin, uint64_t size) { ::put(type, begin, begin + size - 1); }

uint64_t allocate(uint32_t type, uint64_t size, uint64_t align, uint64_t below)
{
  // Searches from the highest free entry down and returns a physical address, or 0 when nothing
  // fits. It leaves map_key alone, so services that call it for the loader raise the key
  // themselves.
  size = (size + 0xfff) & ~uint64_t(0xfff);
  std::vector<Entry> free;
  for (Entry const &e : map)
    if (e.type == EfiConventionalMemory && e.begin < below)
      free.push_back(e);
  // Sorts a copy, which leaves the order of the map itself untouched.
  std::sort(free.begin(), free.end(), [](Entry const &x, Entry const &y) { return x.end > y.end; });
  for (Entry const &e : free)
    {
      // top is exclusive. Comparing with below - 1 also keeps e.end + 1 from wrapping when an
      // entry reaches the last address.
      uint64_t const top = e.end < below - 1 ? e.end + 1 : below;
      if (top - e.begin < size)
        continue;
      // The mask needs align to be a power of two. For top 0x7f000000, size 0x12000 and align
      // 0x10000, 0x7efee000 is rounded down to 0x7efe0000.
      uint64_t const at = (top - size) & ~(align - 1);
      // Rounding down can leave the entry. If the candidate touches kept pages, the search goes on
      // with the next lower entry, not further down in this one.
      if (at < e.begin || is_kept(at, at + size - 1))
        continue;
      ::put(type, at, at + size - 1);
      return at;
    }
  return 0;
}

void set_device_tree(std::vector<uint8_t> const &tree, uint64_t below, uint64_t room, uint32_t type)
{
  // Only remembered here: start allocates the space and copies the tree, so a second call simply
  // replaces the first.
  dtb = tree;
  dtb_below = below;
  // The room is never less than the tree, whatever the board asks for.
  dtb_room = room > tree.size() ? room : tree.size();
  dtb_type = type;
}

void without_acpi() { acpi = false; }

void image_size_from_file() { image_size_is_file = true; }

void pools_in_map() { pools_from_map = true; }

// Only the address is noted. The map is not changed, so the board has to enter the area there
// itself for it to become RAM.
void tables_at(uint64_t at) { fw_fixed = at; }

char const *start(Sim::Image_bytes const *image, uint64_t midr, uint64_t image_align)
{
  if (acpi && !spcr_given)
    parse_spcr("pl011@0x9000000,irq=33,baud=115200");

  // What the firmware sets up before it loads the application: its system
  // table, its ACPI tables, the device tree it publishes; then the image,
  // each in memory it allocates from its map.
  fw_at = fw_fixed ? fw_fixed : allocate(EfiRuntimeServicesData, AREA);
  // Each allocation takes the highest place that fits, so the order of these calls and the image's
  // decides the layout; changing it moves them.
  acpi_at = acpi ? allocate(EfiACPIReclaimMemory, AREA) : 0;
  dtb_at = dtb.empty() ? 0 : allocate(dtb_type, dtb_room, 0x1000, dtb_below);
  if (!fw_at || (acpi && !acpi_at) || (!dtb.empty() && !dtb_at)
      || (Sim_tcg2::enabled() && !Sim_tcg2::start()))
    return "the firmware finds no free memory for its own tables in its memory map";
  std::string why;
  Sim::Pe_layout pe{};
  if (image)
    {
      // A file that is no PE image gets its own message, so is_pe is tested before the reason in
      // why.
      pe = Sim::pe_layout(*image, &why);
      if (!pe.is_pe)
        return "a UEFI firmware starts only a UEFI image (PE32+): this is a plain image (a boot "
               "image built from kernstart.bin)";
      if (!why.empty())
        {
          static std::string message;
          message = "the firmware refuses to load the image: " + why;
          return message.c_str();
        }
    }
  uint64_t const image_size = image ? pe.size_of_image : 0x1000;
  // Allocated after the firmware's tables, so it gets what they leave.
  uint64_t const base = allocate(EfiLoaderCode, image_size, image_align);
  if (!base)
    {
      static std::string message;
      message = "the firmware has no free memory for the image's " + std::to_string(image_size)
                + " bytes (EFI_OUT_OF_RESOURCES)";
      return message.c_str();
    }
  std::sort(map.begin(), map.end(),
            [](Entry const &x, Entry const &y) { return x.begin < y.begin; });
  // Runs after the last allocation made here, so the RAM follows the finished map. Ranges that are
  // RAM already are left alone.
  for (Entry const &e : map)
    if (is_ram_type(e.type) && !Sim::is_ram(e.begin, e.end - e.begin + 1))
      Sim::add_ram(e.begin, e.end - e.begin + 1);
  // Loading writes to physical memory, as do the table steps after it, so all of them come after
  // the RAM is added.
  if (image)
    Sim::load_pe_image(*image, pe, base);
  else
    Sim::place_empty_boot_image(base);

  if (acpi)
    place_acpi();
  if (Sim_tcg2::enabled())
    Sim_tcg2::place();
  Sim::set_sysreg(Arch::Sysreg::midr, midr);
  // CurrentEL holds the level in bits 3:2, so 8 is EL2.
  Sim::set_sysreg(Arch::Sysreg::current_el, 2 << 2);
  Sim::set_smc_handler(psci);

  boot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot.GetMemoryMap = get_memory_map;
  boot.ExitBootServices = exit_boot_services;
  boot.AllocatePool = allocate_pool;
  boot.FreePool = free_pool;
  boot.AllocatePages = allocate_pages;
  boot.HandleProtocol = handle_protocol;
  boot.LocateProtocol = locate_protocol;
  runtime.ResetSystem = reset_system;
  con_out.OutputString = output_string;
  con_in.ReadKeyStroke = read_key;
  // A simulated physical address, not a pointer the host could follow.
  loaded_image.ImageBase = reinterpret_cast<void *>(base);
  // Only the size reported differs; the pages reserved for the image are image_size in either
  // case.
  loaded_image.ImageSize = image && image_size_is_file ? image->size() : image_size;
  // Counts the slots filled so far, which leaves no gaps: without ACPI the device tree takes slot
  // 0.
  UINTN tables = 0;
  if (acpi)
    {
      EFI_GUID acpi20 = ACPI_20_TABLE_GUID;
      config[tables].VendorGuid = acpi20;
      config[tables++].VendorTable = reinterpret_cast<void *>(acpi_at);
    }
  if (!dtb.empty())
    {
      // Copies just the tree's bytes; any further room reserved behind it is left as it is.
      memcpy(phys_map(dtb_at, dtb.size()), dtb.data(), dtb.size());
      EFI_GUID dtb_guid = EFI_DTB_TABLE_GUID;
      config[tables].VendorGuid = dtb_guid;
      config[tables++].VendorTable = reinterpret_cast<void *>(dtb_at);
    }
  if (Sim_tcg2::enabled())
    {
      EFI_GUID final_guid = KS_TCG2_FINAL_EVENTS_TABLE_GUID;
      config[tables].VendorGuid = final_guid;
      config[tables++].VendorTable = phys_map(Sim_tcg2::final_table(), 16);
    }

  // The system table lies in the firmware's runtime data, as on a board.
  systab = phys_ptr<EFI_SYSTEM_TABLE>(fw_at, sizeof(EFI_SYSTEM_TABLE));
  // Fields not set below have to read as null or zero.
  memset(systab, 0, sizeof *systab);
  systab->Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  systab->Hdr.HeaderSize = sizeof *systab;
  systab->BootServices = &boot;
  systab->RuntimeServices = &runtime;
  systab->ConOut = &con_out;
  systab->ConIn = &con_in;
  systab->NumberOfTableEntries = tables;
  systab->ConfigurationTable = config;
  return nullptr;
}

EFI_SYSTEM_TABLE *system_table() { return systab; }
// Just a value that is not null: the services here ignore the handle they are given.
EFI_HANDLE image_handle() { return reinterpret_cast<EFI_HANDLE>(0x1); }

} // namespace Sim_uefi_firmware
