#include <gtest/gtest.h>

#include "boot_modules_image_mode.h"
#include "loader_harness.h"
#include "region.h"
#include "sim_machine.h"
#include "startup.h"

namespace {

// The regions as start-up leaves them for the kernel: program segments,
// the records handed over, the packed modules (root task memory by type,
// but data that only the programs read) and the firmware's own.
TEST(SyncLoadedMemory, CleansProgramsAndRecordsNotModulesThenInvalidatesTheInstructionCache)
{
  Sim::reset();
  Ks::run([] {
    init_memory_lists();
    regions_list.add(Region(0x0, 0xfff, ".mpspin", Region::Arch));
    regions_list.add(Region(0x1000, 0x1fff, ".mbi_rt", Region::Root, 7));
    regions_list.add(Region(0x80000, 0x8ffff, "kernel", Region::Kern));
    regions_list.add(Region(0x100000, 0x100fff, "pager", Region::Pager0));
    regions_list.add(Region(0x200000, 0x203fff, "roottask", Region::Root, 7));
    regions_list.add(Region(0x1100000, 0x90fffff, MODULE_REGION_NAME, Region::Root, 0));
    regions_list.add(Region(0x9100000, 0x910ffff, ".dtb", Region::Root, 0));
    regions_list.add(Region(0x3a000000, 0x3a0fffff, ".modinfo", Region::Boot));
    sync_loaded_memory();
  });
  struct Expected
  {
    Sim::Cache_op::Kind kind;
    uint64_t addr, size;
  };
  Expected const want[] = {
    { Sim::Cache_op::Clean, 0x1000, 0x1000 },     { Sim::Cache_op::Clean, 0x80000, 0x10000 },
    { Sim::Cache_op::Clean, 0x100000, 0x1000 },   { Sim::Cache_op::Clean, 0x200000, 0x4000 },
    { Sim::Cache_op::Clean, 0x9100000, 0x10000 }, { Sim::Cache_op::Inval_icache, 0, 0 },
  };
  unsigned const n = sizeof want / sizeof want[0];
  ASSERT_EQ(Sim::cache_op_count, n);
  for (unsigned i = 0; i < n; ++i)
    {
      EXPECT_EQ(Sim::cache_ops[i].kind, want[i].kind) << i;
      EXPECT_EQ(Sim::cache_ops[i].addr, want[i].addr) << i;
      EXPECT_EQ(Sim::cache_ops[i].size, want[i].size) << i;
    }
}

} // namespace
