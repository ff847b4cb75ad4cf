#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>

#include "boot_image_fixture.h"
#include "boot_image_format.h"
#include "bytes.h"
#include "elf_fixture.h"
#include "loader_harness.h"
#include "module_infos.h"
#include "phys.h"
#include "sim_loader_image.h"

using namespace Boot_image;

namespace {

class Image_info_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Sim::reset();
    img.add(Kernel, "kernel", "kernel -v", "KKKK");
    img.add(Roottask, "moe", "moe a b", "RRRRRR");
  }

  uint8_t *info() { return phys_ptr<uint8_t>(img.info, INFO_SIZE); }
  uint64_t field(unsigned off) { return get_le64(info() + off); }

  Ks::Boot_image_fixture img;
};

TEST_F(Image_info_test, RelocatesToTheRunTimeBase)
{
  auto r = Ks::run([&] {
    img.place();
    put_le64(info() + INFO_IMAGE_END, img.image_end - img.base);
    init_modules_infos();
  });
  ASSERT_FALSE(r.ended) << r.out;
  uint64_t const b = img.base;
  EXPECT_EQ(field(INFO_BASE), b);
  EXPECT_EQ(field(INFO_OWN_END), img.own_end);
  EXPECT_EQ(field(INFO_MOD_AREA), img.area);
  EXPECT_EQ(field(INFO_IMAGE_END), img.image_end);
  // Positions counted from the base are not moved.
  EXPECT_EQ(field(INFO_HEADER_POS), img.header - b);
  EXPECT_EQ(field(INFO_ATTR_POS), img.area - b);
  EXPECT_EQ(mod_header, img.header);
  EXPECT_EQ(mod_info_end, img.strings_end);
  EXPECT_STREQ(loader_cmdline(), "kernstart -modaddr 0x1100000");
}

