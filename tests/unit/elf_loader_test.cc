/*
 * Exercises the ELF scanner and loader on small files built with Elf_fixture and placed in
 * simulated RAM. scan_program checks the headers, reserves a region for the loadable segments and
 * hands back an offset; load_program takes that offset, copies the file bytes, clears the rest of
 * each segment, frees the module's region and returns the moved entry point. Both use the global
 * ram_list and regions_list, so run bodies call lists() first, and machine() has to come before
 * anything is placed in RAM. A stop shows as outcome Sim::Reboot with text that closes with
 * panic_tail.
 */
#include <gtest/gtest.h>

#include "boot_modules_image_mode.h"
#include "elf_fixture.h"
#include "elf_loader.h"
#include "elf_segments.h"
#include "loader_harness.h"
#include "region.h"
#include "sim_loader_image.h"

using namespace Elf_fixture;

namespace {

// 8 MiB is clear of the loader's image and of the low addresses the segments are loaded to, so
// loading does not overwrite the file it reads from.
constexpr uint64_t MOD = 0x800000; // where the ELF files lie

// 64 MiB of RAM at 0, empty lists; the loader's image at [1 MiB, 2 MiB).
void machine()
{
  Sim::reset();
  Sim::add_ram(0, 0x4000000);
  Sim::set_loader_image(0x100000, 0x100000, 0x200000, 0);
}

// Called inside the run. The RAM entry matches the 64 MiB of machine(), with an inclusive end. The
// loader's own region is not added here: tests that need it as an obstacle add it themselves.
void lists()
{
  init_memory_lists();
  ram_list.add(Region(0, 0x3ffffff, ".ram", Region::Ram));
}

// A module region as the module provider reserves it.
void reserve_module(Module const &m)
{
  // Module::end lies one past the last byte, a region's end is the last byte itself. The name has
  // to be this very constant, because find_obstacle recognises it by address and not by text.
  regions_list.add(Region(m.start, m.end - 1, MODULE_REGION_NAME, Region::Boot, 0));
}

// A loadable segment, as type 1 is the fixture's default. If data is shorter than memsz, the
// remainder is memory without file bytes, such as a .bss.
Segment load(uint64_t paddr, uint64_t memsz, std::vector<uint8_t> data = {},
             uint64_t align = 0x1000)
{
  Segment s;
  s.paddr = paddr;
  s.memsz = memsz;
  s.data = std::move(data);
  s.align = align;
  return s;
}

// A dynamic segment (type 2) marks a program that can be moved. It is not reserved itself.
Segment dynamic()
{
  Segment s;
  s.type = 2;
  s.flags = 0x6;
  s.memsz = 0x100;
  return s;
}

// Begin and inclusive end of the regions of one type, in list order.
std::vector<std::pair<uint64_t, uint64_t>> ranges_of(Region::Type t)
{
  std::vector<std::pair<uint64_t, uint64_t>> v;
  for (Region const &r : regions_list)
    if (r.type() == t)
      v.emplace_back(r.begin(), r.end());
  return v;
}

} // namespace

TEST(Elf, KindCodes)
{
  struct
  {
    // The access bits are mirrored: ELF has read as 4 and execute as 1, the code has read as 1 and
    // execute as 4, and write is 2 in both. Flags 0x4 of a loadable segment thus give 0x301 and
    // flags 0x1 give 0x304. The type goes into the bits above, and types without a code of their
    // own give 0 there.
    uint32_t type, flags, code;
  } const cases[] = {
    { 1, 0x4, 0x301 },       { 1, 0x7, 0x307 },     { 1, 0x1, 0x304 }, { 2, 0x6, 0x10003 },
    { 0x10, 0x4, 0x100001 }, { 0x11, 0, 0x110000 }, { 4, 0x2, 0x2 },   { 0x6474e551, 0, 0 },
  };
  for (auto const &c : cases)
    EXPECT_EQ(segment_kind(c.type, c.flags), c.code) << c.type << " " << c.flags;
}

