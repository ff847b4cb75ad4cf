#include "uart_efi_console.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "fake_firmware.h"

namespace {

using Ks::Fake_firmware;

TEST(UartEfiConsole, ScanCodeOnlyKeysAreDropped)
{
  Fake_firmware fw;
  Uart_efi_console con;
  fw.press(SCAN_UP, 0);
  fw.press(SCAN_F1, 0);
  fw.press(0, 'a');
  EXPECT_EQ(con.get_char(false), 'a');
  EXPECT_EQ(fw.key_reads, 3u);
  EXPECT_EQ(con.get_char(false), -1);
  EXPECT_EQ(fw.key_reads, 4u);
}

TEST(UartEfiConsole, ArrowAloneGivesNoKeyYet)
{
  Fake_firmware fw;
  Uart_efi_console con;
  fw.press(SCAN_UP, 0);
  EXPECT_EQ(con.get_char(false), -1);
  EXPECT_EQ(con.char_avail(), 0);
  fw.press(0, 'a');
  EXPECT_EQ(con.get_char(false), 'a');
}

TEST(UartEfiConsole, CharAvailKeepsTheKeyForGetChar)
{
  Fake_firmware fw;
  Uart_efi_console con;
  fw.press(0, 0x20ac); // a character beyond Latin-1 comes through whole
  fw.press(0, 'b');
  EXPECT_EQ(con.char_avail(), 1);
  EXPECT_EQ(con.char_avail(), 1);
  EXPECT_EQ(fw.key_reads, 1u);
  EXPECT_EQ(con.get_char(false), 0x20ac);
  EXPECT_EQ(con.get_char(true), 'b');
  EXPECT_EQ(con.char_avail(), 0);
}

TEST(UartEfiConsole, BlockingGetCharPollsUntilAKeyArrives)
{
  Fake_firmware fw;
  Uart_efi_console con;
  // The key turns up on the third poll.
  static unsigned polls;
  polls = 0;
  fw.con_in.ReadKeyStroke = [](SIMPLE_INPUT_INTERFACE *, EFI_INPUT_KEY *key) -> EFI_STATUS {
    if (++polls < 3)
      return EFI_NOT_READY;
    *key = EFI_INPUT_KEY{ 0, '\r' };
    return EFI_SUCCESS;
  };
  EXPECT_EQ(con.get_char(true), '\r');
  EXPECT_EQ(polls, 3u);
}

TEST(UartEfiConsole, WriteSendsOneStringPerByte)
{
  Fake_firmware fw;
  Uart_efi_console con;
  EXPECT_EQ(con.write("A\n\x80\xff", 4), 4);
  EXPECT_EQ(fw.output, (std::vector<std::u16string>{ u"A", u"\n", u"\u0080", u"\u00ff" }));
}

TEST(UartEfiConsole, ControlSequencesAreDroppedAlsoAByteAtATime)
{
  // The reboot prompt as the console sends it: one byte per call.
  struct Case
  {
    char const *bytes;
    std::u16string shown;
  } const cases[] = {
    { "\n\e[1mKey press reboots...\e[m\n", u"\nKey press reboots...\n" },
    { "a\e[0;31mb\e[39;49mc", u"abc" },
    { "\e", u"" },     // an ESC at the end: nothing yet
    { "x\ey", u"xy" }, // ESC without "[": the next byte is text
    { "\e[", u"" },    // a sequence left open: dropped as far as it goes
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.bytes);
      Fake_firmware fw;
      Uart_efi_console con;
      std::string const bytes(c.bytes);
      for (char b : bytes)
        EXPECT_EQ(con.write(&b, 1), 1);
      std::u16string shown;
      for (auto const &piece : fw.output)
        shown += piece;
      EXPECT_EQ(shown, c.shown);
    }
  // Within one call the same.
  Fake_firmware fw;
  Uart_efi_console con;
  EXPECT_EQ(con.write("\e[1mOK\e[m", 9), 9);
  EXPECT_EQ(fw.output, (std::vector<std::u16string>{ u"O", u"K" }));
}

TEST(UartEfiConsole, WriteOfNothingCallsNothing)
{
  Fake_firmware fw;
  Uart_efi_console con;
  ST = nullptr; // any firmware call would fault
  EXPECT_EQ(con.write("x", 0), 0);
  EXPECT_EQ(con.write(nullptr, 0, false), 0);
}

TEST(UartEfiConsole, FixedAnswers)
{
  Fake_firmware fw;
  Uart_efi_console con;
  EXPECT_TRUE(con.startup(nullptr));
  EXPECT_TRUE(con.change_mode(3, 115200));
  EXPECT_FALSE(con.enable_rx_irq(true));
  con.shutdown();
  EXPECT_EQ(fw.key_reads, 0u);
  EXPECT_TRUE(fw.output.empty());
}

} // namespace
