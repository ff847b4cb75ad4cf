/*
 * Lays out a boot image in simulated memory and checks what the module provider reads back from
 * it: the place and name of a module, the regions it enters, and the module it picks for a kind
 * and a node. A test first describes its modules in the fixture, then calls run(), which places
 * the image, sets up the module information and the memory lists, and last calls the test's own
 * code. Addresses are compared with those the fixture holds for the placed image, so they are read
 * only once run() has placed it.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "boot_image_fixture.h"
#include "boot_image_format.h"
#include "boot_modules_image_mode.h"
#include "loader_harness.h"
#include "module_infos.h"
#include "region.h"

using namespace Boot_image;

namespace {

class Provider_test : public ::testing::Test
{
protected:
  void SetUp() override { Sim::reset(); }

  // The image must be in place before the module information is set up from it, and fn comes last
  // so that it finds the lists ready. A stop in any of these steps ends the run and shows in the
  // returned Run instead of ending the test program.
  Ks::Run run(std::function<void()> fn)
  {
    return Ks::run([&] {
      img.place();
      init_modules_infos();
      init_memory_lists();
      fn();
    });
  }

  Ks::Boot_image_fixture img;
  Boot_modules_image_mode p;
};

TEST_F(Provider_test, ModuleReportsItsPlaceAndName)
{
  img.add(Kernel, "fiasco", "fiasco -serial", std::string(0x14e, 'k'));
  img.add(Pager0, "sigma0", "sigma0", std::string(0x2000, 's'));
  Module k, s;
  auto r = run([&] {
    k = p.module(0);
    s = p.module(1, false);
  });
  ASSERT_FALSE(r.ended) << r.out;
  EXPECT_EQ(p.num_modules(), 2u);
  EXPECT_EQ(k.start, img.data_at[0]);
  // A module's end is exclusive: 0x14e bytes end 0x14e past the start. The Region ends in the
  // tests below are inclusive.
  EXPECT_EQ(k.end, img.data_at[0] + 0x14e);
  EXPECT_STREQ(k.name, "fiasco");
  EXPECT_EQ(s.start, img.data_at[1]);
  EXPECT_EQ(s.end - s.start, 0x2000u);
  EXPECT_STREQ(s.name, "sigma0");
}

TEST_F(Provider_test, ReserveEntersModuleInformationAndEveryModule)
{
  img.add(Kernel, "kernel", "kernel", "KKKK");
  // One byte more than a page, so a region rounded to pages would fail the size check.
  img.add(Pager0, "pager", "pager", std::string(0x1001, 'p'));
  img.add(Roottask, "root", "root", "RR");
  auto r = run([&] { p.reserve(); });
  ASSERT_FALSE(r.ended) << r.out;
  // One region for the module information and one for each of the three modules. Indexing them as
  // g[1 + i] relies on the list's order: the information first, then the modules as in the image.
  ASSERT_EQ(regions_list.count(), 4u);
  Region const *g = regions_list.begin();
  EXPECT_STREQ(g[0].name(), ".modinfo");
  EXPECT_EQ(g[0].begin(), img.header);
  // Up to the last string's NUL.
  EXPECT_EQ(g[0].end(), img.strings_end - 1);
  EXPECT_EQ(g[0].type(), Region::Boot);
  EXPECT_EQ(g[0].sub_type(), 0);
  for (unsigned i = 0; i < 3; ++i)
    {
      Region const &m = g[1 + i];
      EXPECT_STREQ(m.name(), ".Module");
      EXPECT_EQ(m.type(), Region::Boot);
      // The sub-type carries the module's index, which tells the equally named regions apart.
      EXPECT_EQ(m.sub_type(), i);
      EXPECT_EQ(m.begin(), img.data_at[i]);
      EXPECT_EQ(m.size(), img.modules[i].data.size());
      EXPECT_FALSE(m.eager());
    }
}

TEST_F(Provider_test, ModuleInformationCoversTheAttributeBlocks)
{
  img.add(Kernel, "kernel", "kernel", "KKKK");
  Ks::Fixture_module &r = img.add(Roottask, "rt", "rt", "RR");
  r.has_attrs = true;
  r.attrs = Ks::attr_entry("nodes", "1") + Ks::attr_entry("big", std::string(0x1800, 'b'), 0, 1);
  auto run_ = run([&] { p.reserve(); });
  ASSERT_FALSE(run_.ended) << run_.out;
  Region const &info = *regions_list.begin();
  EXPECT_STREQ(info.name(), ".modinfo");
  EXPECT_EQ(info.begin(), img.header);
  // The block behind the strings: "ATTR", two entries, the end byte.
  uint64_t const block_size = 4 + (1 + 1 + 1 + 5 + 1) + (1 + 1 + 2 + 3 + 0x1800) + 1;
  // The block takes 4 + 9 + 0x1807 + 1 = 0x1815 bytes, more than a page; minus one gives the
  // inclusive end.
  EXPECT_EQ(info.end(), img.strings_end + block_size - 1);
}

TEST_F(Provider_test, ReserveKeepsAOneByteModule)
{
  img.add(Kernel, "kernel", "kernel", "KKKK");
  img.add(Other, "one", "one", "1");
  auto r = run([&] { p.reserve(); });
  ASSERT_FALSE(r.ended) << r.out;
  // With inclusive bounds a one-byte region has equal begin and end. It is the smallest region
  // there is, which is why an empty module cannot be entered.
  Region const *m = regions_list.find(Region(img.data_at[1], img.data_at[1]));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin(), img.data_at[1]);
  EXPECT_EQ(m->end(), img.data_at[1]);
  EXPECT_STREQ(m->name(), ".Module");
  EXPECT_EQ(m->sub_type(), 1);
}

TEST_F(Provider_test, ReserveStopsAtAnEmptyModule)
{
  img.add(Kernel, "kernel", "kernel", "KKKK");
  img.add(Other, "empty.cfg", "empty.cfg", "");
  auto r = run([&] { p.reserve(); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r.out).substr(0, Ks::lf(r.out).find('\n') + 1),
            "Module 1 'empty.cfg' empty, modules must not have zero size.\n");
}

TEST_F(Provider_test, ReserveOverTakenMemoryIsARegionOverlap)
{
  img.add(Kernel, "kernel", "kernel", "KKKK");
  auto r = run([&] {
    // Taken before reserve() runs, so that its own entry for the kernel's data meets this region.
    // The address is read inside the run, after the image was placed.
    regions_list.add(Region(img.data_at[0], img.data_at[0] + 0xfff, ".taken", Region::Arch));
    p.reserve();
  });
  EXPECT_TRUE(r.ended);
  EXPECT_NE(r.out.find("region overlap"), std::string::npos) << r.out;
}

TEST_F(Provider_test, FindModuleByKindAndNode)
{
  img.add(Other, "data", "data", "d");
  img.add(Kernel, "kernel", "kernel", "k");
  Ks::Fixture_module &p0 = img.add(Pager0, "pager-node0", "", "p");
  p0.has_attrs = true;
  p0.attrs = Ks::attr_entry("nodes", "0");
  img.add(Roottask, "root-a", "", "r");
  img.add(Roottask, "root-b", "", "r");
  Ks::Fixture_module &rb = img.add(Roottask, "root-bad", "", "r");
  rb.has_attrs = true;
  rb.attrs = Ks::attr_entry("nodes", "q");
  img.add(Kind(4), "kind4", "", "4");
  std::vector<int> got;
  auto r = run([&] {
    // The indices follow the order of the add() calls: data 0, kernel 1, pager 2, the root tasks 3
    // to 5 and kind4 6. Kind 5 is in no record and gives -1.
    got = { p.find_module(Kernel, 0), p.find_module(Kernel, 3),   p.find_module(Pager0, 0),
            p.find_module(Pager0, 1), p.find_module(Roottask, 0), p.find_module(Other, 0),
            p.find_module(4, 0),      p.find_module(5, 0) };
  });
  ASSERT_FALSE(r.ended) << r.out;
  // The kernel has no "nodes": every node; the pager belongs to node 0 only;
  // of two root tasks the lower index.
  EXPECT_EQ(got, (std::vector<int>{ 1, 1, 2, -1, 3, 0, 6, -1 }));
  // Reading the malformed "nodes" of root-bad would print a message, as the next test shows. The
  // search ends at index 3 before it gets there.
  EXPECT_EQ(r.out, "");
}

TEST_F(Provider_test, FindModulePassesOverAMalformedRecord)
{
  Ks::Fixture_module &bad = img.add(Roottask, "root-bad", "", "r");
  bad.has_attrs = true;
  bad.attrs = Ks::attr_entry("nodes", "1,2");
  img.add(Roottask, "root-good", "", "r");
  // Starts as the index of the malformed record, so the expected 1 can only come from the search.
  // That record counts as no match; the one behind it has no "nodes" and so fits node 1.
  int got = 0;
  auto r = run([&] { got = p.find_module(Roottask, 1); });
  EXPECT_EQ(got, 1);
  EXPECT_EQ(Ks::lf(r.out), "Invalid 'nodes' range: 1,2\n");
}

} // namespace
