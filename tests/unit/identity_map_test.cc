#include <gtest/gtest.h>

#include "ARCH-arm64/identity_map.h"
#include "sim_machine.h"

namespace {

constexpr uint64_t TABLES = 0x100000;
constexpr unsigned COUNT = 8;

// Descriptor bits of the map: valid/type, attribute index, inner
// shareable, access flag, PXN, XN.
constexpr uint64_t BLOCK = 1, PAGE = 3, TABLE = 3;
constexpr uint64_t NORMAL = 1 << 2 | 3 << 8 | 1 << 10;
constexpr uint64_t DEVICE_EL2 = 0 << 2 | 1 << 10 | 1ull << 54;
constexpr uint64_t DEVICE_EL1 = DEVICE_EL2 | 1ull << 53;

struct Map
{
  explicit Map(bool el1 = false, unsigned count = COUNT) : map((setup(), TABLES), count, el1)
  {
    map.reset();
  }
  static void setup()
  {
    Sim::reset();
    Sim::add_ram(TABLES, COUNT * Identity_map::TABLE_SIZE);
  }
  Identity_map map;
};

TEST(IdentityMap, EverythingDeviceAfterReset)
{
  Map m;
  EXPECT_EQ(m.map.root(), TABLES);
  EXPECT_EQ(m.map.tables_used(), 3u);
  // Level 0: two tables of 512 GiB; level 1: 1 GiB device blocks.
  EXPECT_EQ(m.map.descriptor(0, 0), (TABLES + 0x1000) | TABLE);
  EXPECT_EQ(m.map.descriptor(1ull << 39, 0), (TABLES + 0x2000) | TABLE);
  EXPECT_EQ(m.map.descriptor(0, 1), DEVICE_EL2 | BLOCK);
  EXPECT_EQ(m.map.descriptor(0x107d001000, 1), 0x1040000000 | DEVICE_EL2 | BLOCK);
  EXPECT_EQ(m.map.descriptor(0xffc0000000, 1), 0xffc0000000 | DEVICE_EL2 | BLOCK);

  Map el1(true);
  EXPECT_EQ(el1.map.descriptor(0x40000000, 1), 0x40000000 | DEVICE_EL1 | BLOCK);
}

TEST(IdentityMap, LargestBlocksThatFit)
{
  Map m;
  // 4 GiB + 2 MiB + 4 KiB from 1 GiB - 2 MiB - 4 KiB: pages, a 2 MiB
  // block, whole GiB blocks, a 2 MiB block, a page.
  uint64_t const begin = 0x40000000 - 0x201000, end = 0x140201000 + 0xfff;
  EXPECT_TRUE(m.map.map_normal(begin, end));
  EXPECT_EQ(m.map.descriptor(begin - 0x1000, 3), (begin - 0x1000) | DEVICE_EL2 | PAGE);
  EXPECT_EQ(m.map.descriptor(begin, 3), begin | NORMAL | PAGE);
  EXPECT_EQ(m.map.descriptor(0x3fdff000, 3), 0x3fdff000 | NORMAL | PAGE);
  EXPECT_EQ(m.map.descriptor(0x3fe00000, 2), 0x3fe00000 | NORMAL | BLOCK);
  EXPECT_EQ(m.map.descriptor(0x3fc00000, 2) & 3, TABLE);
  EXPECT_EQ(m.map.descriptor(0x3fa00000, 2), 0x3fa00000 | DEVICE_EL2 | BLOCK);
  for (uint64_t g = 1; g < 5; ++g)
    EXPECT_EQ(m.map.descriptor(g << 30, 1), g << 30 | NORMAL | BLOCK) << g;
  EXPECT_EQ(m.map.descriptor(0x140000000, 2), 0x140000000 | NORMAL | BLOCK);
  EXPECT_EQ(m.map.descriptor(0x140200000, 3), 0x140200000 | NORMAL | PAGE);
  EXPECT_EQ(m.map.descriptor(0x140201000, 3), 0x140201000 | NORMAL | PAGE);
  EXPECT_EQ(m.map.descriptor(0x140202000, 3), 0x140202000 | DEVICE_EL2 | PAGE);
  EXPECT_EQ(m.map.descriptor(0x140400000, 2), 0x140400000 | DEVICE_EL2 | BLOCK);
  // Two level-2 tables and two level-3 tables.
  EXPECT_EQ(m.map.tables_used(), 7u);
}

TEST(IdentityMap, BytesWidenToPagesAndTheTopIsClipped)
{
  Map m;
  EXPECT_TRUE(m.map.map_normal(0x80010, 0x80010));
  EXPECT_EQ(m.map.descriptor(0x80000, 3), 0x80000 | NORMAL | PAGE);
  EXPECT_EQ(m.map.descriptor(0x81000, 3), 0x81000 | DEVICE_EL2 | PAGE);
  EXPECT_EQ(m.map.descriptor(0x7f000, 3), 0x7f000 | DEVICE_EL2 | PAGE);
  // Beyond 1 TiB nothing is mapped; up to it the range is.
  EXPECT_TRUE(m.map.map_normal(0x10000000000, ALL_ONES));
  EXPECT_TRUE(m.map.map_normal(0xffc0000000, ALL_ONES));
  EXPECT_EQ(m.map.descriptor(0xffc0000000, 1), 0xffc0000000 | NORMAL | BLOCK);
}

TEST(IdentityMap, RunningOutOfTablesSaysSo)
{
  Map m(false, 4);
  EXPECT_TRUE(m.map.map_normal(0, 0x3fffffff));
  EXPECT_TRUE(m.map.map_normal(0x40000000, 0x401fffff));
  // No table left for the pages of the next 2 MiB: it stays device memory.
  EXPECT_FALSE(m.map.map_normal(0x40200000, 0x40200fff));
  EXPECT_EQ(m.map.descriptor(0x40200000, 2), 0x40200000 | DEVICE_EL2 | BLOCK);
  EXPECT_EQ(m.map.descriptor(0x40000000, 2), 0x40000000 | NORMAL | BLOCK);
}

} // namespace
