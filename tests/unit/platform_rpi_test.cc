/*
 * Drives the Raspberry Pi platform against a simulated firmware mailbox and compares console text,
 * RAM list and mailbox traffic. The usual path is init_memory_lists, then setup_memory_map, which
 * asks the mailbox for the ARM memory and the board revision, prints the decoded board and adds
 * RAM. Other tests call the mailbox or the revision tables directly, or make one tag fail to see
 * what is still done. The last test reboots without a peripheral base, and globals record which
 * reset path was taken.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "firmware.h"
#include "loader_harness.h"
#include "phys.h"
#include "pi_machines.h"
#include "region.h"
#include "rpi/board_revision.h"
#include "rpi/platform_rpi.h"
#include "sim_machine.h"

namespace {

using Ks::PI3_PERIPH;
using Ks::PI4_PERIPH;
using Ks::Pi_machine;
using Ks::REQUEST;

// Both ends are inclusive, as in Region, so a range holds end - begin + 1 bytes. The comparison
// operator lets gtest match whole vectors.
struct Range
{
  uint64_t begin, end;
  bool operator==(Range const &o) const { return begin == o.begin && end == o.end; }
};

// The checks on name and type use EXPECT because a fatal ASSERT cannot be used in a function that
// returns a value.
std::vector<Range> ram_ranges()
{
  std::vector<Range> v;
  for (Region const *r = ram_list.begin(); r != ram_list.end(); ++r)
    {
      EXPECT_STREQ(r->name(), ".ram");
      EXPECT_EQ(r->type(), Region::Ram);
      v.push_back({ r->begin(), r->end() });
    }
  return v;
}

// Second console line for new-style codes whose warranty, OTP and overvoltage bits are clear;
// old-style codes print no such line.
std::string const NEW_OK
    = "  Warranty intact, OTP reading allowed, OTP programming allowed, Overvoltage allowed\n";

// One board: the mailbox answers for revision and ARM memory size, and the text and RAM list that
// must follow. The two answers are independent, so one revision can appear with different sizes.
struct Revision_case
{
  uint32_t revision;
  uint32_t arm_size;
  std::string lines;
  std::vector<Range> ram;
};

// The hex digits carry the fields. In 0xA02082 the leading A is the new-style bit 23 plus memory
// code 2, and 256 MB shifted left by 2 gives 1024 MB; the digit 2 selects the SoC, 08 the model,
// and the last digit the minor revision. A leading D has memory code 5, hence 8192 MB. 0x7FFFFF is
// the largest code with bit 23 clear, so it still counts as old-style.
TEST(PlatformRpi, BoardRevisions)
{
  // A reported size of 0x3C000000 from address 0 ends at 0x3BFFFFFF. Boards with more than 1 GB
  // get further ranges: 2 GB ends at 0x7FFFFFFF, 4 GB is cut at 0xFBFFFFFF, and 8 GB goes on from
  // 0x100000000 to 0x1FFFFFFFF. On Model 4B Rev 1.4 the second range starts at 0x4C000000 instead
  // of 0x40200000.
  constexpr Range vc{ 0x0, 0x3BFFFFFF };
  Revision_case const cases[] = {
    { 0x00A02082,
      0x3C000000,
      "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [a02082]\n" + NEW_OK,
      { vc } },
    { 0x00A02082,
      0x3B400000,
      "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [a02082]\n" + NEW_OK,
      { { 0x0, 0x3B3FFFFF } } },
    { 0x00D03114,
      0x3C000000,
      "  Raspberry Pi Model 4B, Rev 1.4, 8192MB, SoC BCM2711 [d03114]\n" + NEW_OK,
      { vc, { 0x4C000000, 0xFBFFFFFF }, { 0x100000000, 0x1FFFFFFFF } } },
    { 0x00D03115,
      0x3C000000,
      "  Raspberry Pi Model 4B, Rev 1.5, 8192MB, SoC BCM2711 [d03115]\n" + NEW_OK,
      { vc, { 0x40200000, 0xFBFFFFFF }, { 0x100000000, 0x1FFFFFFFF } } },
    { 0x00C03112,
      0x3C000000,
      "  Raspberry Pi Model 4B, Rev 1.2, 4096MB, SoC BCM2711 [c03112]\n" + NEW_OK,
      { vc, { 0x40200000, 0xFBFFFFFF } } },
    { 0x00C03114,
      0x3C000000,
      "  Raspberry Pi Model 4B, Rev 1.4, 4096MB, SoC BCM2711 [c03114]\n" + NEW_OK,
      { vc, { 0x4C000000, 0xFBFFFFFF } } },
    { 0x00B03112,
      0x3C000000,
      "  Raspberry Pi Model 4B, Rev 1.2, 2048MB, SoC BCM2711 [b03112]\n" + NEW_OK,
      { vc, { 0x40200000, 0x7FFFFFFF } } },
    { 0x00C03130,
      0x3C000000,
      "  Raspberry Pi Model Pi 400, Rev 1.0, 4096MB, SoC BCM2711 [c03130]\n" + NEW_OK,
      { vc, { 0x40200000, 0xFBFFFFFF } } },
    { 0x00D04170,
      0x3C000000,
      "  Raspberry Pi Model 5, Rev 1.0, 8192MB, SoC BCM2712 [d04170]\n" + NEW_OK,
      { vc, { 0x40200000, 0xFBFFFFFF }, { 0x100000000, 0x1FFFFFFFF } } },
    { 0x00902120,
      0x3C000000,
      "  Raspberry Pi Model Zero 2 W, Rev 1.0, 512MB, SoC BCM2837 [902120]\n" + NEW_OK,
      { vc } },
    // Warranty and OTP/overvoltage bits, one at a time and all together.
    { 0x02A02082,
      0x3C000000,
      "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [2a02082]\n"
      "  Warranty voided, OTP reading allowed, OTP programming allowed, Overvoltage allowed\n",
      { vc } },
    { 0x80A02082,
      0x3C000000,
      "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [80a02082]\n"
      "  Warranty intact, OTP reading allowed, OTP programming allowed, Overvoltage disallowed\n",
      { vc } },
    { 0x20A02082,
      0x3C000000,
      "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [20a02082]\n"
      "  Warranty intact, OTP reading disallowed, OTP programming allowed, Overvoltage allowed\n",
      { vc } },
    { 0xE2A02082,
      0x3C000000,
      "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [e2a02082]\n"
      "  Warranty voided, OTP reading disallowed, OTP programming disallowed, Overvoltage "
      "disallowed\n",
      { vc } },
    // Memory codes 6 and 7 count as 256 MB; model 24 and SoC 5 are unknown.
    { 0x00E03112,
      0x3C000000,
      "  Raspberry Pi Model 4B, Rev 1.2, 256MB, SoC BCM2711 [e03112]\n" + NEW_OK,
      { vc } },
    { 0x00F03112,
      0x3C000000,
      "  Raspberry Pi Model 4B, Rev 1.2, 256MB, SoC BCM2711 [f03112]\n" + NEW_OK,
      { vc } },
    { 0x00A02182,
      0x3C000000,
      "  Raspberry Pi Model Unknown, Rev 1.2, 1024MB, SoC BCM2837 [a02182]\n" + NEW_OK,
      { vc } },
    { 0x00A0FFF2,
      0x3C000000,
      "  Raspberry Pi Model Unknown, Rev 1.2, 1024MB, SoC Unknown [a0fff2]\n" + NEW_OK,
      { vc } },
    { 0x00A05082,
      0x3C000000,
      "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC Unknown [a05082]\n" + NEW_OK,
      { vc } },
    // Old-style codes: a table row each, past 0x15 unknown.
    { 0x00, 0x3C000000, "  Raspberry Model 1 N/A, Rev 0.0, 256MB\n", { vc } },
    { 0x02, 0x3C000000, "  Raspberry Model 1 B, Rev 1.0, 256MB\n", { vc } },
    { 0x0D, 0x3C000000, "  Raspberry Model 1 B, Rev 2.0, 512MB\n", { vc } },
    { 0x10, 0x3C000000, "  Raspberry Model 1 B+, Rev 1.2, 512MB\n", { vc } },
    { 0x12, 0x3C000000, "  Raspberry Model 1 A+, Rev 1.1, 256MB\n", { vc } },
    { 0x14, 0x3C000000, "  Raspberry Model 1 CM1, Rev 1.0, 512MB\n", { vc } },
    { 0x15, 0x3C000000, "  Raspberry Model 1 A+, Rev 1.1, 256MB\n", { vc } },
    { 0x16, 0x3C000000, "  Raspberry Model 1 Unknown, Rev 0.0, 256MB\n", { vc } },
    { 0x7FFFFF, 0x3C000000, "  Raspberry Model 1 Unknown, Rev 0.0, 256MB\n", { vc } },
  };
  for (Revision_case const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << std::hex << "revision 0x" << c.revision);
      // CPU and peripheral base stay the same for all cases, so the decoded board depends on the
      // mailbox answer alone.
      Pi_machine m(0x410FD083, PI4_PERIPH);
      m.mailbox.board_revision = c.revision;
      m.mailbox.arm_memory_size = c.arm_size;
      auto r = Ks::run([&] {
        init_memory_lists();
        m.rpi.setup_memory_map();
      });
      EXPECT_FALSE(r.ended);
      EXPECT_EQ(Ks::lf(r.out), c.lines);
      EXPECT_EQ(ram_ranges(), c.ram);
      // Fatal on failure, because the first region is dereferenced next.
      ASSERT_EQ(regions_list.count(), 1u);
      Region const &spin = *regions_list.begin();
      EXPECT_EQ(spin.begin(), 0x0u);
      EXPECT_EQ(spin.end(), 0xFFFu);
      EXPECT_STREQ(spin.name(), ".mpspin");
      EXPECT_EQ(spin.type(), Region::Arch);
      EXPECT_EQ(spin.sub_type(), 0);
      // Two requests, each posted once on the property channel.
      EXPECT_EQ(m.mailbox.writes, (std::vector<uint32_t>{ REQUEST + 128 + 8, REQUEST + 128 + 8 }));
    }
}

// Calls the lookups without mailbox or console. 0x00803114 has memory code 0, a real 256 MB; 0x0A
// is a gap inside the old-style table and so gives N/A, not Unknown.
TEST(PlatformRpi, RevisionTablesDirectly)
{
  EXPECT_STREQ(board_model_name(0x00A02082), "3B");
  EXPECT_EQ(board_memory_mb(0x00A02082), 1024u);
  EXPECT_STREQ(board_model_name(0x00A021F2), "Unknown"); // index 31
  EXPECT_EQ(board_memory_mb(0x00D03114), 8192u);
  EXPECT_EQ(board_memory_mb(0x00803114), 256u);
  EXPECT_STREQ(board_model_name(0x13), "B+");
  EXPECT_EQ(board_memory_mb(0x13), 512u);
  EXPECT_STREQ(board_model_name(0x0A), "N/A");
  EXPECT_EQ(board_memory_mb(0x0A), 256u);
}

TEST(PlatformRpi, MailboxPostsTheMessageAddressOnChannel8)
{
  Pi_machine m(0x410FD034);
  // Distinct non-zero values for base and size show that both words come from the answer and keep
  // their order.
  m.mailbox.arm_memory_base = 0x1000;
  m.mailbox.arm_memory_size = 0x2000000;
  Mailbox_request const req(REQUEST);
  bool ok = false;
  auto r = Ks::run([&] {
    req.prepare(PI3_PERIPH, Mailbox_request::TAG_ARM_MEMORY);
    ok = Platform_rpi::mbox_call(req);
  });
  EXPECT_FALSE(r.ended);
  EXPECT_TRUE(ok);
  // This is the message address 0x7FF00 + 128 with channel 8 in the low four bits, so the message
  // has to be 16-byte aligned.
  EXPECT_EQ(m.mailbox.writes, std::vector<uint32_t>{ 0x7FF88 });
  // The request: the peripheral base, then at +128 the answered message.
  uint8_t const *p = static_cast<uint8_t const *>(phys_map(REQUEST, Mailbox_request::SIZE));
  EXPECT_EQ(get_le64(p), PI3_PERIPH);
  // Eight words of four bytes make the 32 in the first word. The two words before the closing 0
  // are the base and size set above, and the top bit in the second and fifth words marks an
  // answer.
  uint32_t const expect[] = { 32, 0x80000000, 0x00010005, 8, 0x80000008, 0x1000, 0x2000000, 0 };
  for (unsigned i = 0; i < 8; ++i)
    EXPECT_EQ(get_le32(p + 128 + 4 * i), expect[i]) << "word " << i;
}

TEST(PlatformRpi, MailboxReportsAFailedAnswer)
{
  Pi_machine m(0x410FD034);
  m.mailbox.failing_tag = Mailbox_request::TAG_BOARD_REVISION;
  Mailbox_request const req(REQUEST);
  // Starts out true, so that only a false returned by mbox_call can pass.
  bool ok = true;
  Ks::run([&] {
    req.prepare(PI3_PERIPH, Mailbox_request::TAG_BOARD_REVISION);
    ok = Platform_rpi::mbox_call(req);
  });
  EXPECT_FALSE(ok);
  // A good answer has 0x80000000 here; the top bit alone shows that the message was answered, not
  // that it succeeded.
  EXPECT_EQ(req.word(Mailbox_request::CODE), 0x80000001u);
}

TEST(PlatformRpi, FailedRevisionQueryGoesOnWithTheMessage)
{
  Pi_machine m(0x410FD034);
  m.mailbox.board_revision = 0x00A02082;
  // Only this tag fails, so the memory query still supplies the RAM range.
  m.mailbox.failing_tag = Mailbox_request::TAG_BOARD_REVISION;
  auto r = Ks::run([&] {
    init_memory_lists();
    m.rpi.setup_memory_map();
  });
  EXPECT_FALSE(r.ended);
  // The value word still holds the request's 0: an old-style code 0.
  EXPECT_EQ(Ks::lf(r.out), "Failed to query VC for board info\n"
                           "  Raspberry Model 1 N/A, Rev 0.0, 256MB\n");
  EXPECT_EQ(ram_ranges(), (std::vector<Range>{ { 0x0, 0x3BFFFFFF } }));
}

TEST(PlatformRpi, FailedRamQueryAddsNoRamFromTheAnswer)
{
  Pi_machine m(0x410FD083, PI4_PERIPH);
  // Memory code 3 gives 256 MB shifted left by 3, or 2048 MB, which is why RAM up to 0x7FFFFFFF is
  // known without the memory answer.
  m.mailbox.board_revision = 0x00B03115;
  m.mailbox.failing_tag = Mailbox_request::TAG_ARM_MEMORY;
  auto r = Ks::run([&] {
    init_memory_lists();
    m.rpi.setup_memory_map();
  });
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(Ks::lf(r.out), "Failed to query VC for RAM info\n"
                           "  Raspberry Pi Model 4B, Rev 1.5, 2048MB, SoC BCM2711 [b03115]\n"
                               + NEW_OK);
  // Only the high RAM of the revision; never [0, 0xffffffff] from an
  // unanswered message.
  EXPECT_EQ(ram_ranges(), (std::vector<Range>{ { 0x40200000, 0x7FFFFFFF } }));
}

// Stopped on an unknown CPU, the platform has no peripheral base: its reboot
// must not write the watchdog at an offset from address 0, but reset through
// the firmware while it offers one, and through PSCI otherwise.
uint64_t psci_calls;
// Plays the PSCI side: keeps the number of the last function called, not a count, and ends the run
// on a system reset. Other functions get all ones, which is -1, the PSCI code for not supported.
uint64_t record_psci(uint64_t fn, uint64_t, uint64_t, uint64_t)
{
  psci_calls = fn;
  if (fn == Arch::PSCI_SYSTEM_RESET)
    Sim::end_run(Sim::Reboot);
  return ~uint64_t(0);
}

// Counted, so that a second call would show as well as a missing one.
unsigned firmware_resets;
void record_firmware_reset()
{
  ++firmware_resets;
  Sim::end_run(Sim::Reboot);
}

TEST(PlatformRpi, RebootBeforeTheBoardIsKnown)
{
  struct
  {
    void (*reset)();
    unsigned firmware;
    uint64_t psci;
  } const cases[] = {
    { nullptr, 0, Arch::PSCI_SYSTEM_RESET },
    { record_firmware_reset, 1, 0 },
  };
  for (auto const &c : cases)
    {
      Pi_machine m(0x412FD050); // Cortex-A55
      m.rpi.periph_base = 0;
      Sim::set_smc_handler(record_psci);
      // Both recorders are globals and would carry the previous case's result into this one.
      psci_calls = 0;
      firmware_resets = 0;
      Firmware const fw = { "test", nullptr, nullptr, nullptr, c.reset, nullptr, nullptr };
      set_firmware(fw);
      auto r = Ks::run([&] {
        plat = &m.rpi;
        m.rpi.init();
      });
      // The machine is local to this pass, so the global pointer to it must be cleared before it
      // is destroyed; the recording hooks are removed for the tests that follow.
      plat = nullptr;
      set_firmware(no_firmware);
      Sim::set_smc_handler(nullptr);
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.outcome, Sim::Reboot);
      EXPECT_EQ(Ks::lf(r.out),
                "Unexpected CPU type\n\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n");
      EXPECT_EQ(firmware_resets, c.firmware);
      // Stays 0 when the firmware offers a reset: PSCI is the fallback and is not reached.
      EXPECT_EQ(psci_calls, c.psci);
      EXPECT_EQ(m.watchdog.wdog, 0u);
    }
}

} // namespace
