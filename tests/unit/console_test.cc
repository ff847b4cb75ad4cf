/*
 * Checks the loader's console: line ends and buffering on the way from printf to the UART, the
 * write routine, and what panics, failed assertions and key waits do with and without a UART. The
 * code runs inside Ks::run, which returns the output and how the run ended; the string passed
 * beside it holds the keys to be read.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>

#include "console.h"
#include "loader_harness.h"

namespace {

TEST(Console, NewlineBecomesCrLfAndLinesAreBuffered)
{
  std::string before_flush;
  auto r = Ks::run([&] {
    printf("a\nb");
    before_flush = Ks::console().out;
    fflush(stdout);
  });
  EXPECT_EQ(before_flush, "a\r\n");
  EXPECT_EQ(r.out, "a\r\nb");
}

TEST(Console, LongLinesGoOutWhenTheBufferIsFull)
{
  std::string seen;
  Ks::run([&] {
    for (int i = 0; i < 300; ++i)
      putchar('x');
    seen = Ks::console().out;
    fflush(stdout);
  });
  // Part of the line went out before the flush and part was still held; the exact buffer size is
  // left open.
  EXPECT_GE(seen.size(), 256u);
  EXPECT_LT(seen.size(), 300u);
}

TEST(Console, WriteRoutine)
{
  long dropped = 0, bad = 0;
  int err = 0;
  Ks::run([&] {
    bad = console_write(3, "x", 1);
    // Saved at once, before a later call can change errno.
    err = errno;
    // Without a UART the descriptor refused above is accepted and the bytes count as written.
    set_console_uart(nullptr);
    dropped = console_write(3, "abc", 3);
  });
  EXPECT_EQ(bad, -1);
  EXPECT_EQ(err, EBADF);
  EXPECT_EQ(dropped, 3);
}

TEST(Console, PanicPromptsAndReboots)
{
  auto r = Ks::run([] { panic("No KIP found!"); }, "k");
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(r.out, "No KIP found!\r\n\r\n\x1b[1mKey press reboots...\x1b[m\r\nRebooting.\r\n\r\n");
  // The panic consumed the key it waited for.
  EXPECT_EQ(Ks::console().keys, "");
}

TEST(Console, PanicWithoutConsoleRebootsAtOnce)
{
  auto r = Ks::run(
      [] {
        set_console_uart(nullptr);
        panic("lost");
      },
      "");
  EXPECT_EQ(r.outcome, Sim::Reboot);
  EXPECT_EQ(r.out, "");
}

TEST(Console, AssertionReport)
{
  auto r = Ks::run([] { assert_fail("size > 0", "pkg/kernstart/server/src/region.h", 100, "F"); });
  EXPECT_EQ(Ks::lf(r.out),
            "pkg/kernstart/server/src/region.h:100: F: Assertion `size > 0' failed.\n"
            "Assertion\n\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n");
  auto n = Ks::run([] { assert_fail("x", "f.cc", 1, nullptr); });
  EXPECT_EQ(Ks::lf(n.out).substr(0, 42), "f.cc:1: ?function?: Assertion `x' failed.\n");
}

TEST(Console, WaitForKey)
{
  int key = 0, none = 0;
  Ks::run(
      [&] {
        key = wait_for_key();
        set_console_uart(nullptr);
        // -1 tells a missing console from a key.
        none = wait_for_key();
      },
      "q");
  EXPECT_EQ(key, 'q');
  EXPECT_EQ(none, -1);
}

} // namespace