TEST(Elf, HeaderChecks)
{
  struct
  {
    // Class 1 is 32-bit, encoding 2 is big-endian and machine 62 is x86-64; 183 is AArch64. Each
    // row differs from a valid file in one point.
    uint8_t cls, enc;
    uint16_t machine;
    bool bad_magic;
    char const *error;
  } const cases[] = {
    { 2, 1, 183, true, "no ELF executable" },
    { 1, 1, 183, false, "wrong ELF architecture" },
    { 2, 2, 183, false, "wrong ELF architecture" },
    { 2, 1, 62, false, "wrong ELF architecture" },
  };
  machine();
  for (auto const &c : cases)
    {
      Elf e;
      e.elf_class = c.cls, e.encoding = c.enc, e.machine = c.machine;
      e.segments = { load(0x300000, 0x1000) };
      std::vector<uint8_t> b = e.bytes();
      if (c.bad_magic)
        b[1] = 'e';
      auto r = Ks::run([&] {
        lists();
        uint64_t off;
        scan_program(place(MOD, b, "prog"), Region::Root, &off, 0, 0);
      });
      EXPECT_EQ(r.outcome, Sim::Reboot);
      EXPECT_EQ(Ks::lf(r.out),
                std::string("  Scanning prog\n\nCould not gather load section infos (") + c.error
                    + ")" + panic_tail);
    }
}

TEST(Elf, FindSegmentByKindByte)
{
  machine();
  Elf e;
  // Lies inside the loadable segment before it, so the search has to go by kind and not by
  // address.
  Segment kip = load(0x201000, 0x2000);
  kip.type = 0x10;
  Segment opts = load(0x204000, 0x180);
  opts.type = 0x11;
  e.segments = { load(0x200000, 0x8000), kip, opts };
  // found_dyn starts as true and the others as false, so each expected result must come from the
  // call.
  bool found_kip = false, found_opts = false, found_dyn = true;
  uint64_t a = 0, s = 0, a2 = 0, s2 = 0, x, y;
  auto r = Ks::run([&] {
    Module m = place(MOD, e.bytes(), "k");
    found_kip = find_segment(m, 0x100000, &a, &s);
    found_opts = find_segment(m, 0x110007, &a2, &s2); // access bits do not count
    found_dyn = find_segment(m, 0x10000, &x, &y);
  });
  EXPECT_FALSE(r.ended);
  EXPECT_TRUE(found_kip);
  EXPECT_EQ(a, 0x201000u);
  EXPECT_EQ(s, 0x2000u);
  EXPECT_TRUE(found_opts);
  EXPECT_EQ(a2, 0x204000u);
  EXPECT_EQ(s2, 0x180u);
  EXPECT_FALSE(found_dyn);
}

TEST(ScanProgram, FreeRamStaysAtLinkAddresses)
{
  machine();
  Elf e;
  Segment none = load(0x340000, 0); // memsz 0: not reserved
  Segment bss = load(0x310000, 0x2000);
  e.segments = { load(0x300000, 0x3000, pattern(0x100)), none, bss, dynamic() };
  // Not 0, so that the 0 expected below must have been written by the scan.
  uint64_t off = 1;
  auto r = Ks::run([&] {
    lists();
    Module m = place(MOD, e.bytes(), "sigma0");
    reserve_module(m);
    scan_program(m, Region::Pager0, &off, 0, 0);
  });
  EXPECT_FALSE(r.ended) << r.out;
  EXPECT_EQ(Ks::lf(r.out), "  Scanning sigma0\n");
  EXPECT_EQ(off, 0u);
  using R = std::vector<std::pair<uint64_t, uint64_t>>;
  // The segment of size 0 and the dynamic one are absent, while the one without file bytes is
  // reserved in full: 0x310000 + 0x2000 - 1 is 0x311fff.
  EXPECT_EQ(ranges_of(Region::Pager0), (R{ { 0x300000, 0x302fff }, { 0x310000, 0x311fff } }));
  Region const *p = regions_list.find(Region(0x300000, 0x300000));
  ASSERT_TRUE(p);
  EXPECT_STREQ(p->name(), "sigma0");
  EXPECT_EQ(p->sub_type(), 0);
  EXPECT_TRUE(p->eager());
}

