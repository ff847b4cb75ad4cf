#include "uefi/serial_console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dt.h"
#include "dt_fixture.h"
#include "loader_harness.h"
#include "phys.h"
#include "sim_machine.h"
#include "uefi/acpi_tables.h"

namespace {

constexpr uint64_t DTB_BASE = 0x2000000;
constexpr uint64_t ACPI_BASE = 0x3000000;

// The fixture in RAM at DTB_BASE with /chosen stdout-path set to path.
void load_tree(char const *path)
{
  std::vector<uint8_t> blob = Ks::read_dtb("uefi_console");
  ASSERT_FALSE(blob.empty());
  // The path is written over the fixture's placeholder.
  std::string const old = "serial0:115200n8............";
  auto at = std::search(blob.begin(), blob.end(), old.begin(), old.end());
  ASSERT_NE(at, blob.end());
  ASSERT_LE(std::strlen(path), old.size());
  std::fill(at, at + old.size(), 0);
  std::memcpy(&*at, path, std::strlen(path));
  Sim::reset();
  Sim::add_ram(DTB_BASE, 0x10000);
  std::memcpy(phys_map(DTB_BASE, blob.size()), blob.data(), blob.size());
}

// The console UART that the tree with stdout-path set to path describes;
// false where it describes none. The loader must not stop on any of them.
bool from_tree(char const *path, Serial_console &s)
{
  load_tree(path);
  Dt dt;
  bool found = false;
  auto r = Ks::run([&] {
    dt.init(DTB_BASE);
    found = s.from_dt(dt);
  });
  EXPECT_FALSE(r.ended) << path;
  return found;
}

TEST(SerialConsole, FromStdoutPath)
{
  struct
  {
    char const *path;
    bool found;
    Serial_console::Kind kind;
    uint64_t base;
    uint16_t irq;
    uint8_t shift;
    uint32_t base_rate, baud;
  } const cases[] = {
    { "serial0:115200n8", true, Serial_console::Pl011, 0x9010000, 33, 0, 0, 115200 },
    { "serial0", true, Serial_console::Pl011, 0x9010000, 33, 0, 0, 0 },
    { "/soc/serial@20000", true, Serial_console::Ns16550, 0x9020000, 39, 2, 1500000, 0 },
    { "serial1:9600", true, Serial_console::Ns16550, 0x9020000, 39, 2, 1500000, 9600 },
    { "/soc", false, Serial_console::None, 0, 0, 0, 0, 0 },    // no UART
    { "serial7", false, Serial_console::None, 0, 0, 0, 0, 0 }, // no such alias
    { ":115200", false, Serial_console::None, 0, 0, 0, 0, 0 },
  };
  for (auto const &c : cases)
    {
      Serial_console s;
      EXPECT_EQ(from_tree(c.path, s), c.found) << c.path;
      if (!c.found)
        continue;
      EXPECT_EQ(s.kind, c.kind) << c.path;
      EXPECT_EQ(s.base, c.base) << c.path;
      EXPECT_EQ(s.irq, c.irq) << c.path;
      EXPECT_EQ(s.reg_shift, c.shift) << c.path;
      EXPECT_EQ(s.base_rate, c.base_rate) << c.path;
      EXPECT_EQ(s.baud, c.baud) << c.path;
    }
}

TEST(SerialConsole, RecordForTheKernel)
{
  Serial_console s;
  s.kind = Serial_console::Ns16550;
  s.base = 0x1C020000;
  s.base_rate = 1843200;
  s.baud = 115200;
  s.irq = 40;
  s.reg_shift = 2;
  uint8_t record[28];
  std::memset(record, 0xEE, sizeof record);
  s.fill_record(record);
  uint8_t const expect[28]
      = { 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x00, 0x20, 0x1C, 0x00, 0x00, 0xC2,
          0x01, 0x00, 40,   0,    2,    2,    0x00, 0x00, 0x02, 0x1C, 0,    0,    0,    0 };
  EXPECT_EQ(std::vector<uint8_t>(record, record + 28), std::vector<uint8_t>(expect, expect + 28));
}

// An SPCR table as the ACPI definition lays it out: the header (36 bytes),
// interface type at 36, the base address structure at 40, interrupt type
// at 52, IRQ at 53, GSIV at 54, configured baud rate at 58; from revision
// 3 the UART clock at 76; revision 4 adds the precise baud rate at 80, the
// namespace string's length and offset at 84 and 86, the string at 88.
// access_size: byte 43, from 1 (bytes) to 4 (quad words).
std::vector<uint8_t> spcr_table(uint8_t revision, uint8_t interface, uint64_t base, uint32_t clock,
                                char const *name_space = nullptr, uint8_t access_size = 3)
{
  size_t const name_len = name_space ? std::strlen(name_space) + 1 : 0;
  std::vector<uint8_t> t(revision >= 4 ? 88 + name_len : 80, 0);
  std::memcpy(&t[0], "SPCR", 4);
  uint32_t const len = uint32_t(t.size());
  std::memcpy(&t[4], &len, 4);
  t[8] = revision;
  t[36] = interface;
  t[40] = 0;  // memory space
  t[41] = 32; // register bit width
  t[43] = access_size;
  std::memcpy(&t[44], &base, 8);
  t[52] = 0x8; // GIC interrupt
  uint32_t const gsiv = 40;
  std::memcpy(&t[54], &gsiv, 4);
  t[58] = 7; // 115200
  if (revision >= 3)
    std::memcpy(&t[76], &clock, 4);
  if (revision >= 4)
    {
      uint16_t const length = uint16_t(name_len), offset = 88;
      std::memcpy(&t[84], &length, 2);
      std::memcpy(&t[86], &offset, 2);
      std::memcpy(&t[88], name_space, name_len);
    }
  uint8_t sum = 0;
  for (uint8_t b : t)
    sum = uint8_t(sum + b);
  t[9] = uint8_t(-sum);
  return t;
}

// The console UART that the table t (its header's length: len) describes;
// false where it describes none. The loader must not stop on any of them.
bool from_spcr(std::vector<uint8_t> const &t, uint32_t len, Serial_console &s)
{
  Sim::reset();
  Sim::add_ram(ACPI_BASE, 0x1000);
  std::memcpy(phys_map(ACPI_BASE, t.size()), t.data(), t.size());
  bool found = false;
  auto r = Ks::run([&] { found = s.from_spcr(ACPI_BASE, len); });
  EXPECT_FALSE(r.ended);
  return found;
}

TEST(SerialConsole, RecordFromSpcr)
{
  // A 16550 at 0x1C020000 with registers 4 bytes apart, GSIV 40, 115200
  // baud; its clock (1,843,200 Hz from revision 3 on) gives the divisor
  // base 115,200 = 0x1C200.
  std::vector<uint8_t> const rate_115200 = { 0x00, 0xC2, 0x01, 0x00 };
  std::vector<uint8_t> const rate_unknown = { 0, 0, 0, 0 };
  struct
  {
    char const *what;
    std::vector<uint8_t> table;
    std::vector<uint8_t> base_rate; // the record's bytes 8 to 11
  } const cases[] = {
    { "revision 2, no clock", spcr_table(2, 0x00, 0x1C020000, 0), rate_unknown },
    { "revision 3", spcr_table(3, 0x00, 0x1C020000, 1843200), rate_115200 },
    { "revision 4 with a namespace", spcr_table(4, 0x12, 0x1C020000, 1843200, "\\_SB.COM0"),
      rate_115200 },
    { "revision 4, clock not given", spcr_table(4, 0x00, 0x1C020000, 0, "\\_SB.COM0"),
      rate_unknown },
  };
  for (auto const &c : cases)
    {
      Serial_console s;
      ASSERT_TRUE(from_spcr(c.table, uint32_t(c.table.size()), s)) << c.what;
      uint8_t record[28];
      std::memset(record, 0xEE, sizeof record);
      s.fill_record(record);
      std::vector<uint8_t> expect = { 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE };
      expect.insert(expect.end(), c.base_rate.begin(), c.base_rate.end());
      std::vector<uint8_t> const rest
          = { 0x00, 0xC2, 0x01, 0x00, 40, 0, 2, 2, 0x00, 0x00, 0x02, 0x1C, 0, 0, 0, 0 };
      expect.insert(expect.end(), rest.begin(), rest.end());
      EXPECT_EQ(std::vector<uint8_t>(record, record + 28), expect) << c.what;
    }
}

TEST(SerialConsole, KindAndAccessWidthForTheKernel)
{
  // What the .console-uart module tells the kernel besides the record.
  using K = Console_uart_module;
  struct
  {
    char const *path;
    K::Kind kind;
    uint8_t width;
  } const trees[] = {
    { "serial0", K::Pl011, 4 },
    { "/soc/serial@20000", K::Ns16550, 1 }, // no reg-io-width: bytes
    { "/soc/serial@30000", K::Sbsa, 4 },
    { "/soc/serial@40000", K::Ns16550, 4 },
  };
  for (auto const &c : trees)
    {
      Serial_console s;
      ASSERT_TRUE(from_tree(c.path, s)) << c.path;
      EXPECT_EQ(s.module_kind(), c.kind) << c.path;
      EXPECT_EQ(s.access_width, c.width) << c.path;
    }

  // SPCR: the interface type, and the access size of the address structure
  // (byte 43: 1 byte to 4 quad word).
  struct
  {
    uint8_t interface, access_size;
    K::Kind kind;
    uint8_t width;
  } const tables[] = {
    { 0x03, 3, K::Pl011, 4 },   { 0x0D, 3, K::Sbsa, 4 },    { 0x0E, 0, K::Sbsa, 4 },
    { 0x00, 3, K::Ns16550, 4 }, { 0x00, 1, K::Ns16550, 1 }, { 0x12, 2, K::Ns16550, 2 },
  };
  for (auto const &c : tables)
    {
      std::vector<uint8_t> t
          = spcr_table(3, c.interface, 0x1C020000, 1843200, nullptr, c.access_size);
      Serial_console s;
      ASSERT_TRUE(from_spcr(t, uint32_t(t.size()), s)) << int(c.interface);
      EXPECT_EQ(s.module_kind(), c.kind) << int(c.interface) << " " << int(c.access_size);
      EXPECT_EQ(s.access_width, c.width) << int(c.interface) << " " << int(c.access_size);
    }
}

TEST(SerialConsole, SpcrThatDescribesNoUsableUart)
{
  struct
  {
    char const *what;
    std::vector<uint8_t> table;
    uint32_t len;
  } cases[] = {
    { "shorter than revision 2", spcr_table(2, 0x00, 0x1C020000, 0), 76 },
    { "unknown interface", spcr_table(3, 0x05, 0x1C020000, 1843200), 80 },
    { "no base address", spcr_table(3, 0x00, 0, 1843200), 80 },
  };
  for (auto const &c : cases)
    {
      Serial_console s;
      EXPECT_FALSE(from_spcr(c.table, c.len, s)) << c.what;
      EXPECT_EQ(s.kind, Serial_console::None) << c.what;
    }
}

// ACPI tables in RAM: a root pointer, a root table (32 or 64-bit entries)
// and the tables it lists.
struct Acpi_machine
{
  std::vector<uint8_t> mem = std::vector<uint8_t>(0x1000, 0);