TEST_F(Image_info_test, ZeroAddress48StaysZeroAndSecondRunChangesNothing)
{
  std::string first;
  auto r = Ks::run([&] {
    img.place();
    init_modules_infos();
    first.assign(reinterpret_cast<char *>(info()), INFO_SIZE);
    init_modules_infos();
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(field(INFO_IMAGE_END), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(info()), INFO_SIZE), first);
  EXPECT_EQ(mod_header, img.header);
}

TEST_F(Image_info_test, FilledForAnotherBaseMovesByTheDifference)
{
  auto r = Ks::run([&] {
    img.place();
    // As if relocated for 0x10000000 before: fields hold absolute addresses.
    put_le64(info() + INFO_BASE, 0x10000000);
    put_le64(info() + INFO_OWN_END, 0x10000000 + 0x1000);
    put_le64(info() + INFO_MOD_AREA, 0x10000000 + 0x2000);
    init_modules_infos();
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(field(INFO_BASE), img.base);
  EXPECT_EQ(field(INFO_OWN_END), img.base + 0x1000);
  EXPECT_EQ(field(INFO_MOD_AREA), img.base + 0x2000);
}

TEST_F(Image_info_test, UnfilledFieldsStopTheBoot)
{
  struct Case
  {
    unsigned off, bytes;
  } const cases[]
      = { { INFO_FILLED, 4 }, { INFO_OWN_END, 8 }, { INFO_MOD_AREA, 8 }, { INFO_HEADER_POS, 8 } };
  // At base 0, as the image tool fills the block, so that relocation adds
  // nothing to the address fields.
  img.base = 0;
  for (auto const &c : cases)
    {
      Sim::reset();
      auto r = Ks::run([&] {
        img.place();
        put_le(info() + c.off, c.bytes, 0);
        init_modules_infos();
      });
      EXPECT_TRUE(r.ended) << c.off;
      EXPECT_EQ(r.outcome, Sim::Reboot);
      EXPECT_EQ(Ks::lf(r.out), "kernstart ELF file post-processing did not run\n"
                               "\n\e[1mKey press reboots...\e[m\nRebooting.\n\n")
          << std::hex << c.off;
    }
}

TEST_F(Image_info_test, AddressFieldsAreCheckedAfterRelocation)
{
  // Zero as filled, but the base moves it: the relocated value counts. (A
  // module area at the base would begin inside the loader's own code.)
  auto r = Ks::run([&] {
    img.place();
    put_le64(info() + INFO_OWN_END, 0);
    init_modules_infos();
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(field(INFO_OWN_END), img.base);
  EXPECT_EQ(field(INFO_MOD_AREA), img.area);
}

TEST_F(Image_info_test, MisalignedHeaderFailsTheAssertion)
{
  auto r = Ks::run([&] {
    img.place();
    put_le64(info() + INFO_HEADER_POS, img.header - img.base + 4);
    init_modules_infos();
  });
  EXPECT_TRUE(r.ended);
  unsigned const line
      = Ks::source_line("server/src/module_infos.cc", "kassert((reinterpret_cast<unsigned long>");
  ASSERT_NE(line, 0u);
  EXPECT_EQ(Ks::lf(r.out).substr(0, Ks::lf(r.out).find("\n\n")),
            "pkg/kernstart/server/src/module_infos.cc:" + std::to_string(line)
                + ": void init_modules_infos(): Assertion "
                  "`(reinterpret_cast<unsigned long>(mod_header) & 7ul) == 0' failed.\n"
                  "Assertion");
}

TEST_F(Image_info_test, EndOfModuleInformationIsTheHighestStringEnd)
{
  auto r = Ks::run([&] {
    img.place();
    // Point the first record's name behind every other string.
    uint64_t const far = img.strings_end + 0x20;
    memcpy(phys_map(far, 6), "late!", 6);
    put_le64(phys_map(img.record[0] + REC_NAME, 8), far - img.record[0]);
    init_modules_infos();
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(mod_info_end, img.strings_end + 0x20 + 6);
}

TEST_F(Image_info_test, HeaderRecordsAndCommandLineStayInTheModuleArea)
{
  struct Case
  {
    char const *what;
    std::function<uint64_t(Ks::Boot_image_fixture &)> patch; // returns the address named
  };
  Case const cases[] = {
    { "module header",
      [](Ks::Boot_image_fixture &i) {
        // Below the area: in the loader's own data.
        put_le64(phys_map(i.info + INFO_HEADER_POS, 8), 0x800);
        return i.base + 0x800;
      } },
    { "module records",
      [](Ks::Boot_image_fixture &i) {
        // More records than the rest of the area holds.
        put_le32(phys_map(i.header + HDR_COUNT, 4), 0x10000);
        return i.header + HEADER_SIZE;
      } },
    { "module records",
      [](Ks::Boot_image_fixture &i) {
        put_le64(phys_map(i.header + HDR_RECORDS, 8), i.image_end - i.header);
        put_le32(phys_map(i.header + HDR_COUNT, 4), 1);
        return i.image_end;
      } },
    { "loader command line",
      [](Ks::Boot_image_fixture &i) {
        put_le64(phys_map(i.header + HDR_CMDLINE, 8), uint64_t(-0x100));
        return i.header - 0x100;
      } },
  };
  for (Case const &c : cases)
    {
      Sim::reset();
      uint64_t at = 0;
      auto r = Ks::run([&] {
        img.place();
        at = c.patch(img);
        init_modules_infos();
      });
      EXPECT_EQ(r.outcome, Sim::Reboot) << c.what;
      char want[160];
      snprintf(want, sizeof want, "Boot image: %s at %lx lies outside the module area [%lx-%lx)\n",
               c.what, (unsigned long)at, (unsigned long)img.area, (unsigned long)img.image_end);
      EXPECT_EQ(Ks::lf(r.out).substr(0, Ks::lf(r.out).find('\n') + 1), want) << c.what;
    }
}

TEST_F(Image_info_test, RecordedEndBoundsTheAreaWhereTheLoadedEndIsUnknown)
{
  // The plain image: no header gives the loaded end, the image tool records
  // the area's end in the block instead, relative to the base it filled in.
  Sim::reset();
  uint64_t data = 0;
  auto r = Ks::run([&] {
    img.place();
    Sim::set_loader_image_limit(ALL_ONES);
    put_le64(phys_map(img.info + INFO_IMAGE_END, 8), img.image_end - img.base);
    data = img.image_end;
    put_le64(phys_map(img.record[0] + REC_DATA, 8), data - img.record[0]);
    init_modules_infos();
  });
  EXPECT_EQ(r.outcome, Sim::Reboot);
  char want[160];
  snprintf(want, sizeof want,
           "Module 0 'kernel': data at %lx lies outside the module area [%lx-%lx)\n",
           (unsigned long)data, (unsigned long)img.area, (unsigned long)img.image_end);
  EXPECT_EQ(Ks::lf(r.out).substr(0, Ks::lf(r.out).find('\n') + 1), want);
}

// The module area lies behind the loader's own code and data: a start
// below it would let records reach memory outside the image.
TEST_F(Image_info_test, AreaBelowTheLoadersOwnEndStops)
{
  struct
  {
    char const *what;
    int64_t area; // the area's start relative to the loader's own end
  } const cases[] = {
    { "16 MiB below the image", -int64_t(0x1000000) - 0x1000 },
    { "inside the loader's own data", -0x800 },
    { "one byte below", -1 },
  };
  for (auto const &c : cases)
    {
      Sim::reset();
      Sim::add_ram(img.base - 0x1001000, 0x1001000);
      uint64_t area = 0;
      auto r = Ks::run([&] {
        img.place();
        area = img.own_end + c.area;
        put_le64(info() + INFO_MOD_AREA, area - img.base);
        // A record's data 8 MiB below the image, inside that area.
        uint64_t const data = img.base - 0x800000;
        if (data >= area)
          put_le64(phys_map(img.record[0] + REC_DATA, 8), data - img.record[0]);
        init_modules_infos();
      });
      EXPECT_EQ(r.outcome, Sim::Reboot) << c.what;
      char want[200];
      snprintf(want, sizeof want,
               "Boot image: the module area at %lx begins below the end of the loader's own code "
               "and data at %lx",
               (unsigned long)area, (unsigned long)img.own_end);
      EXPECT_EQ(Ks::lf(r.out), want + Elf_fixture::panic_tail) << c.what;
    }

  // Right at the loader's end is where the area may begin.
  Sim::reset();
  auto r = Ks::run([&] {
    img.place();
    put_le64(info() + INFO_MOD_AREA, img.own_end - img.base);
    init_modules_infos();
  });
  EXPECT_FALSE(r.ended) << r.out;
}

// A plain image has no header that says where it ends: its recorded end
// must be there and must lie within 4 GiB above the image base.
TEST_F(Image_info_test, PlainImageNeedsARecordedEnd)
{
  struct
  {
    char const *what;
    uint64_t recorded; // 0x48, relative to the base it was filled in for
    char const *out;   // %lx: the recorded end, the base
  } const cases[] = {
    { "no end", 0, "Boot image: the image records no end of its module area" },
    { "4 GiB", 0x100000000,
      "Boot image: the module area's recorded end %lx does not lie within 4 GiB above the "
      "image base %lx" },
    { "below the base", uint64_t(-0x1000),
      "Boot image: the module area's recorded end %lx does not lie within 4 GiB above the "
      "image base %lx" },
    { "just below 4 GiB", 0xffffffff, "" },
  };
  for (auto const &c : cases)
    {
      Sim::reset();
      auto r = Ks::run([&] {
        img.place();
        Sim::set_loader_image_limit(ALL_ONES);
        put_le64(info() + INFO_IMAGE_END, c.recorded);
        init_modules_infos();
      });
      char want[200];
      snprintf(want, sizeof want, c.out, (unsigned long)(img.base + c.recorded),
               (unsigned long)img.base);
      EXPECT_EQ(r.ended, *c.out != 0) << c.what;
      EXPECT_EQ(Ks::lf(r.out), *c.out ? want + Elf_fixture::panic_tail : "") << c.what;
    }
}

TEST_F(Image_info_test, NoPlatformLeavesTheHeaderAddressAsItIs)
{
  auto r = Ks::run([&] {
    img.place();
    plat = nullptr;
    init_modules_infos();
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(mod_header, img.header);
}

} // namespace