TEST(ScanProgram, RelocationDecision)
{
  // lowest free place: RAM starts at 0, addresses below 8 are never handed
  // out, the loader occupies [1 MiB, 2 MiB).
  struct
  {
    char const *what;
    uint64_t paddr;
    uint64_t align;
    // Whether the file has a dynamic segment. In these rows it always does, so a move is possible;
    // whether it happens depends on the obstacles, the RAM and the attribute.
    bool dynamic;
    // Passes a reloc attribute, which forces a move even when the link address is free: 0x400000
    // goes to 0x10000.
    bool reloc_attr;
    // A lower bound for the alignment, used for the kernel. The place keeps its distance from the
    // 2 MiB boundary: 0x180000 moves by 0x200000 to 0x380000, not to 0x200000.
    uint64_t min_align;
    Region::Type type;
    // Added modulo 2^64, so a move downwards is a huge number that wraps to the right address. In
    // the first row 0x10000 - 0x120000 added to 0x120000 gives 0x10000, the first 64 KiB boundary
    // above 0.
    uint64_t offset;
  } const cases[] = {
    { "pie over the loader, 64k", 0x120000, 0x10000, true, false, 0, Region::Root,
      0x10000ull - 0x120000 },
    { "kernel, at least 2M", 0x180000, 0x1000, true, false, 0x200000, Region::Kern,
      0x200000 - 0x000000 },
    { "pie in free RAM", 0x400000, 0x10000, true, false, 0, Region::Root, 0 },
    { "reloc attribute moves it", 0x400000, 0x10000, true, true, 0, Region::Root,
      0x10000ull - 0x400000 },
    { "outside RAM", 0x8000000, 0x1000, true, false, 0, Region::Root, 0x1000ull - 0x8000000 },
  };
  static uint8_t const reloc[] = { 0x80, 5, 1, 'r', 'e', 'l', 'o', 'c', 'y', 0 };
  for (auto const &c : cases)
    {
      machine();
      Elf e;
      // Two segments with a gap between them. They move by one common offset, so the free place
      // must hold the whole span of 0x5000 bytes.
      e.segments
          = { load(c.paddr, 0x3000, {}, c.align), load(c.paddr + 0x4000, 0x1000, {}, c.align) };
      if (c.dynamic)
        e.segments.push_back(dynamic());
      uint64_t off = 7;
      auto r = Ks::run([&] {
        lists();
        // Makes the loader's image an obstacle; without this entry the programs linked into it
        // would stay where they are.
        regions_list.add(loader_region());
        Module m = place(MOD, e.bytes(), "p", c.reloc_attr ? reloc : nullptr);
        reserve_module(m);
        scan_program(m, c.type, &off, 0, c.min_align);
      });
      EXPECT_FALSE(r.ended) << c.what << r.out;
      EXPECT_EQ(off, c.offset) << c.what;
      Region const *seg = regions_list.find(Region(c.paddr + c.offset, c.paddr + c.offset));
      ASSERT_TRUE(seg) << c.what;
      EXPECT_EQ(seg->type(), c.type) << c.what;
    }
}

TEST(ScanProgram, EmptyRelocValueAndNoDynamicKeepPlace)
{
  static uint8_t const reloc_empty[] = { 0x80, 5, 0, 'r', 'e', 'l', 'o', 'c', 0 };
  machine();
  Elf e;
  // The program could be moved, but its link address is free and an attribute with an empty value
  // does not ask for a move.
  e.segments = { load(0x400000, 0x1000), dynamic() };
  uint64_t off = 7;
  auto r = Ks::run([&] {
    lists();
    uint64_t o;
    scan_program(place(MOD, e.bytes(), "p", reloc_empty), Region::Root, &off, 0, 0);
    (void)o;
  });
  EXPECT_FALSE(r.ended) << r.out;
  EXPECT_EQ(off, 0u);
}

TEST(ScanProgram, FixedProgramOverTheLoaderStops)
{
  machine();
  Elf e;
  // The segment covers 0x1ff000-0x200fff and so shares one page with the loader's image. Having no
  // dynamic segment it cannot move, and adding its region to the list stops the boot.
  e.segments = { load(0x1ff000, 0x2000) };
  std::vector<uint8_t> const b = e.bytes();
  auto r = Ks::run([&] {
    lists();
    regions_list.add(loader_region());
    uint64_t off;
    scan_program(place(MOD, b, "fixed"), Region::Root, &off, 0, 0);
  });
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r.out),
            "  Scanning fixed\n"
            "  New region for list regions:\t    [   1ff000,    200fff] {     2000} Root   fixed\n"
            "  overlaps with:         \t    [   100000,    1fffff] {   100000} Boot   kernstart\n"
            "Regions of list 'regions'\n"
            "    [   100000,    1fffff] {   100000} Boot   kernstart\n"
            "region overlap"
                + panic_tail);
}

