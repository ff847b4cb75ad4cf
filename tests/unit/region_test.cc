/*
 * Tests Region, an inclusive address range, and Region_list, which keeps such ranges in ascending
 * order unless an overlap is allowed. A list works in storage supplied by its user: add and
 * add_exact insert, sub cuts pieces out, optimize merges neighbours and find_free looks for gaps.
 * Calls that may print or panic run inside the harness, and the tests then compare the remaining
 * ranges, the console text or the outcome.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader_harness.h"
#include "region.h"

namespace {

// A list bundled with its storage, which has to live as long as the list uses it. The capacity may
// be lower than 8 to provoke an overflow, but not higher, as the array has eight places.
struct List
{
  Region storage[8];
  Region_list l;
  explicit List(uint64_t size_limit = ALL_ONES, unsigned capacity = 8)
  {
    l.init(storage, capacity, "test", size_limit);
  }
  // Begin and inclusive end of each entry in list order, so comparisons check the order too.
  std::vector<std::pair<uint64_t, uint64_t>> ranges() const
  {
    std::vector<std::pair<uint64_t, uint64_t>> v;
    for (Region const &r : l)
      v.emplace_back(r.begin(), r.end());
    return v;
  }
};

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
// Shared by the entries that should merge, because optimize compares name pointers and not the
// text.
char const *const name_a = ".a";

TEST(Region, AddKeepsAscendingOrder)
{
  List t;
  auto r = Ks::run([&] {
    t.l.add(Region(0x1000, 0x1fff));
    t.l.add(Region(0x3000, 0x3fff));
    t.l.add(Region(0x2000, 0x2fff));
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(t.ranges(), (Ranges{ { 0x1000, 0x1fff }, { 0x2000, 0x2fff }, { 0x3000, 0x3fff } }));
  EXPECT_EQ(t.l.combined_size(), 0x3000u);
}

// The two cases differ: add warns about the range 0 to 0 but drops a one-byte region silently, so
// the output has a single warning.
TEST(Region, InvalidAndOneByteRegions)
{
  List t;
  auto r = Ks::run([&] {
    t.l.add(Region(0, 0));
    t.l.add(Region(0x5000, 0x5000));
  });
  EXPECT_EQ(Ks::lf(r.out), "  WARNING: trying to add invalid region to test list.\n");
  EXPECT_EQ(t.l.count(), 0u);
  EXPECT_EQ(t.l.combined_size(), 0u);
}

// Unlike add, add_exact keeps a region whose begin equals its end, with a size of 1. The range 0
// to 0 is still refused.
TEST(Region, AddExactKeepsOneByteRegions)
{
  List t;
  auto r = Ks::run([&] {
    t.l.add_exact(Region(0x5000, 0x5000, name_a, Region::Root));
    t.l.add_exact(Region(0x4000, 0x4000), true);
    t.l.add_exact(Region(0, 0));
  });
  EXPECT_EQ(Ks::lf(r.out), "  WARNING: trying to add invalid region to test list.\n");
  EXPECT_EQ(t.ranges(), (Ranges{ { 0x4000, 0x4000 }, { 0x5000, 0x5000 } }));
  EXPECT_EQ(t.l.combined_size(), 2u);
}

// Inclusive ends make the single byte at 0x2000 an overlap, and the first region's size 0x1001.
// The list printed afterwards lacks the new region, so the check comes before the insertion.
TEST(Region, OverlapStopsUnlessAllowed)
{
  List t;
  auto r = Ks::run([&] {
    t.l.add(Region(0x1000, 0x2000, ".one", Region::Ram));
    t.l.add(Region(0x2000, 0x2fff, ".two", Region::Kern));
  });
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r.out),
            "  New region for list test:\t    [     2000,      2fff] {     1000} Kern   two\n"
            "  overlaps with:         \t    [     1000,      2000] {     1001} Ram    one\n"
            "Regions of list 'test'\n"
            "    [     1000,      2000] {     1001} Ram    one\n"
            "region overlap\n"
            "\n\x1b[1mKey press reboots...\x1b[m\n"
            "Rebooting.\n\n");

  // With the overlap allowed, the new entry goes in front of the one it overlaps, so the list is
  // no longer in ascending order.
  List u;
  Ks::run([&] {
    u.l.add(Region(0x1000, 0x2000));
    u.l.add(Region(0x2000, 0x2fff), true);
  });
  EXPECT_EQ(u.ranges(), (Ranges{ { 0x2000, 0x2fff }, { 0x1000, 0x2000 } }));
}

TEST(Region, SizeLimitClipsThenDrops)
{
  // The limit applies to the list's total size. The first region of 300 MB (0x12c00000) is clipped
  // to 256 MB (0x10000000), which leaves no room for the second, so that one is dropped whole.
  List t(256ull << 20);
  auto r = Ks::run([&] {
    t.l.add(Region::start_size(0x40000000, 300ull << 20, ".ram", Region::Ram));
    t.l.add(Region::start_size(0x80000000, 0x1000, ".ram", Region::Ram));
  });
  EXPECT_EQ(Ks::lf(r.out),
            "  Limiting 'test' region   [ 40000000,  52bfffff] { 12c00000} to   [ 40000000,  "
            "4fffffff] { 10000000} due to 256 MB size limit\n"
            "  Dropping 'test' region   [ 80000000,  80000fff] {     1000} due to 256 MB size "
            "limit\n");
  EXPECT_EQ(t.ranges(), (Ranges{ { 0x40000000, 0x4fffffff } }));
}

TEST(Region, AddressLimit)
{
  Region storage[4];
  Region_list l;
  // The address limit is exclusive: a region crossing 0x100000 is cut to end at 0xfffff, and one
  // that starts above it is dropped.
  l.init(storage, 4, "low", ALL_ONES, 0x100000);
  auto r = Ks::run([&] {
    l.add(Region(0x80000, 0x17ffff));
    l.add(Region(0x200000, 0x2fffff));
  });
  EXPECT_EQ(Ks::lf(r.out),
            "  Limiting 'low' region   [    80000,    17ffff] {   100000} to   [    80000,     "
            "fffff] {    80000} due to 1 MB address limit\n"
            "  Dropping 'low' region   [   200000,    2fffff] {   100000} due to 1 MB address "
            "limit\n");
  ASSERT_EQ(l.count(), 1u);
  EXPECT_EQ(l.begin()->end(), 0xfffffu);
}

// Two entries merge if name pointer, type and sub type agree and the second begins less than a
// page after the first one's end. From 0x1800 to 0x2400 is 0xc00, so they merge, gap included;
// from 0x1000 to 0x2000 is a full 0x1000, so they stay apart.
TEST(Region, OptimizeMergesWithinAPage)
{
  struct Case
  {
    Region a, b;
    bool merged;
  };
  // A separate array with the same text has a different address, which is enough to prevent a
  // merge.
  static char const other_a[] = ".a";
  Case const cases[] = {
    { Region(0x1000, 0x1fff, name_a), Region(0x2000, 0x2fff, name_a), true },
    { Region(0x1000, 0x1800, name_a), Region(0x2400, 0x2fff, name_a), true },
    { Region(0x0f00, 0x1000, name_a), Region(0x2000, 0x2fff, name_a), false },
    { Region(0x1000, 0x1fff, name_a), Region(0x2000, 0x2fff, other_a), false },
    { Region(0x1000, 0x1fff, name_a, Region::Ram), Region(0x2000, 0x2fff, name_a), false },
    { Region(0x1000, 0x1fff, name_a, Region::Root, 7), Region(0x2000, 0x2fff, name_a, Region::Root),
      false },
  };
  for (Case const &c : cases)
    {
      List t;
      Ks::run([&] {
        t.l.add(c.a);
        t.l.add(c.b);
        t.l.optimize();
      });
      if (c.merged)
        EXPECT_EQ(t.ranges(), (Ranges{ { c.a.begin(), c.b.end() } })) << std::hex << c.a.begin();
      else
        EXPECT_EQ(t.l.count(), 2u) << std::hex << c.a.begin();
    }
}

TEST(Region, OptimizeKeepsTheUnionOfOverlappingEntries)
{
  // An entry added with an allowed overlap stands before the entry it
  // overlaps, even when that one begins lower or contains it.
  struct Case
  {
    Region first, second;
    Ranges merged;
  };
  // In the first case the contained entry comes first in the list, and the merged end must still
  // be 0x5fff, not 0x2fff.
  Case const cases[] = {
    { Region(0x1000, 0x5fff, name_a), Region(0x2000, 0x2fff, name_a), { { 0x1000, 0x5fff } } },
    { Region(0x1000, 0x2fff, name_a), Region(0x2000, 0x3fff, name_a), { { 0x1000, 0x3fff } } },
  };
  for (Case const &c : cases)
    {
      List t;
      auto r = Ks::run([&] {
        t.l.add(c.first);
        t.l.add(c.second, true);
        t.l.optimize();
      });
      ASSERT_FALSE(r.ended) << r.out;
      EXPECT_EQ(t.ranges(), c.merged) << std::hex << c.first.begin();
    }

  // A merge that grows an entry downwards reaches the entry before it:
  // one pass leaves no two entries over the same bytes.
  List m;
  auto grown = Ks::run([&] {
    // First MiB and MiBs of each entry, in the order of a firmware map.
    uint64_t const mib[][2] = { { 15, 2 }, { 8, 6 }, { 13, 6 }, { 14, 3 }, { 3, 6 } };
    // The entries cover MiB 15-17, 8-14, 13-19, 14-17 and 3-9, upper bounds excluded. Together
    // they span 3 to 19 without a gap, hence 0x300000 to 0x12fffff.
    for (auto const &e : mib)
      m.l.add(Region(e[0] << 20, ((e[0] + e[1]) << 20) - 1, name_a), true);
    m.l.optimize();
  });
  ASSERT_FALSE(grown.ended) << grown.out;
  EXPECT_EQ(m.ranges(), (Ranges{ { 0x300000, 0x12fffff } }));

  // A lower-beginning entry far below its predecessor is not merged over
  // the gap between them (nor does the merge end below its begin).
  List u;
  auto r = Ks::run([&] {
    u.l.add(Region(0x1000, 0x9fff, name_a));
    u.l.add(Region(0x8000, 0x8fff, name_a), true);
    // Cuts the range out of the entry that contains it all, leaving 0x1000-0x2fff and
    // 0x9000-0x9fff; the entry at 0x8000 stays. It touches the one at 0x9000, but they are not
    // neighbours in the list and so are not merged.
    u.l.sub(Region(0x3000, 0x8fff));
    u.l.optimize();
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(u.ranges(), (Ranges{ { 0x8000, 0x8fff }, { 0x1000, 0x2fff }, { 0x9000, 0x9fff } }));
}

// A cut works only when a single entry contains the whole range. The one inside 0x1000-0x1fff
// splits that entry and returns true; the one reaching from the first entry into the next returns
// false and changes nothing.
TEST(Region, Sub)
{
  List t;
  bool inside = false, across = true;
  Ks::run([&] {
    t.l.add(Region(0x1000, 0x1fff, name_a));
    t.l.add(Region(0x3000, 0x3fff, name_a));
    inside = t.l.sub(Region(0x1400, 0x17ff));
    across = t.l.sub(Region(0x1f00, 0x30ff));
  });
  EXPECT_TRUE(inside);
  EXPECT_FALSE(across);
  EXPECT_EQ(t.ranges(), (Ranges{ { 0x1000, 0x13ff }, { 0x1800, 0x1fff }, { 0x3000, 0x3fff } }));

  // The remaining shapes of a cut: a whole entry disappears, then one loses its front and another
  // its tail.
  Ks::run([&] {
    t.l.sub(Region(0x1000, 0x13ff));
    t.l.sub(Region(0x1800, 0x18ff));
    t.l.sub(Region(0x3f00, 0x3fff));
  });
  EXPECT_EQ(t.ranges(), (Ranges{ { 0x1900, 0x1fff }, { 0x3000, 0x3eff } }));
}

// Cutting a program's file out of the merged module region leaves the
// module behind it: a rest of one byte above the cut is kept.
TEST(Region, SubKeepsAOneByteRestAboveTheCut)
{
  List t;
  auto r = Ks::run([&] {
    t.l.add(Region(0x1000, 0x3000, name_a, Region::Root, 7));
    t.l.sub(Region(0x2000, 0x2fff));
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(Ks::lf(r.out), "");
  EXPECT_EQ(t.ranges(), (Ranges{ { 0x1000, 0x1fff }, { 0x3000, 0x3000 } }));
  // The piece above the cut inherits the name pointer and sub type of the entry it came from.
  EXPECT_EQ(t.l.begin()[1].name(), name_a);
  EXPECT_EQ(t.l.begin()[1].sub_type(), 7u);
}

// The last argument is an alignment shift: 12 rounds 0x1001 up to 0x2000, which is taken up to
// 0x2fff, so the search moves on to 0x3000. A block of 0x8000 from there would end at 0xafff, past
// 0x9fff, and the result is 0 for no space.
TEST(Region, FindFree)
{
  List t;
  uint64_t small = 1, big = 1;
  Ks::run([&] {
    t.l.add(Region(0x2000, 0x2fff));
    small = t.l.find_free(Region(0x1001, 0x9fff), 0x2000, 12);
    big = t.l.find_free(Region(0x1001, 0x9fff), 0x8000, 12);
  });
  EXPECT_EQ(small, 0x3000u);
  EXPECT_EQ(big, 0u);
}

TEST(Region, FindFreeRam)
{
  Region ram_s[4], reg_s[4];
  Region_list ram, regs;
  ram.init(ram_s, 4, "RAM");
  regs.init(reg_s, 4, "regions");
  Memory_manager mm{ &ram, &regs, nullptr };
  uint64_t low = 1, none = 1, above = 1;
  Ks::run([&] {
    ram.add(Region(0, 0xfffff, ".ram", Region::Ram));
    regs.add(Region(0x1000, 0x1fff));
    low = mm.find_free_ram(0x10);
    none = mm.find_free_ram(0x200000);
    above = mm.find_free_ram(0x1000, 0x1000, ALL_ONES, 12);
  });
  // RAM starts at address 0, but 0 means failure, so the first block handed out lies at 8.
  EXPECT_EQ(low, 8u);
  EXPECT_EQ(none, 0u);
  // The search starts at 0x1000, where a region occupies the whole page, so the next aligned
  // address is returned.
  EXPECT_EQ(above, 0x2000u);
}

TEST(Region, OverflowPanics)
{
  // The storage has eight places but the list is told three, so the fourth add must panic on the
  // capacity given to init.
  List t(ALL_ONES, 3);
  auto r = Ks::run([&] {
    for (uint64_t i = 0; i < 4; ++i)
      t.l.add(Region(0x10000 * (i + 1), 0x10000 * (i + 1) + 0xff, nullptr, Region::Type(i)));
  });
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r.out), "  Region list 'test' is full: 3 entries\n"
                           "Kernstart: add_nolimitcheck: Region overflow\n\n"
                           "\n\x1b[1mKey press reboots...\x1b[m\n"
                           "Rebooting.\n\n");
}

// An empty list prints just its heading. Names lose a leading dot and whatever follows the first
// space, and a long one keeps its last 56 characters, so the module file name stays readable.
TEST(Region, PrintAndDump)
{
  static char const long_name[]
      = "a/very/long/path/that/goes/on/and/on/beyond/fifty-six/characters/module.elf arg1";
  List t;
  auto r = Ks::run([&] {
    t.l.dump();
    t.l.add(Region(0x3000, 0x3fff, long_name, Region::Root, 7));
    t.l.add(Region(0x1000, 0x1fff, ".Module", Region::Boot));
    t.l.add(Region(0x1000, 0x10ff, "plain", Region::Info), true);
    t.l.dump();
  });
  EXPECT_EQ(Ks::lf(r.out), "Regions of list 'test'\n"
                           // Two entries with the same begin: both, in list order.
                           "Regions of list 'test'\n"
                           "    [     1000,      10ff] {      100} Info   plain\n"
                           "    [     1000,      1fff] {     1000} Boot   Module\n"
                           "    [     3000,      3fff] {     1000} Root   "
                           "at/goes/on/and/on/beyond/fifty-six/characters/module.elf\n");
}

// Inclusive ends cannot express an empty region, so a size of 0 and an end below the begin both
// stop on an assertion.
TEST(Region, BadRangesAssert)
{
  auto r = Ks::run([] { Region::start_size(0x1000, 0); });
  EXPECT_EQ(r.outcome, Sim::Reboot);
  std::string out = Ks::lf(r.out);
  // The expected line number is looked up in the header's source, so edits above the assertion do
  // not break this test.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "pkg/kernstart/server/src/region.h:"
                + std::to_string(Ks::source_line("server/src/region.h", "kassert(size > 0)"))
                + ": static Region Region::start_size(uint64_t, "
                  "uint64_t, const char*, Type, short int, bool): Assertion `size > 0' failed.\n");
  EXPECT_NE(out.find("\nAssertion\n"), std::string::npos);

  auto s = Ks::run([] { Region(0x2000, 0x1000); });
  EXPECT_NE(Ks::lf(s.out).find("Assertion `_begin <= _end' failed.\n"), std::string::npos);
}

} // namespace