  static void sum(uint8_t *p, size_t n, size_t at)
  {
    p[at] = 0;
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i)
      s = uint8_t(s + p[i]);
    p[at] = uint8_t(-s);
  }
  void table(size_t at, char const *sig, uint32_t len)
  {
    std::memcpy(&mem[at], sig, 4);
    std::memcpy(&mem[at + 4], &len, 4);
    sum(&mem[at], len, 9);
  }
  // Root pointer at 0, root table at 0x40 with entries, tables from 0x100.
  void build(unsigned revision, std::vector<char const *> const &sigs, char const *oem = "KSTEST")
  {
    std::memcpy(&mem[0], "RSD PTR ", 8);
    std::memcpy(&mem[9], oem, 6);
    mem[15] = uint8_t(revision);
    unsigned const entry = revision >= 2 ? 8 : 4;
    uint32_t const root_len = uint32_t(36 + entry * sigs.size());
    for (size_t i = 0; i < sigs.size(); ++i)
      {
        uint64_t const a = ACPI_BASE + 0x100 + 0x100 * i;
        std::memcpy(&mem[0x40 + 36 + entry * i], &a, entry);
        table(0x100 + 0x100 * i, sigs[i], 80);
      }
    if (revision >= 2)
      {
        uint32_t const len = 36;
        uint64_t const xsdt = ACPI_BASE + 0x40;
        std::memcpy(&mem[20], &len, 4);
        std::memcpy(&mem[24], &xsdt, 8);
        table(0x40, "XSDT", root_len);
      }
    else
      {
        uint32_t const rsdt = uint32_t(ACPI_BASE + 0x40);
        std::memcpy(&mem[16], &rsdt, 4);
        table(0x40, "RSDT", root_len);
      }
    sum(&mem[0], 20, 8);
    if (revision >= 2)
      sum(&mem[0], 36, 32);
  }
  void load()
  {
    Sim::reset();
    Sim::add_ram(ACPI_BASE, 0x1000);
    std::memcpy(phys_map(ACPI_BASE, mem.size()), mem.data(), mem.size());
  }
};

