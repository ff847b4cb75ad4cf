#include <gtest/gtest.h>

#include "exception_report.h"
#include "handover_notes.h"
#include "loader_harness.h"

namespace {

std::string const PROMPT = "\n\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";

struct Case
{
  unsigned vector;
  uint64_t esr, elr, far;
  unsigned el;
  char const *report;
};

// The syndromes as the architecture defines them: class in bits 31..26,
// IL in bit 25, the class's own bits below.
Case const cases[] = {
  // printf saving q0 with FP trapped at EL1 (CPACR_EL1.FPEN 0).
  { 4, 0x1fe00000, 0x81234, 0, 1,
    "Unexpected synchronous exception at EL1 (current level, SP_ELx)\n"
    "  class 0x07: FP or SIMD access trapped\n"
    "  ESR 000000001fe00000  ELR 0000000000081234  FAR 0000000000000000" },
  // A synchronous external abort on a read at EL2.
  { 4, 0x96000010, 0xffff000000089abc, 0x107d001018, 2,
    "Unexpected synchronous exception at EL2 (current level, SP_ELx)\n"
    "  class 0x25: data abort\n"
    "  ESR 0000000096000010  ELR ffff000000089abc  FAR 000000107d001018" },
  { 0, 0x02000000, 0x80004, 0, 3,
    "Unexpected synchronous exception at EL3 (current level, SP0)\n"
    "  class 0x00: unknown reason (undefined instruction)\n"
    "  ESR 0000000002000000  ELR 0000000000080004  FAR 0000000000000000" },
  // An IRQ has no syndrome of its own: ESR is shown, not explained.
  { 5, 0x96000010, 0x80008, 0x1000, 2,
    "Unexpected IRQ exception at EL2 (current level, SP_ELx)\n"
    "  ESR 0000000096000010  ELR 0000000000080008  FAR 0000000000001000" },
  { 10, 0, 0x400000, 0, 2,
    "Unexpected FIQ exception at EL2 (lower level, AArch64)\n"
    "  ESR 0000000000000000  ELR 0000000000400000  FAR 0000000000000000" },
  { 15, 0xbe000000, 0x1000, 0, 1,
    "Unexpected SError exception at EL1 (lower level, AArch32)\n"
    "  class 0x2f: SError\n"
    "  ESR 00000000be000000  ELR 0000000000001000  FAR 0000000000000000" },
  // A class without a name of its own.
  { 4, 0x44000000, 0x2000, 0, 2,
    "Unexpected synchronous exception at EL2 (current level, SP_ELx)\n"
    "  class 0x11: other\n"
    "  ESR 0000000044000000  ELR 0000000000002000  FAR 0000000000000000" },
};

TEST(ExceptionReport, PrintsTheExceptionThenPromptsAndReboots)
{
  for (Case const &c : cases)
    {
      clear_handover_notes();
      auto r = Ks::run([&] { report_exception(c.vector, c.esr, c.elr, c.far, c.el); }, "k");
      EXPECT_EQ(r.outcome, Sim::Reboot) << c.report;
      EXPECT_EQ(Ks::lf(r.out), std::string(c.report) + PROMPT);
      std::string const report = c.report;
      EXPECT_EQ(handover_notes.stop_message, report.substr(0, report.find('\n')));
      EXPECT_EQ(handover_notes.exit_status, 1);
    }
}

} // namespace
