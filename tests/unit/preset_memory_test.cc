/*
 * Checks that preset_free_ram writes its fill byte only to RAM that no listed region covers, and
 * announces each piece it fills. The tests set up the two global lists, run the function in the
 * harness and then read simulated RAM back.
 */
#include <gtest/gtest.h>

#include "elf_fixture.h"
#include "loader_harness.h"
#include "preset_free_ram.h"
#include "region.h"

using namespace Elf_fixture;

TEST(PresetFreeRam, OnlyUncoveredRamIsFilled)
{
  Sim::reset();
  Sim::add_ram(0, 0x40000);
  auto r = Ks::run([&] {
    init_memory_lists();
    ram_list.add(Region(0x10000, 0x1ffff, ".ram", Region::Ram));
    // Fully covered by .all below, so this range gives neither a message nor a fill.
    ram_list.add(Region(0x30000, 0x33fff, ".ram", Region::Ram));
    regions_list.add(Region(0x0, 0x10fff, ".below", Region::Boot)); // reaches into RAM
    regions_list.add(Region(0x12000, 0x12fff, "k", Region::Kern));
    regions_list.add(Region(0x15000, 0x15fff, "r", Region::Root));
    regions_list.add(Region(0x30000, 0x33fff, ".all", Region::Root)); // covers the second
    regions_list.add(Region(0x38000, 0x38fff, ".above", Region::Boot));
    memset(ram(0, 0x40000), 0x11, 0x40000);
    preset_free_ram(0xcc);
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(Ks::lf(r.out), "Presetting memory            11000 -            11fff to '0xcc'\n"
                           "Presetting memory            13000 -            14fff to '0xcc'\n"
                           "Presetting memory            16000 -            1ffff to '0xcc'\n");
  // Reading the first and last byte of each 2 KB step catches the edges, as they fall on 4 KB
  // boundaries: .below ends at 0x10fff, so filling starts at 0x11000.
  for (uint64_t a = 0; a < 0x40000; a += 0x800)
    {
      bool filled = (a >= 0x11000 && a < 0x12000) || (a >= 0x13000 && a < 0x15000)
                    || (a >= 0x16000 && a < 0x20000);
      EXPECT_EQ(*ram(a), filled ? 0xcc : 0x11) << std::hex << a;
      EXPECT_EQ(*ram(a + 0x7ff), filled ? 0xcc : 0x11) << std::hex << a;
    }
}

TEST(PresetFreeRam, RamWithoutRegionsIsFilledWhole)
{
  Sim::reset();
  Sim::add_ram(0, 0x10000);
  auto r = Ks::run([&] {
    init_memory_lists();
    ram_list.add(Region(0x1000, 0x1fff, ".ram", Region::Ram));
    preset_free_ram(0x5);
  });
  EXPECT_EQ(Ks::lf(r.out), "Presetting memory             1000 -             1fff to '0x5'\n");
  EXPECT_EQ(*ram(0x1000), 5);
  EXPECT_EQ(*ram(0x1fff), 5);
  // One byte past the inclusive end, untouched by the fill.
  EXPECT_EQ(*ram(0x2000), 0);
}
