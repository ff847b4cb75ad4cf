"""`make qemu`: a boot image that carries a 32 MiB module boots from the SD
card on the emulated Pi 3 and Pi 4 (U-Boot's own defaults load it over the
Pi 3 U-Boot's device tree). Both boards run at once; the card loads at
about 1.2 MiB/s (Pi 3) and 1.8 MiB/s (Pi 4), so this takes some 30 s."""

import os
import shutil
import subprocess
import tempfile
import unittest

from ksboot import BIN, BUILD, SOURCE, make, need

SAMPLE = os.path.join(BUILD, "sample")
MODULE_SIZE = 32 << 20


class LargeImage(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ks-large-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def make_image(self):
        """The semihosting sample image plus a module of 32 MiB, and the
        command lines the sample kernel expects for it."""
        for name in ("kernel.elf", "pager.elf", "roottask.elf", "data"):
            os.symlink(need(os.path.join(SAMPLE, name), "the sample build (run make)"),
                       os.path.join(self.tmp, name))
        with open(os.path.join(self.tmp, "big.bin"), "wb") as f:
            f.write(bytes(range(256)) * (MODULE_SIZE // 256))
        with open(os.path.join(SAMPLE, "boot-semihost.manifest")) as f:
            lines = [l for l in f if "expected-cmdlines" not in l]
        lines += ["module big.bin name=big -- rom/big\n",
                  "module expected.txt name=expected -- expected-cmdlines\n"]
        manifest = os.path.join(self.tmp, "boot.manifest")
        with open(manifest, "w") as f:
            f.writelines(lines)
        with open(os.path.join(self.tmp, "expected.txt"), "w") as f:
            subprocess.run(["awk", "-f", os.path.join(SOURCE, "sample/expected-cmdlines.awk"),
                            manifest], stdout=f, check=True)
        image = os.path.join(self.tmp, "big.efi")
        subprocess.run([need(os.path.join(BIN, "kernstart-image"), "the image tool (run make)"),
                        "build", "--loader", os.path.join(BUILD, "kernstart.efi"), "--loader-elf",
                        os.path.join(BUILD, "board/kernstart.so"), "--manifest", manifest,
                        "-o", image], check=True)
        return image

    def test_32_mib_module_on_both_boards(self):
        image = self.make_image()
        runs = {}
        for board in ("rpi3", "rpi4"):
            log = open(os.path.join(self.tmp, board + ".log"), "w+b")
            runs[board] = (log, make(
                "-s", "qemu", f"BOARD={board}", f"IMAGE={image}",
                f"QEMU_CARD={os.path.join(self.tmp, board + '.img')}", start=subprocess.Popen,
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT))
        for board, (log, p) in runs.items():
            with self.subTest(board):
                try:
                    rc = p.wait(timeout=300)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
                    rc = None
                log.seek(0)
                text = log.read().decode(errors="replace").replace("\r\n", "\n")
                log.close()
                self.assertEqual(rc, 0, text)
                self.assertIn(f"{os.path.getsize(image)} bytes read in", text)
                # The loader packs it with the others.
                self.assertRegex(text, r"\n  moving module 05 \{ [0-9a-f]+-[0-9a-f]+ \} -> "
                                 r"\{ [0-9a-f]+-[0-9a-f]+ \} \[%d\]\n" % MODULE_SIZE)
                self.assertIn("\nKERNEL: hand-over OK\n", text)
                self.assertTrue(text.endswith("qemu-card: QEMU ended with status 0\n"), text)


if __name__ == "__main__":
    unittest.main()