TEST(ScanProgram, ObstacleRule)
{
  // An array of its own, so that it has the same text as the module name but another address.
  static char const other_module_text[] = ".Module";
  struct
  {
    char const *name;
    Region::Type type;
    short sub_type;
    // Module regions are passed over whatever their type, as is a Boot region of sub type 5. The
    // same sub type with type Arch still counts as an obstacle.
    bool obstacle;
  } const cases[] = {
    { MODULE_REGION_NAME, Region::Boot, 0, false },
    { MODULE_REGION_NAME, Region::Root, 7, false },
    { other_module_text, Region::Boot, 0, true }, // names count by identity
    { ".x", Region::Boot, 5, false },
    { ".x", Region::Boot, 4, true },
    { ".x", Region::Arch, 5, true },
    { ".x", Region::Ram, 0, true },
  };
  machine();
  for (auto const &c : cases)
    {
      Region const *found = nullptr;
      Region *first = nullptr;
      auto r = Ks::run([&] {
        lists();
        regions_list.add(Region(0x1000, 0x1fff, ".before", Region::Kern));
        regions_list.add(Region(0x3000, 0x3fff, c.name, c.type, c.sub_type));
        regions_list.add(Region(0x4000, 0x4fff, ".after", Region::Kern));
        // The end is inclusive, so the search range also touches the first byte of .after at
        // 0x4000. If the region in question is passed over, the result is therefore .after and not
        // null.
        found = find_obstacle(Region(0x2000, 0x4000));
        first = regions_list.begin() + 1;
      });
      EXPECT_FALSE(r.ended);
      if (c.obstacle)
        EXPECT_EQ(found, first) << c.name << " " << c.type;
      else
        EXPECT_EQ(found, first + 1) << c.name << " " << c.type; // the next one in list order
    }
}

TEST(LoadProgram, CopiesZeroFillsNamesAndFrees)
{
  struct
  {
    char const *what;
    uint64_t paddr;
    uint64_t file_offset; // in the ELF file
    // The rows combine aligned and unaligned source and destination, a length below one word and
    // no bytes at all, since the result must not depend on how the copy is split up.
    size_t filesz;
  } const cases[] = {
    { "both aligned", 0x300000, 0x1000, 0x1234 },
    { "destination unaligned", 0x300003, 0x1000, 0x1234 },
    { "source unaligned", 0x300000, 0x1005, 0x1234 },
    { "short", 0x300008, 0x1000, 7 },
    { "no file bytes", 0x300000, 0x1000, 0 },
  };
  for (auto const &c : cases)
    {
      machine();
      std::vector<uint8_t> data = pattern(c.filesz, 3);
      Elf e;
      e.entry = 0x300040;
      Segment s = load(c.paddr, 0x2000, data);
      s.file_offset = c.file_offset;
      e.segments = { s };
      uint64_t entry = 0;
      std::vector<uint8_t> bytes = e.bytes();
      auto r = Ks::run([&] {
        lists();
        // Covers the page before the segment and the memory behind it. Bytes that should be
        // cleared are not 0 by chance, and a write past either end is noticed.
        memset(ram(0x2ff000, 0x5000), 0xaa, 0x5000);
        // The load message stops at the blank and prints roottask, while the scan message and the
        // region carry the whole string.
        Module m = place(MOD, bytes, "roottask arg");
        reserve_module(m);
        uint64_t off;
        scan_program(m, Region::Root, &off, 0, 0);
        entry = load_program(m, "[ROOTTASK]", off);
      });
      ASSERT_FALSE(r.ended) << c.what << r.out;
      EXPECT_EQ(Ks::lf(r.out), "  Scanning roottask arg\n  Loading roottask\n") << c.what;
      EXPECT_EQ(entry, 0x300040u);
      EXPECT_EQ(std::vector<uint8_t>(ram(c.paddr), ram(c.paddr) + c.filesz), data) << c.what;
      // In the first row the file brings 0x1234 of 0x2000 bytes, so the last 0xdcc bytes have to
      // be 0.
      EXPECT_EQ(std::vector<uint8_t>(ram(c.paddr + c.filesz), ram(c.paddr + 0x2000)),
                std::vector<uint8_t>(0x2000 - c.filesz, 0))
          << c.what;
      EXPECT_EQ(*ram(c.paddr - 1), 0xaa) << c.what;
      EXPECT_EQ(*ram(c.paddr + 0x2000), 0xaa) << c.what;
      // The ELF file is free again; the segment keeps the module's name.
      EXPECT_EQ(regions_list.find(Region(MOD, MOD + bytes.size() - 1)), nullptr) << c.what;
      Region const *seg = regions_list.find(Region(c.paddr, c.paddr));
      ASSERT_TRUE(seg);
      EXPECT_STREQ(seg->name(), "roottask arg");
    }
}

