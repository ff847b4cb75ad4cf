/*
 * Checks how the arm64 platform object reads and fills boot structures in simulated memory. Each
 * test sets up the machine through one helper, which also sets the current exception level, then
 * runs the platform code inside the harness, so that a panic ends the run and not the test
 * process. Results are read back from raw memory at fixed offsets, and fill patterns show which
 * bytes were left alone.
 */
#include <gtest/gtest.h>

#include "ARCH-arm64/platform.h"
#include "elf_fixture.h"
#include "kernel_options.h"
#include "kip.h"
#include "loader_harness.h"
#include "region.h"

using namespace Elf_fixture;

namespace {
constexpr uint64_t KIP = 0x10000;

// CurrentEL holds the level in bits 3:2, so 0x4 is EL1, 0x8 is EL2 and 0xc is EL3.
void machine(uint64_t current_el)
{
  Sim::reset();
  Sim::add_ram(0, 0x100000);
  Sim::set_sysreg(Arch::Sysreg::current_el, current_el);
}
} // namespace

// A feature counts on an exact match: both the shorter arm:hy and the longer arm:hypx leave the
// kernel at EL1. An EL2 kernel is also accepted at EL3 (0xc), but stops at 0x4 and 0x0.
TEST(SetupKernelConfig, ExceptionLevelFromTheFeatures)
{
  struct
  {
    std::vector<std::string> features;
    uint64_t current_el;
    EL_Support type;
    bool stops;
  } const cases[] = {
    { { "arm:hyp" }, 0x8, EL_Support::EL2, false },
    { { "x", "arm:hyp" }, 0x8, EL_Support::EL2, false },
    { { "arm:hy" }, 0x8, EL_Support::EL1, false },
    { { "arm:hypx" }, 0x8, EL_Support::EL1, false },
    { {}, 0x4, EL_Support::EL1, false },
    { { "arm:hyp" }, 0xc, EL_Support::EL2, false },
    { { "arm:hyp" }, 0x4, EL_Support::EL2, true },
    { { "arm:hyp" }, 0x0, EL_Support::EL2, true },
  };
  for (auto const &c : cases)
    {
      machine(c.current_el);
      auto r = Ks::run([&] {
        make_kip(KIP, 0, c.features);
        plat->setup_kernel_config(phys_ptr<q7_kernel_info_t>(KIP));
      });
      // Checked for the stopped runs as well, so the type has to be stored before the level check
      // panics.
      EXPECT_EQ(Ks::platform().kernel_type, c.type) << c.features.size();
      EXPECT_EQ(r.ended, c.stops);
      EXPECT_EQ(Ks::lf(r.out),
                c.stops ? "Kernel requires EL2 (virtualization) but running in EL1." + panic_tail
                        : "");
    }
}

TEST(SetupKernelConfig, BannerIsNoFeature)
{
  machine(0x4);
  auto r = Ks::run([&] {
    make_kip(KIP, 0, {});
    // The text lies in the same page but outside the feature list, which is empty here; a search
    // over the whole page would find it.
    strcpy(reinterpret_cast<char *>(ram(KIP + 0x800)), "arm:hyp");
    plat->setup_kernel_config(phys_ptr<q7_kernel_info_t>(KIP));
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(Ks::platform().kernel_type, EL_Support::EL1);
}

TEST(SetupKernelConfig, CpuIdentificationRegisters)
{
  using R = Arch::Sysreg;
  struct
  {
    R reg;
    unsigned offset;
  } const slots[] = {
    { R::midr, 0x1f8 },         { R::mpidr, 0x200 },        { R::revidr, 0x208 },
    { R::id_pfr0, 0x210 },      { R::id_pfr1, 0x218 },      { R::id_dfr0, 0x228 },
    { R::id_afr0, 0x230 },      { R::id_mmfr0, 0x238 },     { R::id_mmfr1, 0x240 },
    { R::id_mmfr2, 0x248 },     { R::id_mmfr3, 0x250 },     { R::id_isar0, 0x258 },
    { R::id_isar1, 0x260 },     { R::id_isar2, 0x268 },     { R::id_isar3, 0x270 },
    { R::id_isar4, 0x278 },     { R::id_isar5, 0x280 },     { R::id_isar6, 0x288 },
    { R::id_aa64dfr0, 0x2a8 },  { R::id_aa64dfr1, 0x2b0 },  { R::id_aa64isar0, 0x2b8 },
    { R::id_aa64isar1, 0x2c0 }, { R::id_aa64isar2, 0x2c8 }, { R::id_aa64mmfr0, 0x2d0 },
    { R::id_aa64mmfr1, 0x2d8 }, { R::id_aa64pfr0, 0x2e8 },  { R::id_aa64pfr1, 0x2f0 },
  };
  machine(0x8);
  // Each register gets its own last byte, 0x00 for midr up to 0x1a for id_aa64pfr1, so swapped
  // slots would show.
  for (unsigned i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i)
    Sim::set_sysreg(slots[i].reg, 0x0102030405060700ull + i);
  auto r = Ks::run([&] {
    make_kip(KIP, 0, {});
    memset(ram(KIP + 0x1f8, 0x100), 0xee, 0x100);
    plat->setup_kernel_config(phys_ptr<q7_kernel_info_t>(KIP));
  });
  EXPECT_FALSE(r.ended);
  for (unsigned i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i)
    EXPECT_EQ(get_le64(ram(KIP + slots[i].offset, 8)), 0x0102030405060700ull + i)
        << std::hex << slots[i].offset;
  // These offsets lie between the slots above and belong to none of them, so the 0xee fill must
  // survive.
  for (unsigned off : { 0x220u, 0x290u, 0x298u, 0x2a0u, 0x2e0u })
    EXPECT_EQ(get_le64(ram(KIP + off, 8)), 0xeeeeeeeeeeeeeeeeull) << std::hex << off;
}

TEST(SetupKernelOptions, CoreSpinAddressByteByByte)
{
  machine(0x8);
  auto r = Ks::run([&] {
    // With an odd base, the eight-byte field at 0x2c starts at 0x502f, so the write must not rely
    // on alignment. Bytes 0x2c to 0x33 become zero and the other 184 keep 0xff.
    memset(ram(0x5003, 192), 0xff, 192);
    plat->setup_kernel_options(phys_ptr<Kernel_options>(0x5003));
  });
  EXPECT_FALSE(r.ended);
  for (unsigned i = 0; i < 192; ++i)
    EXPECT_EQ(*ram(0x5003 + i), i >= 0x2c && i < 0x34 ? 0 : 0xff) << i;
}

TEST(AddCpuBootRegion, NoBlockInThisLoader)
{
  machine(0x8);
  // Unequal starting values make the comparison fail if the run ends before both counts are taken.
  unsigned before = 1, after = 0;
  auto r = Ks::run([&] {
    init_memory_lists();
    regions_list.add(Region(0x1000, 0x1fff, ".x", Region::Boot));
    before = regions_list.count();
    plat->add_cpu_boot_region();
    after = regions_list.count();
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(before, after);
  EXPECT_EQ(r.out, "");
}
