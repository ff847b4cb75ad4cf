/*
 * Tests the command line parsers: the search for an option, the RAM ranges of -mem, the limit of
 * -maxmem, the module address and the memory fill value. Most tests walk a table of command lines
 * with the expected result. Parsers that may print or stop the boot are called inside Ks::run(),
 * and the -mem tests read the global ram_list after the run has filled it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader_harness.h"
#include "options.h"
#include "region.h"
#include "startup.h"

namespace {

TEST(Options, FindOptionNeedsWordStart)
{
  struct Case
  {
    char const *cmdline;
    bool found;
  };
  // An option counts at the start of the line or after a space or tab. Nothing is checked behind
  // it, so "-noserialx" matches, and a hit in mid-word does not end the search.
  Case const cases[] = {
    { "-noserial", true },    { "kernstart -noserial", true },
    { "a\t-noserial", true }, { "x-noserial", false },
    { "-noserialx", true },   { "x-noserial -noserial", true },
    { "kernstart", false },   { "", false },
  };
  for (Case const &c : cases)
    EXPECT_EQ(find_option(c.cmdline, "-noserial") != nullptr, c.found) << c.cmdline;
}

TEST(Options, MemOccurrences)
{
  using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
  struct Case
  {
    char const *cmdline;
    Ranges ram;
  };
  // Ranges are size@base with inclusive ends: 64M at 0x40000000 ends at 0x43ffffff. Of the
  // overflowing sizes, 72057594037927937 is 2^56 + 1, which times 2^20 would wrap to a plausible 1
  // MiB if the multiplication went unchecked.
  Case const cases[] = {
    { "-mem=64M@0x40000000", { { 0x40000000, 0x43ffffff } } },
    { "-mem=0@0x1000", {} },
    { "-mem=16M", {} },
    { "-mem=16m@0x0", {} },
    { "-mem=16M@", { { 0, 0xffffff } } },
    { "-mem=1G@1G", { { 0x40000000, 0x7fffffff } } },
    { "-mem=4K@0x2000 x-mem=4K@0x8000", { { 0x2000, 0x2fff } } },
    { "-mem=0x1000@0x10000 -mem=8k@0x20000", { { 0x10000, 0x10fff }, { 0x20000, 0x21fff } } },
    { "-mem=99999999999999999999@0", {} },
    { "-mem=4K@99999999999999999999", {} },
    // The suffix's multiplication overflows: malformed, skipped.
    { "-mem=72057594037927937M@0", {} },
    { "-mem=4K@0x40000000000000G", {} },
    { "-mem=17179869184G@0 -mem=16K@0x4000", { { 0x4000, 0x7fff } } },
    // High in the address space.
    { "-mem=16M@0xfffffffffe000000", { { 0xfffffffffe000000, 0xfffffffffeffffff } } },
  };
  for (Case const &c : cases)
    {
      Ranges got;
      auto r = Ks::run([&] {
        // ram_list is global, so it has to be set up anew for each case or the ranges of earlier
        // cases would pile up.
        init_memory_lists();
        add_mem_options(c.cmdline);
      });
      EXPECT_FALSE(r.ended) << c.cmdline;
      // Malformed occurrences are skipped without a word; the warnings in the next test concern
      // well-formed ones that add nothing.
      EXPECT_EQ(r.out, "") << c.cmdline;
      for (Region const &r : ram_list)
        {
          got.emplace_back(r.begin(), r.end());
          EXPECT_STREQ(r.name(), ".ram");
          EXPECT_EQ(r.type(), Region::Ram);
        }
      EXPECT_EQ(got, c.ram) << c.cmdline;
    }
}

TEST(Options, MemOccurrencesThatAddNothingSaySo)
{
  struct Case
  {
    char const *cmdline;
    unsigned added;
    std::string out;
  };
  // The first range needs 0x2000000 bytes, but only 0x1000000 remain below 2^64. In the second,
  // the third byte would already land on address 0.
  Case const cases[] = {
    // Past the top of the address space.
    { "-mem=32M@0xffffffffff000000", 0,
      "  WARNING: -mem=32M@0xffffffffff000000 adds no RAM, ignored.\n" },
    { "-mem=3@0xfffffffffffffffe", 0,
      "  WARNING: -mem=3@0xfffffffffffffffe adds no RAM, ignored.\n" },
    // One byte is no region.
    { "-mem=1@0x1000 -mem=4K@0x2000", 1, "  WARNING: -mem=1@0x1000 adds no RAM, ignored.\n" },
  };
  for (Case const &c : cases)
    {
      // A value no case expects, so a call that never returns its count cannot pass for a correct
      // one.
      unsigned added = 99;
      auto r = Ks::run([&] {
        init_memory_lists();
        added = add_mem_options(c.cmdline);
      });
      EXPECT_FALSE(r.ended) << c.cmdline << r.out;
      EXPECT_EQ(added, c.added) << c.cmdline;
      EXPECT_EQ(ram_list.count(), c.added) << c.cmdline;
      EXPECT_EQ(Ks::lf(r.out), c.out);
    }
}

TEST(Options, Maxmem)
{
  struct Case
  {
    char const *cmdline;
    uint64_t limit;
  };
  // The value is in MiB. 17592186044415 is 2^44 - 1 and still fits when shifted left by 20; one
  // more would give 2^64. A value of 0 is a real limit of 0, unlike a missing option.
  Case const cases[] = {
    { "", ALL_ONES },
    { "-maxmem=256", 256ull << 20 },
    { "-maxmem=0", 0 },
    { "-maxmem=17592186044415", 0xfffffffffff00000ull },
    // Too many MiB for 64 bits: no limit instead of a wrapped one.
    { "-maxmem=17592186044416", ALL_ONES },
    { "-maxmem=72057594037927937", ALL_ONES },
    { "-maxmem=99999999999999999999", ALL_ONES },
  };
  for (Case const &c : cases)
    EXPECT_EQ(parse_maxmem(c.cmdline), c.limit) << c.cmdline;
}

TEST(Options, ModaddrAndPresetmem)
{
  struct Case
  {
    char const *cmdline;
    uint64_t modaddr;
  };
  // Addresses are raised to the next 0x1000 boundary, so 0x2000001 gives 0x2001000, while
  // 0x3000000 is aligned and stays. "010" gives 0x1000 whether read as octal or decimal.
  Case const cases[] = {
    { "", 0x1100000 },          { "-modaddr=0x2000001", 0x2001000 },
    { "-modaddr 5", 0x1000 },   { "-modaddr=0x3000000", 0x3000000 },
    { "-modaddr=010", 0x1000 },
  };
  for (Case const &c : cases)
    {
      uint64_t got = 0;
      Ks::run([&] { got = parse_modaddr(c.cmdline); });
      EXPECT_EQ(got, c.modaddr) << c.cmdline;
    }

  auto r = Ks::run([] { parse_modaddr("-modaddr=-1"); });
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r.out), "Bogus '-modaddr 0xffffffffffffffff' parameter\n\n"
                           "\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n");

  // Values that would wrap to the bottom when raised to a page boundary.
  for (char const *v : { "0xfffffffffffff001", "0xffffffffffffffff0" })
    {
      // Built outside the run: a panic leaves it without unwinding.
      std::string const cmdline = std::string("-modaddr ") + v;
      // Raising 0xfffffffffffff001 to a page boundary would give 2^64, which wraps to 0. The other
      // value has 17 hex digits and is reported as all ones; v[18] is nonzero only for that longer
      // string.
      auto b = Ks::run([&] { parse_modaddr(cmdline.c_str()); });
      EXPECT_EQ(b.outcome, Sim::Reboot) << v;
      EXPECT_EQ(Ks::lf(b.out).substr(0, Ks::lf(b.out).find('\n')),
                std::string("Bogus '-modaddr 0x")
                    + (v[18] ? "ffffffffffffffff" : "fffffffffffff001") + "' parameter")
          << v;
    }
  // The highest page boundary is already aligned, needs no raising and must still be accepted.
  uint64_t top = 0;
  Ks::run([&] { top = parse_modaddr("-modaddr=0xfffffffffffff000"); });
  EXPECT_EQ(top, 0xfffffffffffff000u);

  // Only the low byte of the value is kept: 0x1CC becomes 0xcc. The option must also start a word,
  // as the last check shows.
  uint8_t fill = 0;
  EXPECT_TRUE(parse_presetmem("-presetmem=0x1CC", &fill));
  EXPECT_EQ(fill, 0xcc);
  EXPECT_FALSE(parse_presetmem("x-presetmem=0x1CC", &fill));
}

} // namespace
