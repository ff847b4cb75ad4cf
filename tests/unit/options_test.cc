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
  };
  for (Case const &c : cases)
    {
      Ranges got;
      Ks::run([&] {
        init_memory_lists();
        add_mem_options(c.cmdline);
      });
      for (Region const &r : ram_list)
        {
          got.emplace_back(r.begin(), r.end());
          EXPECT_STREQ(r.name(), ".ram");
          EXPECT_EQ(r.type(), Region::Ram);
        }
      EXPECT_EQ(got, c.ram) << c.cmdline;
    }
}

TEST(Options, ModaddrAndPresetmem)
{
  struct Case
  {
    char const *cmdline;
    uint64_t modaddr;
  };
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

  uint8_t fill = 0;
  EXPECT_TRUE(parse_presetmem("-presetmem=0x1CC", &fill));
  EXPECT_EQ(fill, 0xcc);
  EXPECT_FALSE(parse_presetmem("x-presetmem=0x1CC", &fill));
}

} // namespace
