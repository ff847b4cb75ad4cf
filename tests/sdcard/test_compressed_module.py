"""`make qemu` on the emulated Pi 4 under U-Boot: a boot image with an
8 MiB pattern module stored compressed boots, the loader unpacks it while
packing, and the sample kernel checks every byte of it as it arrived."""

import os
import shutil
import subprocess
import tempfile
import unittest

import test_large_image as large
from ksboot import make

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
        log = os.path.join(self.tmp, "rpi4.log")
        with open(log, "w+b") as out:
            p = make("-s", "qemu", "BOARD=rpi4", f"IMAGE={image}",
                     f"QEMU_CARD={os.path.join(self.tmp, 'rpi4.img')}", start=subprocess.Popen,
                     stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
            try:
                rc = p.wait(timeout=300)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                rc = None
            p.stdin.close()
            out.seek(0)
            text = out.read().decode(errors="replace").replace("\r\n", "\n")
        self.assertEqual(rc, 0, text)
        self.assertRegex(text, r"\n  unpacking module 05 \{ [0-9a-f]+-[0-9a-f]+ \} -> "
                               r"\{ [0-9a-f]+-[0-9a-f]+ \} \[%d\]\n" % MODULE_SIZE)
        self.assertIn(f"\nKERNEL: module 5 pattern intact: {MODULE_SIZE} bytes\n", text)
        self.assertNotIn("FAIL", text)
        self.assertIn("\nKERNEL: hand-over OK\n", text)


if __name__ == "__main__":
    unittest.main()
