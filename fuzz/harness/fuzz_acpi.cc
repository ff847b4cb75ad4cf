// The ACPI tables of UEFI firmware, as the generic UEFI machine's platform
// reads them on a board: probe (the root pointer's maker), init (the SPCR
// table through find_table, the console from it, the FADT's Arm boot
// flags) and setup_memory_map. The firmware publishes the root pointer
// (RSDP) in its configuration table.
//
// The input: a flags byte, the root pointer (36 bytes), the root table
// (XSDT from revision 2 on, else RSDT) and the tables it lists, each as
// long as its header says. The harness puts each where firmware puts its
// tables, on pages of its own in ACPI memory that the memory map lists,
// and writes the addresses that link them (the root pointer's to the root
// table, the root table's entries to the tables in turn): what the tables
// say is the input's, where they are is the firmware's. Each table is
// exactly as long as its header says, but holds at least the header (the
// root pointer 20 bytes before revision 2, else 36): every byte behind it
// is unreadable, so a read past a table is a finding. Flags bit 0: the checksums are made right
// after the addresses are written, so that the tables' contents get past them.
#include <string.h>

#include <algorithm>
#include <vector>

#include "bytes.h"
#include "efi_firmware.h"
#include "fuzz_efi_firmware.h"
#include "fuzz_machine.h"
#include "sim_machine.h"
#include "uefi/platform_uefi.h"

namespace {
constexpr uint64_t TABLES_AT = 0x3e000000; // the root pointer's page; one page per table after it
constexpr uint64_t RAM = 0x40000000;
constexpr uint64_t RAM_SIZE = 0x1000000;
constexpr uint64_t HEADER = 36;
constexpr uint64_t MAX_TABLE = 1u << 20; // the loader reads no longer table
constexpr unsigned MAX_TABLES = 16;
constexpr uint64_t TABLE_PAGES = 0x110; // pages per table slot, more than MAX_TABLE

struct Table
{
  std::vector<uint8_t> bytes;
  uint64_t at;
};

void fix_checksum(std::vector<uint8_t> &t, size_t n, size_t at)
{
  if (t.size() < n || at >= n)
    return;
  t[at] = 0;
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i)
    s = uint8_t(s + t[i]);
  t[at] = uint8_t(-s);
}

// A memory map of the machine: its RAM and the firmware's ACPI pages.
std::vector<uint8_t> memory_map(uint64_t acpi_pages)
{
  std::vector<uint8_t> map(2 * 48, 0);
  EFI_MEMORY_DESCRIPTOR d{};
  d.Type = EfiACPIReclaimMemory;
  d.PhysicalStart = TABLES_AT;
  d.NumberOfPages = acpi_pages;
  memcpy(map.data(), &d, sizeof d);
  d.Type = EfiConventionalMemory;
  d.PhysicalStart = RAM;
  d.NumberOfPages = RAM_SIZE / 4096;
  memcpy(map.data() + 48, &d, sizeof d);
  return map;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1 + 36)
    return 0;
  bool const fix = data[0] & 1;
  std::vector<uint8_t> rsdp(data + 1, data + 1 + 36);
  bool const v2 = rsdp[15] >= 2;
  rsdp.resize(v2 ? 36 : 20);

  // The root table and the others, each as long as its header says.
  std::vector<Table> tables;
  for (size_t o = 1 + 36; o < size && tables.size() < MAX_TABLES;)
    {
      // A table holds at least its header; one that says it is longer than
      // the loader reads takes the rest of the input.
      // (A header cut short by the input's end reads as zero-filled.)
      uint8_t head[8] = {};
      memcpy(head, data + o, std::min<size_t>(8, size - o));
      uint64_t const declared = get_le32(head + 4);
      size_t const take = std::max<size_t>(
          1, std::min<size_t>(declared <= MAX_TABLE ? declared : size, size - o));
      Table t{ std::vector<uint8_t>(data + o, data + o + take), 0 };
      t.bytes.resize(std::max<uint64_t>(declared <= MAX_TABLE ? declared : take, HEADER), 0);
      t.at = TABLES_AT + 4096 * TABLE_PAGES * (tables.size() + 1);
      tables.push_back(t);
      o += take;
    }

  // The links: the root pointer to the root table, its entries to the
  // tables behind it in turn, or to the root table itself when there are
  // none; entries beyond those hold 0 (no table), so that a long root table
  // does not list one table a hundred thousand times.
  put_le32(rsdp.data() + 16, 0);
  if (v2)
    put_le64(rsdp.data() + 24, 0);
  if (!tables.empty())
    {
      Table &root = tables[0];
      put_le32(rsdp.data() + 16, uint32_t(root.at));
      if (v2)
        put_le64(rsdp.data() + 24, root.at);
      // In the width the root table's signature gives (the loader reads
      // an XSDT's entries as 64 bits, an RSDT's as 32), over an entry area
      // cleared first.
      unsigned const entry = memcmp(root.bytes.data(), "XSDT", 4) ? 4 : 8;
      std::fill(root.bytes.begin() + HEADER, root.bytes.end(), 0);
      size_t const others = tables.size() - 1;
      for (size_t off = HEADER, i = 0;
           off + entry <= root.bytes.size() && i < std::max<size_t>(others, 1); off += entry, ++i)
        {
          uint64_t const a = tables[others ? 1 + i : 0].at;
          if (entry == 8)
            put_le64(root.bytes.data() + off, a);
          else
            put_le32(root.bytes.data() + off, uint32_t(a));
        }
    }
  if (fix)
    {
      fix_checksum(rsdp, 20, 8);
      if (v2)
        fix_checksum(rsdp, 36, 32);
      for (Table &t : tables)
        fix_checksum(t.bytes, t.bytes.size(), 9);
    }

  Fuzz::run([&] {
    Fuzz::add_free_ram(RAM, RAM_SIZE);
    Fuzz::Efi::Firmware f;
    f.rsdp = Fuzz::place_at(TABLES_AT, rsdp.data(), rsdp.size());
    for (Table const &t : tables)
      Fuzz::place_at(t.at, t.bytes.data(), t.bytes.size());
    f.map = memory_map(TABLE_PAGES * (MAX_TABLES + 1));
    Fuzz::Efi::start(f);
    // A platform of this input's own: it keeps what init found. A fatal
    // stop leaves it without its destructor, which frees nothing.
    Platform_uefi platform;
    if (!platform.probe())
      return;
    platform.init();
    platform.setup_memory_map();
  });
  return 0;
}
