"""kernstart-sim without a boot image: whole console transcripts of the
start-up's first phase (banner, RAM list, limits, -noserial, -wait)."""

import unittest

from ksboot import BANNER, build_line, head, sim


class Transcripts(unittest.TestCase):
    def test_banner_and_ram_lines(self):
        rc, out, err = sim(["--cmdline", "kernstart -mem=64M@0x40000000 -mem=16M@0x0"], b"k")
        self.assertEqual(head(out), BANNER +
                         "  RAM: 0000000000000000 - 0000000000ffffff: 16384kB\r\n"
                         "  RAM: 0000000040000000 - 0000000043ffffff: 65536kB\r\n"
                         "  Total RAM: 80MB\r\n")

    def test_maxmem_limits_the_ram_list(self):
        rc, out, err = sim(["--cmdline", "-maxmem=256 -mem=1G@0"], b"k")
        self.assertEqual(head(out), BANNER +
                         "  Limiting 'RAM' region   [        0,  3fffffff] { 40000000} to"
                         "   [        0,   fffffff] { 10000000} due to 256 MB size limit\r\n"
                         "  RAM: 0000000000000000 - 000000000fffffff: 262144kB\r\n"
                         "  Total RAM: 256MB\r\n")

    def test_maxmem_zero_drops_all_ram(self):
        rc, out, err = sim(["--cmdline", "-maxmem=0 -mem=1G@0"], b"k")
        self.assertEqual(head(out), BANNER +
                         "  Dropping 'RAM' region   [        0,  3fffffff] { 40000000}"
                         " due to 0 MB size limit\r\n"
                         "  Total RAM: 0MB\r\n")

    def test_noserial_prints_nothing_at_all(self):
        rc, out, err = sim(["--cmdline", "-noserial -mem=16M@0"], b"")
        self.assertEqual(out, b"")
        # Without a console the key wait returns at once: the loader reboots.
        self.assertEqual(rc, 3, err)

    def test_wait_takes_one_key_then_goes_on(self):
        rc, out, err = sim(["--cmdline", "-wait -mem=16M@0"], b"xk")
        text = build_line(out.decode())
        self.assertTrue(text.startswith(
            "\r\nQ7 Kernstarter is waiting for key input to continue...\r\n"
            "    ...going on.\r\n" + BANNER), text)

    def test_wait_at_end_of_input_hangs(self):
        rc, out, err = sim(["--cmdline", "-wait -mem=16M@0"], b"")
        self.assertEqual(rc, 4)
        self.assertEqual(out, b"\r\nQ7 Kernstarter is waiting for key input to continue...\r\n")

    def test_failure_takes_the_reboot_path(self):
        rc, out, err = sim(["--cmdline", "-mem=16M@0 -modaddr=-1"], b"k")
        self.assertEqual(rc, 3)
        self.assertTrue(out.decode().endswith(
            "Bogus '-modaddr 0xffffffffffffffff' parameter\r\n\r\n"
            "\r\n\x1b[1mKey press reboots...\x1b[m\r\nRebooting.\r\n\r\n"), out)

    def test_usage_errors(self):
        for args in (["--bogus"], ["--cmdline"], ["--ram", "12"], ["a.efi", "b.efi"]):
            rc, out, err = sim(args)
            self.assertEqual(rc, 2, args)
            self.assertIn("usage: kernstart-sim", err)
        rc, out, err = sim(["--help"])
        self.assertEqual(rc, 0)
        self.assertIn(b"exit status:", out)


if __name__ == "__main__":
    unittest.main()
