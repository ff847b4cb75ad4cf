/*
 * Exercises the Raspberry Pi 5 platform on a simulated machine with a device tree placed in
 * memory. The order of calls matters: add_internal_modules takes up the tree, and the memory map
 * and kernel options set up afterwards draw on it. Without a tree the module list stays empty, the
 * memory map stops with a reboot, and the spin address is written as 0.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "bytes.h"
#include "internal_module.h"
#include "kernel_options.h"
#include "loader_harness.h"
#include "module_info_record.h"
#include "phys.h"
#include "pi_machines.h"
#include "region.h"
#include "rpi/platform_rpi5.h"
#include "sim_machine.h"

namespace {

constexpr uint64_t ENTRY = 0x10000;

using Ks::DTB_BASE;
using Ks::Pi5_machine;

// An element already in the list, as start-up might have one.
struct Other_module : Internal_module
{
  // The tests only need this element to occupy a place in the list and never ask it for a range,
  // so it writes nothing.
  void range(uint64_t) const override {}
};

TEST(PlatformRpi5, WithoutTreeNoModuleAndNoMemoryMap)
{
  Pi5_machine m;
  Internal_module_list list;
  auto r = Ks::run([&] {
    // A missing tree is no error at this point; it is setup_memory_map that prints the message and
    // stops.
    m.rpi5.add_internal_modules(list);
    init_memory_lists();
    m.rpi5.setup_memory_map();
  });
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(Ks::lf(r.out), "This platform needs a device tree, please provide one.\n\n"
                           "\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n");
}

TEST(PlatformRpi5, BrokenTreeIsDropped)
{
  Pi5_machine m;
  // A header full of 0x5a cannot match the FDT magic. The boot argument still points at it, so the
  // content has to be rejected, not a missing address.
  memset(phys_map(DTB_BASE, 64), 0x5a, 64);
  boot_args[0] = DTB_BASE;
  Internal_module_list list;
  auto r = Ks::run([&] { m.rpi5.add_internal_modules(list); });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out, "DT: FDT sanity check failed: FDT_ERR_BADMAGIC (-9)\r\n");
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.first, nullptr);
}

TEST(PlatformRpi5, TreeBecomesTheFdtModuleAtTheHead)
{
  Pi5_machine m("pi5");
  Other_module other;
  Internal_module_list list;
  list.append(&other);
  auto r = Ks::run([&] { m.rpi5.add_internal_modules(list); });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(list.count, 2u);
  ASSERT_NE(list.first, nullptr);
  EXPECT_STREQ(list.first->name, ".fdt");
  EXPECT_EQ(list.first->next, &other);

  // The entry gets the tree's range; its kind and command line stay.
  uint8_t *e = static_cast<uint8_t *>(phys_map(ENTRY, Mbi::ENTRY_SIZE));
  // The pattern marks words that range() leaves alone: of the four checked below, only the second
  // and third change. The third is an exclusive end, one past the tree's last byte, whereas Region
  // ends are inclusive.
  memset(e, 0xee, Mbi::ENTRY_SIZE);
  list.first->range(ENTRY);
  EXPECT_EQ(get_le64(e + 0), 0xeeeeeeeeeeeeeeeeu);
  EXPECT_EQ(get_le64(e + 8), DTB_BASE);
  EXPECT_EQ(get_le64(e + 16), DTB_BASE + m.blob.size());
  EXPECT_EQ(get_le64(e + 24), 0xeeeeeeeeeeeeeeeeu);
}

TEST(PlatformRpi5, MemoryMapFromTheTree)
{
  Pi5_machine m("pi5");
  Internal_module_list list;
  auto r = Ks::run([&] {
    m.rpi5.add_internal_modules(list);
    init_memory_lists();
    m.rpi5.setup_memory_map();
  });
  EXPECT_FALSE(r.ended);
  ASSERT_GT(ram_list.count(), 0u);
  EXPECT_EQ(ram_list.begin()->begin(), 0x0u);
  // An inclusive end, so this first range is 0x3f800000 bytes long, or 1016 MB.
  EXPECT_EQ(ram_list.begin()->end(), 0x3f7fffffu);
  // The tree itself is reserved where it lies.
  Region const *dtb = nullptr;
  for (Region const *g = regions_list.begin(); g != regions_list.end(); ++g)
    if (!strcmp(g->name(), ".dtb"))
      dtb = g;
  ASSERT_NE(dtb, nullptr);
  EXPECT_EQ(dtb->begin(), DTB_BASE);
  EXPECT_EQ(dtb->end(), DTB_BASE + m.blob.size() - 1);
  EXPECT_EQ(dtb->type(), Region::Root);
}

TEST(PlatformRpi5, CoreSpinAddressInTheOptionsPage)
{
  struct
  {
    char const *dtb; // null: no tree
    uint64_t spin;
  } const cases[] = {
    { "pi5", 0xd8 },                 // four CPUs, one release address
    { "cpus_one_cell", 0xfffffff8 }, // a 32-bit one
    { "cpus_psci", 0 },              // no spin table: the built-in address
    { nullptr, 0 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.dtb ? c.dtb : "no tree");
      Pi5_machine m(c.dtb);
      // The field at 0x2c is never 8-byte aligned; its neighbours stay.
      uint8_t page[1 + sizeof(Kernel_options)];
      // The fill makes a skipped write visible: where 0 is expected, the field has to be written
      // as zero and not just left alone.
      memset(page, 0xee, sizeof page);
      Kernel_options *lko = reinterpret_cast<Kernel_options *>(page + 1);
      Internal_module_list list;
      auto r = Ks::run([&] {
        m.rpi5.add_internal_modules(list);
        m.rpi5.setup_kernel_options(lko);
      });
      EXPECT_FALSE(r.ended);
      EXPECT_EQ(get_le64(page + 1 + 0x2c), c.spin);
      EXPECT_EQ(page[1 + 0x2b], 0xee);
      EXPECT_EQ(page[1 + 0x34], 0xee);
    }
}

} // namespace