TEST(AcpiTables, FindTableThroughEitherRootTable)
{
  for (unsigned revision : { 0u, 2u })
    {
      Acpi_machine m;
      m.build(revision, { "FACP", "APIC", "SPCR" });
      m.load();
      EXPECT_EQ(Acpi::find_table(ACPI_BASE, "SPCR"), ACPI_BASE + 0x300) << revision;
      EXPECT_EQ(Acpi::find_table(ACPI_BASE, "FACP"), ACPI_BASE + 0x100) << revision;
      EXPECT_EQ(Acpi::find_table(ACPI_BASE, "DBG2"), 0u) << revision;
      EXPECT_EQ(Acpi::table_length(ACPI_BASE + 0x300), 80u);
      EXPECT_TRUE(Acpi::oem_is(ACPI_BASE, "KSTEST"));
      EXPECT_FALSE(Acpi::oem_is(ACPI_BASE, "RPIFDN"));
    }
}

TEST(AcpiTables, DamagedTablesDoNotCount)
{
  struct
  {
    char const *what;
    void (*damage)(Acpi_machine &);
  } const cases[] = {
    { "table checksum", [](Acpi_machine &m) { m.mem[0x300 + 50] ^= 1; } },
    { "table length", [](Acpi_machine &m) { m.mem[0x300 + 6] = 0x20; } },
    { "root table checksum", [](Acpi_machine &m) { m.mem[0x40 + 40] ^= 1; } },
    { "root pointer signature", [](Acpi_machine &m) { m.mem[3] = 'X'; } },
    { "root pointer checksum", [](Acpi_machine &m) { m.mem[12] ^= 1; } },
  };
  for (auto const &c : cases)
    {
      Acpi_machine m;
      m.build(2, { "FACP", "APIC", "SPCR" });
      c.damage(m);
      m.load();
      EXPECT_EQ(Acpi::find_table(ACPI_BASE, "SPCR"), 0u) << c.what;
    }
}

} // namespace
