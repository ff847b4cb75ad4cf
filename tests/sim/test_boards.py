"""kernstart-sim with --board: the loader's own Raspberry Pi platforms on
simulated boards. The transcripts are compared exactly from the banner
through the RAM list; how the boot goes on depends on the boot image."""

import os
import unittest

from ksboot import BANNER, REBOOT, build_line, dt_fixture, head, sim

NEW_OK = "  Warranty intact, OTP reading allowed, OTP programming allowed, Overvoltage allowed\r\n"
# The plain start's boot seed: the Pi 3's generator is one the loader
# drives, the Pi 4's and the Pi 5's are not.
PI3_SEED = "  Boot seed: 256 bits from the SoC's hardware RNG\r\n"
NO_SEED = "  No boot seed: no hardware RNG known on this board\r\n"


class Boards(unittest.TestCase):
    def test_board_and_ram_lines(self):
        cases = [
            (["--board", "rpi3"], PI3_SEED +
             "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [a02082]\r\n" + NEW_OK +
             "  RAM: 0000000000000000 - 000000003bffffff: 983040kB\r\n"
             "  Total RAM: 960MB\r\n"),
            (["--board", "rpi4"], NO_SEED +
             "  Raspberry Pi Model 4B, Rev 1.5, 2048MB, SoC BCM2711 [b03115]\r\n" + NEW_OK +
             "  RAM: 0000000000000000 - 000000003bffffff: 983040kB\r\n"
             "  RAM: 0000000040200000 - 000000007fffffff: 1046528kB\r\n"
             "  Total RAM: 1982MB\r\n"),
            (["--board", "rpi4", "--board-revision", "0xd03114"], NO_SEED +
             "  Raspberry Pi Model 4B, Rev 1.4, 8192MB, SoC BCM2711 [d03114]\r\n" + NEW_OK +
             "  RAM: 0000000000000000 - 000000003bffffff: 983040kB\r\n"
             "  RAM: 000000004c000000 - 00000000fbffffff: 2883584kB\r\n"
             "  RAM: 0000000100000000 - 00000001ffffffff: 4194304kB\r\n"
             "  Total RAM: 7872MB\r\n"),
            (["--board", "rpi4", "--board-revision", "0xc03112"], NO_SEED +
             "  Raspberry Pi Model 4B, Rev 1.2, 4096MB, SoC BCM2711 [c03112]\r\n" + NEW_OK +
             "  RAM: 0000000000000000 - 000000003bffffff: 983040kB\r\n"
             "  RAM: 0000000040200000 - 00000000fbffffff: 3078144kB\r\n"
             "  Total RAM: 3966MB\r\n"),
            (["--board", "rpi3", "--arm-memory", "0x3B400000@0", "--board-revision", "0x2a02082"],
             PI3_SEED + "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [2a02082]\r\n"
             "  Warranty voided, OTP reading allowed, OTP programming allowed, Overvoltage allowed\r\n"
             "  RAM: 0000000000000000 - 000000003b3fffff: 970752kB\r\n"
             "  Total RAM: 948MB\r\n"),
            (["--board", "rpi3", "--board-revision", "0x10"], PI3_SEED +
             "  Raspberry Model 1 B+, Rev 1.2, 512MB\r\n"
             "  RAM: 0000000000000000 - 000000003bffffff: 983040kB\r\n"
             "  Total RAM: 960MB\r\n"),
        ]
        for args, lines in cases:
            with self.subTest(args=args):
                rc, out, err = sim(args, b"k")
                self.assertEqual(head(out), BANNER + lines, err)

    def test_rpi5_ram_from_the_device_tree(self):
        rc, out, err = sim(["--board", "rpi5", "--dtb", dt_fixture("pi5")], b"k")
        self.assertEqual(head(out), BANNER + NO_SEED +
                         "  RAM: 0000000000000000 - 000000003f7fffff: 1040384kB\r\n"
                         "  RAM: 0000000040000000 - 00000000fbffffff: 3080192kB\r\n"
                         "  RAM: 0000000100000000 - 00000001ffffffff: 4194304kB\r\n"
                         "  RAM: 0000000300000000 - 00000003000fffff: 1024kB\r\n"
                         "  Total RAM: 8121MB\r\n", err)

    def test_rpi5_without_tree_resets_through_psci(self):
        rc, out, err = sim(["--board", "rpi5", "--dtb", "none"], b"k")
        self.assertEqual(rc, 3, err)
        self.assertEqual(build_line(out.decode()), BANNER + NO_SEED +
                         "This platform needs a device tree, please provide one.\r\n" + REBOOT)

    def test_rpi3_resets_through_the_watchdog(self):
        rc, out, err = sim(["--board", "rpi3", "--cmdline", "-modaddr=-1"], b"k")
        self.assertEqual(rc, 3, err)
        self.assertTrue(out.decode().endswith(
            "Bogus '-modaddr 0xffffffffffffffff' parameter\r\n\r\n" + REBOOT), out)

    def test_rpi4_reset_needs_the_key(self):
        rc, out, err = sim(["--board", "rpi4", "--cmdline", "-modaddr=-1"], b"")
        self.assertEqual(rc, 4, err)
        self.assertFalse(out.decode().endswith("Rebooting.\r\n\r\n"), out)

    def test_board_usage_errors(self):
        for args in (["--board", "rpi2"], ["--board"], ["--board", "rpi4", "--board-revision", "x"],
                     ["--board", "rpi3", "--arm-memory", "1G"], ["--board", "rpi3", "--dtb", "a.dtb"]):
            with self.subTest(args=args):
                rc, out, err = sim(args)
                self.assertEqual(rc, 2, args)
                self.assertIn("kernstart-sim: ", err)
        rc, out, err = sim(["--help"])
        self.assertIn(b"--board NAME", out)


class SampleOnBoards(unittest.TestCase):
    """The sample boot image boots to the kernel entry on every board."""

    def test_sample_image_on_each_board(self):
        from ksboot import BUILD, DTB_DIR
        efi = os.path.join(BUILD, "sample/boot.efi")
        plain = os.path.join(BUILD, "sample/boot.bin")
        pi5_tree = os.path.join(DTB_DIR, "bcm2712-rpi-5-b.dtb")
        cases = [
            (["--board", "rpi3", efi], "  Raspberry Pi Model 3B"),
            (["--board", "rpi4", efi], "  Raspberry Pi Model 4B"),
            (["--board", "rpi3", plain], "  Raspberry Pi Model 3B"),
            (["--board", "rpi4", plain], "  Raspberry Pi Model 4B"),
            # The Pi 5 takes its RAM from the board's real device tree.
            (["--board", "rpi5", "--dtb", pi5_tree, plain], "  RAM: "),
        ]
        for args, board_text in cases:
            with self.subTest(args=args):
                rc, out, err = sim(args, b"k")
                text = out.decode()
                self.assertEqual(rc, 0, text + err)
                self.assertIn(board_text, text)
                self.assertTrue(text.endswith("  Starting kernel kernel at 00200000\r\n"), text)


if __name__ == "__main__":
    unittest.main()
