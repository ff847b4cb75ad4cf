"""`make qemu` on the emulated Pi 4 under U-Boot: a boot image with an
8 MiB pattern module stored compressed boots, the loader unpacks it while
packing, and the sample kernel checks every byte of it as it arrived."""

import os
import shutil
import subprocess
import tempfile
import unittest

import test_large_image as large
from ksboot import BIN, BUILD, SOURCE, make, need

SAMPLE = os.path.join(BUILD, "sample")
MODULE_SIZE = 8 << 20


class CompressedModule(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ks-zstd-card-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def make_image(self):
        for name in ("kernel.elf", "pager.elf", "roottask.elf", "data"):
            os.symlink(need(os.path.join(SAMPLE, name), "the sample build (run make)"),
                       os.path.join(self.tmp, name))
        with open(os.path.join(self.tmp, "big.bin"), "wb") as f:
            f.write(large.pattern(MODULE_SIZE))
        with open(os.path.join(SAMPLE, "boot-semihost.manifest")) as f:
            lines = [l for l in f if "expected-cmdlines" not in l]
        lines += ["module big.bin name=big compress=zstd:3 -- rom/big -check-pattern\n",
                  "module expected.txt name=expected -- expected-cmdlines\n"]
        manifest = os.path.join(self.tmp, "boot.manifest")
        with open(manifest, "w") as f:
            f.writelines(lines)
        with open(os.path.join(self.tmp, "expected.txt"), "w") as f:
            subprocess.run(["awk", "-f", os.path.join(SOURCE, "sample/expected-cmdlines.awk"),
                            manifest], stdout=f, check=True)
        image = os.path.join(self.tmp, "big.efi")
        subprocess.run([need(os.path.join(BIN, "kernstart-image"), "the image tool (run make)"),
                        "build", "--board", "rpi4", "--loader",
                        os.path.join(BUILD, "kernstart.efi"), "--loader-elf",
                        os.path.join(BUILD, "board/kernstart.so"), "--manifest", manifest,
                        "-o", image], check=True)
        return image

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
