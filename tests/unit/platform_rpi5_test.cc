#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "console.h"
#include "dt_fixture.h"
#include "internal_module.h"
#include "kernel_options.h"
#include "loader_harness.h"
#include "module_info_record.h"
#include "phys.h"
#include "region.h"
#include "rpi/platform_rpi5.h"
#include "sim_machine.h"
#include "sim_pl011.h"
#include "sim_serial_line.h"

namespace {

constexpr uint64_t DTB_BASE = 0x2000000;
constexpr uint64_t ENTRY = 0x10000;

struct Capture_line : Sim::Serial_line
{
  int receive() override { return -1; }
  void transmit(uint8_t c) override { out += char(c); }
  std::string out;
};

// A Pi 5 entered by a plain start: x0 holds the tree's address (0: none).
struct Pi5_machine
{
  explicit Pi5_machine(char const *dtb = nullptr) : uart(Platform_rpi5::UART_BASE, &line)
  {
    Sim::reset();
    Sim::set_sysreg(Arch::Sysreg::midr, 0x414FD0B1);
    Sim::add_ram(0, 0x100000);
    Sim::add_ram(DTB_BASE, 0x10000);
    Sim::add_device(&uart);
    memset(kernel_uart, 0, sizeof kernel_uart);
    loader_flags = 0;
    boot_args[0] = 0;
    if (dtb)
      {
        blob = Ks::read_dtb(dtb);
        EXPECT_FALSE(blob.empty()) << dtb;
        memcpy(phys_map(DTB_BASE, blob.size()), blob.data(), blob.size());
        boot_args[0] = DTB_BASE;
      }
  }
  ~Pi5_machine() { boot_args[0] = 0; }

  Capture_line line;
  Sim::Pl011 uart;
  std::vector<uint8_t> blob;
  Platform_rpi5 rpi5;
};

// An element already in the list, as start-up might have one.
struct Other_module : Internal_module
{
  void range(uint64_t) const override {}
};

TEST(PlatformRpi5, ProbeTakesOnlyTheCortexA76)
{
  struct
  {
    uint64_t midr;
    bool rpi5;
  } const cases[] = {
    { 0x410FD0B0, true },  { 0x414FD0B1, true },  { 0x41FFD0BF, true },  { 0x410FD034, false },
    { 0x410FD083, false }, { 0x410FD0C0, false }, { 0x420FD0B0, false },
  };
  for (auto const &c : cases)
    {
      Pi5_machine m;
      Sim::set_sysreg(Arch::Sysreg::midr, c.midr);
      EXPECT_EQ(m.rpi5.probe(), c.rpi5) << std::hex << c.midr;
    }
}

TEST(PlatformRpi5, WithoutTreeNoModuleAndNoMemoryMap)
{
  Pi5_machine m;
  Internal_module_list list;
  auto r = Ks::run([&] {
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

TEST(PlatformRpi5, InitTakesThePl011AsItIs)
{
  Pi5_machine m;
  auto r = Ks::run([&] {
    m.rpi5.init();
    printf("on the PL011\n");
    fflush(stdout);
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(m.line.out, "on the PL011\r\n");

  uint8_t expect[28] = {};
  put_le16(expect + 16, 153);
  expect[19] = 2;
  put_le64(expect + 20, 0x107D001000);
  EXPECT_EQ(std::vector<uint8_t>(kernel_uart, kernel_uart + 28),
            std::vector<uint8_t>(expect, expect + 28));
  EXPECT_EQ(loader_flags, 0x700000u);
  // The firmware's baud divisor stays; the FIFO is off after start-up.
  EXPECT_EQ(m.uart.ibrd(), 26u);
  EXPECT_EQ(m.uart.fbrd(), 3u);
  EXPECT_EQ(m.uart.cr(), 0x301u);
  EXPECT_EQ(m.uart.lcr_h(), 0x60u);
}

uint64_t smc_function;
uint64_t psci_firmware(uint64_t fn, uint64_t, uint64_t, uint64_t)
{
  smc_function = fn;
  if (fn == 0x84000009)
    Sim::end_run(Sim::Reboot);
  return ~uint64_t(0);
}

TEST(PlatformRpi5, RebootThroughPsciSystemReset)
{
  Pi5_machine m;
  Sim::set_smc_handler(psci_firmware);
  smc_function = 0;
  auto r = Ks::run([&] {
    plat = &m.rpi5;
    panic("stop");
  });
  plat = nullptr;
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(smc_function, 0x84000009u);
  EXPECT_EQ(Ks::lf(r.out), "stop\n\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n");
}

TEST(PlatformRpi5, FirmwareWithoutPsciLeavesTheRebootPathSpinning)
{
  Pi5_machine m; // no SMC handler: the call returns "not supported"
  auto r = Ks::run([&] {
    plat = &m.rpi5;
    panic("stop");
  });
  plat = nullptr;
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.outcome, Sim::Hung);
}

} // namespace
