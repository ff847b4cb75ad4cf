/*
 * Turns the registers of an unexpected exception into one readable text and ends the boot with it.
 * The vector number splits into a kind and a source, which index two name tables, and the class
 * field of the syndrome is looked up in a third. The lines are built up in a single buffer so that
 * panic is called once.
 */
#include "exception_report.h"

#include <stdio.h>

#include "console.h"

namespace {

struct Exception_class
{
  unsigned ec;
  char const *meaning;
};

// ESR bits 31..26; the classes a loader that runs alone can meet.
Exception_class const classes[] = {
  { 0x00, "unknown reason (undefined instruction)" },
  { 0x01, "WFI or WFE trapped" },
  { 0x07, "FP or SIMD access trapped" },
  { 0x0e, "illegal execution state" },
  { 0x15, "SVC" },
  { 0x16, "HVC" },
  { 0x17, "SMC" },
  { 0x18, "system register access trapped" },
  { 0x19, "SVE access trapped" },
  { 0x20, "instruction abort from a lower level" },
  { 0x21, "instruction abort" },
  { 0x22, "PC alignment fault" },
  { 0x24, "data abort from a lower level" },
  { 0x25, "data abort" },
  { 0x26, "SP alignment fault" },
  { 0x2c, "floating-point exception" },
  { 0x2f, "SError" },
  { 0x30, "breakpoint from a lower level" },
  { 0x31, "breakpoint" },
  { 0x32, "software step from a lower level" },
  { 0x33, "software step" },
  { 0x34, "watchpoint from a lower level" },
  { 0x35, "watchpoint" },
  { 0x3c, "BRK instruction" },
};

// Searches the table in order; a class it lacks reads "other", so the result is never null.
char const *meaning(unsigned ec)
{
  for (Exception_class const &c : classes)
    if (c.ec == ec)
      return c.meaning;
  return "other";
}

char const *const kinds[] = { "synchronous", "IRQ", "FIQ", "SError" };
char const *const sources[] = { "current level, SP0", "current level, SP_ELx",
                                "lower level, AArch64", "lower level, AArch32" };

} // namespace

void report_exception(unsigned vector, uint64_t esr, uint64_t elr, uint64_t far, unsigned el)
{
  // The low two bits are the kind, the next two the source: vector 6 is 4 * 1 + 2, an FIQ from the
  // current level with SP_ELx.
  unsigned const kind = vector & 3;
  // One panic message: its first line names the stop in the simulator's
  // reports.
  char text[256];
  // n is where the next line goes. All lines together stay below 256 characters, so the size left,
  // computed below, cannot wrap.
  int n = snprintf(text, sizeof text, "Unexpected %s exception at EL%u (%s)\n", kinds[kind], el,
                   sources[(vector >> 2) & 3]);
  // IRQ and FIQ leave the syndrome register as it was.
  if (kind == 0 || kind == 3)
    {
      // An ESR of 0x96000045 gives 0x25 here, a data abort.
      unsigned const ec = unsigned(esr >> 26) & 0x3f;
      n += snprintf(text + n, sizeof text - size_t(n), "  class 0x%02x: %s\n", ec, meaning(ec));
    }
  snprintf(text + n, sizeof text - size_t(n), "  ESR %016llx  ELR %016llx  FAR %016llx",
           (unsigned long long)esr, (unsigned long long)elr, (unsigned long long)far);
  panic("%s", text);
}