// Tails of a word or less are cleared as well, and not a byte more.
TEST(LoadProgram, ShortTailsAreZeroed)
{
  struct
  {
    uint64_t paddr;
    size_t filesz;
    // The tails are 1, 8, 9, 8, 1 and 8 bytes long. In the fourth row the segment starts
    // unaligned, but its tail begins at 0x300003 + 0x0d = 0x300010, on a word boundary.
    uint64_t memsz;
  } const cases[] = {
    { 0x300000, 0x10, 0x11 }, { 0x300000, 0x10, 0x18 }, { 0x300000, 0x10, 0x19 },
    { 0x300003, 0x0d, 0x15 }, { 0x300000, 0x3f, 0x40 }, { 0x300000, 0, 8 },
  };
  for (auto const &c : cases)
    {
      machine();
      Elf e;
      e.segments = { load(c.paddr, c.memsz, pattern(c.filesz, 9)) };
      std::vector<uint8_t> const bytes = e.bytes();
      auto r = Ks::run([&] {
        lists();
        memset(ram(0x300000, 0x1000), 0xaa, 0x1000);
        Module m = place(MOD, bytes, "p");
        reserve_module(m);
        uint64_t off;
        scan_program(m, Region::Root, &off, 0, 0);
        load_program(m, "[X]", off);
      });
      ASSERT_FALSE(r.ended) << r.out;
      std::vector<uint8_t> want = pattern(c.filesz, 9);
      want.resize(c.memsz, 0);
      // One byte behind the segment that must keep the fill value.
      want.push_back(0xaa);
      EXPECT_EQ(std::vector<uint8_t>(ram(c.paddr), ram(c.paddr) + c.memsz + 1), want)
          << c.filesz << " of " << c.memsz;
    }
}

