// The simulated machine lets the loader's code touch only its RAM: an access
// through a pointer from phys_map that strays outside the RAM, however far
// it jumps, faults in the host and ends the run as a fault.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include "host_fault.h"
#include "phys.h"
#include "sim_machine.h"

namespace {

[[noreturn]] void report(Sim::Outcome o)
{
  fprintf(stderr, "outcome %d\n", int(o));
  _exit(int(o));
}

// Writes through a pointer to the byte at 0x100000 of 1 MiB of RAM, off
// by `by`.
void stray_write(uint64_t by)
{
  Sim::reset();
  Sim::add_ram(0x100000, 0x100000);
  Sim::set_end_handler(report);
  Host_fault::install();
  volatile uint8_t *p = phys_ptr<uint8_t>(0x100000, 1);
  p[by] = 1;
  _exit(0);
}

using StrictMemoryDeathTest = ::testing::Test;

TEST_F(StrictMemoryDeathTest, RamItselfIsWritable)
{
  EXPECT_EXIT(stray_write(0xfffff), ::testing::ExitedWithCode(0), "");
}

TEST_F(StrictMemoryDeathTest, StrayAccessesEndTheRunAsAFault)
{
  struct Case
  {
    uint64_t by;
    char const *message;
  };
  Case const cases[] = {
    // Right behind the RAM, on the next host page.
    { 0x100000, "access to 0x200000 outside simulated RAM\noutcome 5\n" },
    // 4 GiB past it, as an attribute length of 0xffffffff would.
    { 0xffffffff, "access to 0x1000fffff outside simulated RAM\noutcome 5\n" },
    // Beyond the simulated physical address space (1 TiB) into the guard
    // area behind it: further than any mapping of the machine.
    { uint64_t(3) << 40, "access to 0x30000100000 outside simulated RAM\noutcome 5\n" },
  };
  for (Case const &c : cases)
    EXPECT_EXIT(stray_write(c.by), ::testing::ExitedWithCode(Sim::Fault), c.message) << c.by;
}

} // namespace
