/*
 * Runs the preset filter over inclusive address ranges in simulated RAM that holds a loader image
 * at 0x80000 to 0xA4FFF, and checks the announced pieces and the bytes that must survive.
 */
#include "plain/plain_preset_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loader_harness.h"
#include "phys.h"
#include "sim_loader_image.h"
#include "sim_machine.h"

namespace {

std::string line(char const *range)
{
  return std::string("Presetting memory ") + range + " to '0xcc'\n";
}

TEST(PlainPresetFilter, KeepsTheStubPageAndTheRunningImage)
{
  struct Case
  {
    // Both ends are inclusive: 0xA4FFF to 0xA5000 leaves the single byte at 0xA5000 once the image
    // is cut off.
    uint64_t begin, end;
    std::string out;
  } const cases[] = {
    { 0, 0x1FFFFF,
      line("            1000 -            7ffff") + line("           a5000 -           1fffff") },
    { 0x800, 0x80FFF, line("            1000 -            7ffff") },
    { 0x81000, 0xA4FFF, "" },
    { 0xFFF, 0xFFF, "" },
    { 0xA4FFF, 0xA5000, line("           a5000 -            a5000") },
    { 0x200000, 0x2FFFFF, line("          200000 -           2fffff") },
  };
  for (Case const &c : cases)
    {
      Sim::reset();
      Sim::add_ram(0, 0x300000);
      std::memset(phys_map(0, 0x300000), 0x11, 0x300000);
      Sim::set_loader_image(0x80000, 0x80000, 0xA5000, 0x91218);
      auto r = Ks::run([&] { plain_preset_filter(c.begin, c.end, 0xCC); });
      EXPECT_FALSE(r.ended);
      EXPECT_EQ(Ks::lf(r.out), c.out) << std::hex << c.begin << "-" << c.end;
      auto byte = [](uint64_t a) { return *phys_ptr<uint8_t>(a); };
      // The last byte of page 0 and both ends of the image keep the 0x11 fill, even when the range
      // covers them.
      EXPECT_EQ(byte(0xFFF), 0x11);
      EXPECT_EQ(byte(0x80000), 0x11);
      EXPECT_EQ(byte(0xA4FFF), 0x11);
    }
}

} // namespace
