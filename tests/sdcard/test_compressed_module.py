"""`make qemu` on the emulated Pi 4 under U-Boot: a boot image with an
8 MiB pattern module stored compressed boots, the loader unpacks it while
packing, and the sample kernel checks every byte of it as it arrived."""

import os
import shutil
import tempfile
import unittest

import test_large_image as large

MODULE_SIZE = 8 << 20


class CompressedModule(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ks-zstd-card-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def make_image(self):
        return large.pattern_image(self.tmp, MODULE_SIZE, " compress=zstd:3", "rpi4")

    def test_compressed_pattern_module_on_the_pi_4(self):
        image = self.make_image()
        self.assertLess(os.path.getsize(image), MODULE_SIZE)
        rc, text = large.run_qemu(self.tmp, image, timeout=300, boards=("rpi4",))["rpi4"]
        self.assertEqual(rc, 0, text)
        self.assertRegex(text, r"\n  unpacking module 05 \{ [0-9a-f]+-[0-9a-f]+ \} -> "
                               r"\{ [0-9a-f]+-[0-9a-f]+ \} \[%d\]\n" % MODULE_SIZE)
        self.assertIn(f"\nKERNEL: module 5 pattern intact: {MODULE_SIZE} bytes\n", text)
        self.assertNotIn("FAIL", text)
        self.assertIn("\nKERNEL: hand-over OK\n", text)


if __name__ == "__main__":
    unittest.main()
