// The kernels' header against the loader's kernel option table, which is
// data and so out of reach of the compile-time cross-check: each option of
// the table sets the flag and fills the field the header names for it.

#include <gtest/gtest.h>
#include <string>

#include "kernel_options.h"
#include "kernstart/boot_protocol.h"

namespace {
struct Named_option
{
  char const *text;
  uint32_t flag;
  unsigned field; // 0: a plain flag
};

Named_option const header_options[] = {
  { " -kmemsize", KS_KOPT_KMEMSIZE, KS_KOPT_KMEMSIZE_OFF },
  { " -tbuf_entries", KS_KOPT_TBUF_ENTRIES, KS_KOPT_TBUF_ENTRIES_OFF },
  { " -out_buf", KS_KOPT_OUT_BUF, KS_KOPT_OUT_BUF_OFF },
  { " -wait", KS_KOPT_WAIT, 0 },
  { " -serial_esc", KS_KOPT_SERIAL_ESC, 0 },
  { " -noserial", KS_KOPT_NOSERIAL, 0 },
  { " -noscreen", KS_KOPT_NOSCREEN, 0 },
  { " -esc", KS_KOPT_ESC, 0 },
  { " -nokdx", KS_KOPT_NOKDX, 0 },
  { " -nohlt", KS_KOPT_NOHLT, 0 },
  { " -apic", KS_KOPT_APIC, 0 },
  { " -loadcnt", KS_KOPT_LOADCNT, 0 },
  { " -watchdog", KS_KOPT_WATCHDOG, 0 },
  { " -irq0", KS_KOPT_IRQ0, 0 },
  { " -nosfn", KS_KOPT_NOSFN, 0 },
  { " -kdx_never_stop", KS_KOPT_KDX_NEVER_STOP, 0 },
};
} // namespace

TEST(BootProtocolHeader, KernelOptionTableHasTheHeadersFlagsAndFields)
{
  ASSERT_EQ(sizeof kernel_option_table / sizeof kernel_option_table[0],
            sizeof header_options / sizeof header_options[0]);
  for (unsigned i = 0; i < sizeof header_options / sizeof header_options[0]; ++i)
    {
      SCOPED_TRACE(header_options[i].text);
      EXPECT_EQ(std::string(kernel_option_table[i].text), header_options[i].text);
      EXPECT_EQ(uint32_t(kernel_option_table[i].value), header_options[i].flag);
      EXPECT_EQ(unsigned(kernel_option_table[i].value >> 32), header_options[i].field);
    }
}
