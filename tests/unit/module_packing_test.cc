/*
 * Runs the packing of boot modules on simulated memory and compares the printed moves, the bytes
 * at the targets and the resulting region list. A test places modules with add_at(), then calls
 * move_modules() or move_module() inside run(), which also catches a boot that stops early. Module
 * numbers follow the order of the add_at() calls, not the addresses. Packed modules start on page
 * boundaries, and merge_modules(), where it is used, has to come after the move because it works
 * on the regions the move leaves behind.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "boot_image_fixture.h"
#include "boot_image_format.h"
#include "boot_modules_image_mode.h"
#include "loader_harness.h"
#include "module_infos.h"
#include "module_move_fixture.h"
#include "phys.h"
#include "region.h"

using namespace Boot_image;

namespace {

// One region as plain values for comparison. The end e is inclusive, so a page at 0x100000 ends at
// 0x100fff.
struct R
{
  uint64_t b, e;
  std::string name;
  Region::Type t;
  unsigned sub;
  bool operator==(R const &o) const
  {
    return b == o.b && e == o.e && name == o.name && t == o.t && sub == o.sub;
  }
};

// The image lies below the modules' places: the module area runs from the
// image up to the highest of them.
class Packing_test : public Ks::Module_move_test
{
protected:
  // Copies the list in its own order, so comparing the result with a literal vector also checks
  // the order of the regions.
  std::vector<R> regions()
  {
    std::vector<R> v;
    for (Region const &r : regions_list)
      v.push_back(R{ r.begin(), r.end(), r.name(), r.type(), r.sub_type() });
    return v;
  }
};

// Lets gtest print readable regions when a comparison fails. std::hex stays in force, so the type
// and the subtype appear in hex too.
std::ostream &operator<<(std::ostream &o, R const &r)
{
  return o << std::hex << "[" << r.b << "," << r.e << "] " << r.name << " " << int(r.t) << "/"
           << r.sub;
}

TEST_F(Packing_test, ModulesBelowTheirTargetsMoveFromTheHighestDown)
{
  // The target of module 0, 101000-103fff, covers the place of module 1 at 103000, so module 1 has
  // to leave first. Module 0 also overlaps its own target, which the copy must survive.
  std::string const a(0x3000, 'A'), b(0x1000, 'B');
  add_at(0x100000, a);
  add_at(0x103000, b);
  auto r = run([&] {
    p.reserve();
    p.move_modules(0x101000);
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(Ks::lf(r.out), "  Moving up to 2 modules behind 101000\n"
                           "  moving module 01 { 103000-103fff } -> { 104000-104fff } [4096]\n"
                           "  moving module 00 { 100000-102fff } -> { 101000-103fff } [12288]\n");
  EXPECT_EQ(bytes(0x101000, 0x3000), a);
  EXPECT_EQ(bytes(0x104000, 0x1000), b);
  EXPECT_EQ(p.module(0).start, 0x101000u);
  EXPECT_EQ(p.module(1).start, 0x104000u);
  // The image copies are gone from the list, the packed ones are Root.
  std::vector<R> want = { { 0x101000, 0x103fff, ".Module", Region::Root, 0 },
                          { 0x104000, 0x104fff, ".Module", Region::Root, 0 } };
  std::vector<R> got = regions();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.front().name, ".modinfo"); // in the image, below the modules
  got.erase(got.begin());
  EXPECT_EQ(got, want);
}

TEST_F(Packing_test, ModulesAboveTheirTargetsMoveFromTheLowestUp)
{
  // The mirror case: y goes to 102000, where x still lies, so x has to move first. x takes 0x1800
  // bytes, and its slot is rounded up to 0x2000, which puts y at 102000.
  std::string const x(0x1800, 'X'), y(0x100, 'Y');
  add_at(0x104000, y);
  add_at(0x102000, x);
  auto r = run([&] { p.move_modules(0x100000); });
  ASSERT_FALSE(r.ended) << r.out;
  // Sorted by address: module 1 (x) first.
  EXPECT_EQ(Ks::lf(r.out), "  Moving up to 2 modules behind 100000\n"
                           "  moving module 01 { 102000-1037ff } -> { 100000-1017ff } [6144]\n"
                           "  moving module 00 { 104000-1040ff } -> { 102000-1020ff } [256]\n");
  EXPECT_EQ(bytes(0x100000, 0x1800), x);
  EXPECT_EQ(bytes(0x102000, 0x100), y);
}

TEST_F(Packing_test, ModuleAtItsTargetStaysAndGetsItsRegion)
{
  // Module 0 already lies at the block's start, so no move is printed for it, but it still needs a
  // Root region like the others.
  add_at(0x100000, std::string(0x1000, 'S'));
  add_at(0x180000, std::string(0x10, 'T'));
  auto r = run([&] { p.move_modules(0x100000); });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(Ks::lf(r.out), "  Moving up to 2 modules behind 100000\n"
                           "  moving module 01 { 180000-18000f } -> { 101000-10100f } [16]\n");
  EXPECT_EQ(regions(), (std::vector<R>{ { 0x100000, 0x100fff, ".Module", Region::Root, 0 },
                                        { 0x101000, 0x10100f, ".Module", Region::Root, 0 } }));
}

TEST_F(Packing_test, RestOfTheSlotIsZeroed)
{
  std::string const z(0x14e, 'Z');
  add_at(0x150000, z);
  auto r = run([&] {
    // The pattern fills two pages so that zeroing becomes visible. The module's slot is the first
    // page only, and the 0xaa at 101000 shows that clearing stops at the slot's end.
    memset(phys_map(0x100000, 0x2000), 0xaa, 0x2000);
    p.move_modules(0x100000);
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(bytes(0x100000, 0x14e), z);
  EXPECT_EQ(bytes(0x10014e, 0x1000 - 0x14e), std::string(0x1000 - 0x14e, '\0'));
  EXPECT_EQ(bytes(0x101000, 1), "\xaa");
  EXPECT_EQ(p.module(0).end - p.module(0).start, 0x14eu);
}

TEST_F(Packing_test, MergeJoinsPackedModulesUnlessOneEndsOnAPageStart)
{
  // Packed, a ends at 100fff, b at 10100f and c at 103000, all inclusive. Rounding c's end up to a
  // page gives 103000 again and not 104000, where d starts, so d remains a separate region.
  add_at(0x200000, std::string(0x1000, 'a'));
  add_at(0x201000, std::string(0x10, 'b'));
  add_at(0x202000, std::string(0x1001, 'c')); // its last byte starts a page
  add_at(0x204000, std::string(0x20, 'd'));
  auto r = run([&] {
    p.move_modules(0x100000);
    Boot_modules_image_mode::merge_modules();
  });
  ASSERT_FALSE(r.ended) << r.out;
  // Regions carry subtype 0 after the move alone; after merging they show 7, even d, which was
  // joined with nothing.
  EXPECT_EQ(regions(), (std::vector<R>{ { 0x100000, 0x103000, ".Module", Region::Root, 7 },
                                        { 0x104000, 0x10401f, ".Module", Region::Root, 7 } }));
}

TEST_F(Packing_test, OneByteModuleKeepsItsRegion)
{
  // Packed, this module's region begins and ends at 101000. It still joins its predecessor, whose
  // end 10000f rounds up to 101000.
  add_at(0x200000, std::string(0x10, 'a'));
  add_at(0x201000, "b");
  add_at(0x202000, std::string(0x20, 'c'));
  auto r = run([&] {
    p.move_modules(0x100000);
    Boot_modules_image_mode::merge_modules();
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(bytes(0x101000, 2), std::string("b\0", 2));
  // Its only byte starts a page, so it stays apart from its successor.
  EXPECT_EQ(regions(), (std::vector<R>{ { 0x100000, 0x101000, ".Module", Region::Root, 7 },
                                        { 0x102000, 0x10201f, ".Module", Region::Root, 7 } }));
}

TEST_F(Packing_test, TargetOutsideRamStops)
{
  add_at(0x100000, std::string(0x10, 'a'));
  // move_module() is called directly, since move_modules() would look for a free block first. RAM
  // ends at 4fffff, so 16 bytes from 4ffff8 would run 8 bytes past it.
  auto r = run([&] { p.move_module(0, RAM_BASE + RAM_SIZE - 8); });
  EXPECT_TRUE(r.ended);
  // Only the text up to the first blank line is compared, which leaves out what is printed after
  // the panic message.
  EXPECT_EQ(Ks::lf(r.out).substr(0, Ks::lf(r.out).find("\n\n")),
            "  moving module 00 { 100000-10000f } -> { 4ffff8-500007 } [16]\n"
            "Panic: Would move outside of RAM");
}

TEST_F(Packing_test, TargetOverATakenRegionStops)
{
  add_at(0x100000, std::string(0x10, 'a'));
  auto r = run([&] {
    // The target lies wholly inside this region. The check has to come before the copy, or the
    // data of whoever owns the region would be overwritten.
    regions_list.add(Region(0x300000, 0x300fff, ".taken", Region::Arch));
    p.move_module(0, 0x300008);
  });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(Ks::lf(r.out).substr(0, Ks::lf(r.out).find("\n\n")),
            "  moving module 00 { 100000-10000f } -> { 300008-300017 } [16]\n"
            "ERROR: module target [0x300008-0x300017) overlaps\n"
            "    [   300000,    300fff] {     1000} Arch   taken\n"
            "Regions of list 'regions'\n"
            "    [   300000,    300fff] {     1000} Arch   taken\n"
            "cannot move module");
}

TEST_F(Packing_test, NoFreeRamForTheBlockExitsWithStatus5)
{
  add_at(0x100000, std::string(0x10, 'a'));
  auto r = run([&] {
    // This covers all of RAM from the lowest allowed address, so no gap is left. The 16-byte
    // module asks for 0x1000 bytes because the block is counted in whole pages.
    regions_list.add(Region(0x100000, 0x4fffff, ".taken", Region::Arch));
    p.move_modules(0x100000);
  });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r.out), "  Moving up to 1 modules behind 100000\n"
                           "fatal: could not find free RAM region for modules\n"
                           "       need 1000 bytes above 100000\n"
                           "Regions of list 'RAM'\n"
                           "    [   100000,    4fffff] {   400000} Ram    ram\n"
                           "Regions of list 'regions'\n"
                           "    [   100000,    4fffff] {   400000} Arch   taken\n"
                           "\n\e[1mKey press reboots...\e[m\nRebooting.\n\n");
}

TEST_F(Packing_test, MoreThan256ModulesStopTheSorter)
{
  // One module more than the sorter takes. The line with the count is printed before the sorter
  // stops, so it is part of the expected output.
  for (int i = 0; i < 257; ++i)
    img.add(Other, "m", "", "mm");
  auto r = run([&] { p.move_modules(0x100000); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(Ks::lf(r.out).substr(0, Ks::lf(r.out).find("\n\n")),
            "  Moving up to 257 modules behind 100000\n"
            "too much modules for module sorter");
}

TEST_F(Packing_test, EqualStartsKeepTheirInsertionOrder)
{
  // Modules 0 and 2 share a start and hold the same bytes, so it makes no difference which was
  // written last. Module 1 lies lower and sorts first; 0 must then stay ahead of 2.
  add_at(0x200000, std::string(0x10, 'a'));
  add_at(0x180000, std::string(0x10, 'b'));
  add_at(0x200000, std::string(0x10, 'a'));
  auto r = run([&] {
    Module_sorter s;
    for (uint16_t i = 0; i < 3; ++i)
      s.insert(i, p);
    EXPECT_EQ(s.count(), 3u);
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 2);
  });
  ASSERT_FALSE(r.ended) << r.out;
}

} // namespace