TEST(LoadProgram, OneByteSegmentIsReservedAndLoaded)
{
  machine();
  Elf e;
  e.entry = 0x300000;
  // The second segment begins and ends at 0x301000. With inclusive ends that is a valid region of
  // size 1, so it must not be mistaken for an empty one.
  e.segments = { load(0x300000, 0x1000, pattern(0x10)), load(0x301000, 1, { 0x5c }) };
  std::vector<uint8_t> bytes = e.bytes();
  std::vector<std::pair<uint64_t, uint64_t>> reserved;
  auto r = Ks::run([&] {
    lists();
    memset(ram(0x301000, 2), 0xaa, 2);
    Module m = place(MOD, bytes, "roottask");
    reserve_module(m);
    uint64_t off;
    scan_program(m, Region::Root, &off, 0, 0);
    reserved = ranges_of(Region::Root);
    load_program(m, "[ROOTTASK]", off);
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(Ks::lf(r.out), "  Scanning roottask\n  Loading roottask\n");
  EXPECT_EQ(reserved, (std::vector<std::pair<uint64_t, uint64_t>>{ { 0x300000, 0x300fff },
                                                                   { 0x301000, 0x301000 } }));
  EXPECT_EQ(*ram(0x301000), 0x5c);
  EXPECT_EQ(*ram(0x301001), 0xaa);
  Region const *seg = regions_list.find(Region(0x301000, 0x301000));
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->size(), 1u);
  EXPECT_STREQ(seg->name(), "roottask");
}

TEST(LoadProgram, OffsetLineAndEntry)
{
  struct
  {
    // The second value is -0x100000 in 64 bits. The message shows it with a sign, and adding it to
    // the entry 0x400100 gives 0x300100.
    uint64_t offset;
    char const *line;
  } const cases[] = {
    { 0x10000, "  Loading [PAGER0] (offset +0x10000)\n" },
    { uint64_t(-0x100000), "  Loading [PAGER0] (offset -0x100000)\n" },
  };
  for (auto const &c : cases)
    {
      machine();
      Elf e;
      e.entry = 0x400100;
      e.segments = { load(0x400000, 0x1000, pattern(0x10)) };
      uint64_t entry = 0;
      auto r = Ks::run([&] {
        lists();
        // Without a name the load message falls back to the title passed to load_program.
        Module m = place(MOD, e.bytes(), nullptr);
        // scan_program is not called here, so the target region has to be reserved by hand at the
        // moved address; load_program requires it.
        regions_list.add(
            Region::start_size(0x400000 + c.offset, 0x1000, ".[Unknown]", Region::Pager0));
        entry = load_program(m, "[PAGER0]", c.offset);
      });
      ASSERT_FALSE(r.ended) << r.out;
      EXPECT_EQ(Ks::lf(r.out), c.line);
      EXPECT_EQ(entry, 0x400100 + c.offset);
      EXPECT_EQ(*ram(0x400000 + c.offset), pattern(1)[0]);
    }
}

TEST(LoadProgram, FreesTheExactRangeWhenPagesDoNotFit)
{
  machine();
  Elf e;
  e.segments = { load(0x400000, 0x1000, pattern(0x10)) };
  auto r = Ks::run([&] {
    lists();
    Module m = place(MOD, e.bytes(), "p");
    // The module's region ends with the module, not on a page boundary.
    regions_list.add(Region(MOD, m.end - 1, MODULE_REGION_NAME, Region::Root, 7));
    regions_list.add(Region(m.end, MOD + 0x1fff, ".next", Region::Root));
    regions_list.add(Region::start_size(0x400000, 0x1000, "p", Region::Root));
    load_program(m, "[X]", 0);
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(regions_list.find(Region(MOD, MOD)), nullptr);
  EXPECT_NE(regions_list.find(Region(MOD + 0x1fff, MOD + 0x1fff)), nullptr);
}

TEST(LoadProgram, Failures)
{
  struct
  {
    char const *what;
    // The first segment starts in the last page of RAM and ends at 0x4001000, one page too far;
    // the message prints that end as the address behind the last byte. The second is inside RAM,
    // but its target has no region.
    uint64_t paddr;
    bool reserve;
    char const *out;
  } const cases[] = {
    { "outside RAM", 0x3fff000, true,
      "  Loading p\n"
      "To be loaded binary region is out of memory region.\n"
      " Binary region: 3fff000 - 4001000\n"
      "  RAM: 0000000000000000 - 0000000003ffffff: 65536kB\n"
      "Binary outside memory" },
    { "not reserved", 0x400000, false,
      "  Loading p\n"
      "could not find 400000\n"
      "Regions of list 'regions'\n"
      "Oops: region for module not found\n" },
  };
  for (auto const &c : cases)
    {
      machine();
      Elf e;
      e.segments = { load(c.paddr, 0x2000, pattern(0x10)) };
      std::vector<uint8_t> const b = e.bytes();
      auto r = Ks::run([&] {
        lists();
        Module m = place(MOD, b, "p");
        load_program(m, "[X]", 0);
      });
      EXPECT_EQ(r.outcome, Sim::Reboot) << c.what;
      EXPECT_EQ(Ks::lf(r.out), c.out + panic_tail) << c.what;
    }
}

TEST(LoadProgram, BadFileAtLoadTime)
{
  machine();
  Elf e;
  e.elf_class = 1;
  std::vector<uint8_t> const b = e.bytes();
  auto r = Ks::run([&] {
    lists();
    // The scan is left out on purpose: load_program checks the header itself and has its own
    // wording for the error.
    load_program(place(MOD, b, "p"), "[X]", 0);
  });
  EXPECT_EQ(Ks::lf(r.out),
            "  Loading p\nCan't load module (wrong ELF architecture)\n" + panic_tail);
}

// Headers or file bytes beyond the module's data stop the boot instead of
// reading whatever lies behind the module.
TEST(LoadProgram, FileOutsideTheModuleStops)
{
  struct
  {
    char const *what;
    // Selects how the file is damaged below. Variants 0 and 2 are caught by the scan, so loading
    // never starts; variants 1 and 3 pass the scan and stop in load_program, where the file bytes
    // are used.
    int variant;
    char const *out;
  } const cases[] = {
    { "header table", 0,
      "  Scanning p\nELF file p: program header 1 lies outside the module data" },
    { "file bytes", 1,
      "  Scanning p\n  Loading p\nELF file p: segment file bytes b0 - 10b0 lie outside the module "
      "data" },
    { "cut header", 2, "  Scanning p\nELF file p: header lies outside the module data" },
    { "file size over memory size", 3,
      "  Scanning p\n  Loading p\nELF file p: segment file size 20 exceeds its memory size 10" },
  };
  for (auto const &c : cases)
    {
      machine();
      Elf e;
      e.segments = { load(0x400000, 0x1000, pattern(0x10)), load(0x402000, 0x1000) };
      std::vector<uint8_t> b = e.bytes();
      // Two headers need 0x40 + 2 * 0x38 = 0xb0 bytes, but the file now ends at 0x98, inside the
      // second one.
      if (c.variant == 0)
        b.resize(0x40 + 0x38 + 0x20); // second header cut short
      // The data starts at 0xb0, so the claimed end is 0x10b0. The size equals the memory size of
      // the segment, which keeps the check of variant 3 out of the way.
      if (c.variant == 1)
        put_le64(&b[0x40 + 0x20], 0x1000); // p_filesz far beyond the file
      if (c.variant == 2)
        b.resize(0x30);
      if (c.variant == 3)
        {
          e.segments = { load(0x400000, 0x10, pattern(0x20)) };
          b = e.bytes();
        }
      auto r = Ks::run([&] {
        lists();
        Module m = place(MOD, b, "p");
        uint64_t off;
        scan_program(m, Region::Root, &off, 0, 0);
        load_program(m, "[X]", off);
      });
      EXPECT_EQ(r.outcome, Sim::Reboot) << c.what;
      EXPECT_EQ(Ks::lf(r.out), c.out + panic_tail) << c.what;
    }
}

// Program headers are read at the ELF64 entry size only: any other size
// would read them at the wrong places (a .bss that is neither reserved nor
// zeroed).
TEST(Elf, ProgramHeaderSize)
{
  struct
  {
    uint16_t built;   // the stride the headers are written with
    uint16_t claimed; // e_phentsize
    char const *out;
  } const cases[] = {
    { 0x38, 0x38, "  Scanning p\n" },
    { 0x38, 57, "  Scanning p\nELF file p: program header size 57 is not the ELF64 one (56)" },
    { 0x40, 0x40, "  Scanning p\nELF file p: program header size 64 is not the ELF64 one (56)" },
    { 0x38, 0, "  Scanning p\nELF file p: program header size 0 is not the ELF64 one (56)" },
  };
  for (auto const &c : cases)
    {
      machine();
      Elf e;
      e.phentsize = c.built;
      e.segments = { load(0x300000, 0x1000, pattern(0x10)), load(0x301000, 0x3000) };
      std::vector<uint8_t> b = e.bytes();
      // Changes only the claimed size; the headers stay where the builder put them. A file whose
      // headers really are 0x40 apart is refused all the same.
      put_le16(&b[0x36], c.claimed);
      auto r = Ks::run([&] {
        lists();
        uint64_t off;
        scan_program(place(MOD, b, "p"), Region::Root, &off, 0, 0);
      });
      bool const stops = c.claimed != 0x38;
      EXPECT_EQ(r.ended, stops) << c.claimed;
      EXPECT_EQ(Ks::lf(r.out), c.out + (stops ? panic_tail : "")) << c.claimed;
      if (!stops)
        {
          // The second segment has no file bytes and must still be reserved in full, from 0x301000
          // to 0x303fff.
          EXPECT_EQ(ranges_of(Region::Root), (std::vector<std::pair<uint64_t, uint64_t>>{
                                                 { 0x300000, 0x300fff }, { 0x301000, 0x303fff } }));
        }
    }

  // Without program headers the size does not matter.
  machine();
  Elf none;
  std::vector<uint8_t> b = none.bytes();
  put_le16(&b[0x36], 0);
  auto r = Ks::run([&] {
    lists();
    uint64_t off;
    scan_program(place(MOD, b, "p"), Region::Root, &off, 0, 0);
  });
  EXPECT_FALSE(r.ended) << r.out;
}

// A segment whose last byte would lie beyond 2^64 - 1 stops the boot with a
// message, whatever walks over it first.
TEST(Elf, SegmentPastTheEndOfTheAddressSpace)
{
  struct
  {
    uint32_t type;
    // In the first row the sum wraps to 0x1000, in the second to 1, which is a single byte too
    // many. The second row has type 0x10, so the check is not limited to loadable segments.
    uint64_t paddr, memsz;
    char const *out;
  } const cases[] = {
    { 1, 0xfffffffffffff000, 0x2000,
      "ELF file p: segment 1 at fffffffffffff000 of 2000 bytes runs past the end of the address "
      "space" },
    { 0x10, 0xffffffffffffff00, 0x101,
      "ELF file p: segment 1 at ffffffffffffff00 of 101 bytes runs past the end of the address "
      "space" },
  };
  for (auto const &c : cases)
    {
      machine();
      Elf e;
      Segment s = load(c.paddr, c.memsz);
      s.type = c.type;
      // The good segment comes first, so the message has to name the index 1.
      e.segments = { load(0x300000, 0x1000), s };
      std::vector<uint8_t> const b = e.bytes();
      auto r = Ks::run([&] {
        lists();
        uint64_t off;
        scan_program(place(MOD, b, "p"), Region::Kern, &off, 0, 0x200000);
      });
      EXPECT_EQ(r.outcome, Sim::Reboot) << c.paddr;
      EXPECT_EQ(Ks::lf(r.out), "  Scanning p\n" + std::string(c.out) + panic_tail) << c.paddr;
    }

  // The last byte of the address space itself is a place like any other.
  machine();
  Elf e;
  // The end behind the last byte is 2^64, which wraps to 0. The segment still fits, so the check
  // has to look at the last byte, 2^64 - 1.
  Segment s = load(0xfffffffffffff000, 0x1000);
  s.type = 0x10;
  e.segments = { load(0x300000, 0x1000), s };
  std::vector<uint8_t> const b = e.bytes();
  auto r = Ks::run([&] {
    lists();
    uint64_t off;
    scan_program(place(MOD, b, "p"), Region::Kern, &off, 0, 0x200000);
  });
  EXPECT_FALSE(r.ended) << r.out;
}

TEST(ProgramName, ShortNamesAndTails)
{
  // 80 characters are more than get printed: only the last 56 remain, from index 24 on, and the
  // options behind the first blank are dropped before that.
  std::string path(80, 'x');
  for (int i = 0; i < 80; ++i)
    path[i] = char('a' + i % 26);
  std::string const cmd = path + " -opt -more";
  auto r = Ks::run([&] {
    print_program_name(nullptr, "[KERNEL]");
    printf("|");
    print_program_name("bin/kernel -a", "[KERNEL]");
    printf("|");
    print_program_name(cmd.c_str(), "[KERNEL]");
    printf("|");
    // An empty name prints nothing; only a null one is replaced by the title.
    print_program_name("", "[KERNEL]");
    printf("|\n");
  });
  EXPECT_EQ(Ks::lf(r.out), "[KERNEL]|bin/kernel|" + path.substr(24) + "||\n");
}

TEST(LoaderRegion, FromTheImageMarkers)
{
  machine();
  Region reg;
  auto r = Ks::run([&] { reg = loader_region(); });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(reg.begin(), 0x100000u);
  // The image marker for the end, 0x200000, lies one past the last byte, so the region ends at
  // 0x1fffff.
  EXPECT_EQ(reg.end(), 0x1fffffu);
  // The stored name keeps its leading dot, while the region printout in
  // FixedProgramOverTheLoaderStops shows it as kernstart.
  EXPECT_STREQ(reg.name(), ".kernstart");
  EXPECT_EQ(reg.type(), Region::Boot);
  EXPECT_EQ(reg.sub_type(), 0);
  EXPECT_FALSE(reg.eager());
}
