"""`make qemu`: the SD card loads a boot image only where it fits next to
what U-Boot keeps, on the emulated Pi 3 and Pi 4. A boot image with a
128 MiB pattern module boots on both boards, and the sample kernel checks
every byte of the module as it arrived (a file loaded over U-Boot's copy of
the device tree, or overlapped by the copy its UEFI makes of the image,
does not pass). An image too large for the board's RAM is refused with the
card's message before anything is read. Both boards run at once; the card
reads at 1 to 2 MiB/s, so the 128 MiB boots take one to two minutes."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from ksboot import BIN, BUILD, SOURCE, make, need

SAMPLE = os.path.join(BUILD, "sample")
BOARDS = ("rpi3", "rpi4")
MODULE_SIZE = 128 << 20
# The sample kernel's pattern: the little-endian 64-bit word at offset o
# is o ^ this key.
PATTERN_KEY = 0x4B53504154544552
# Where the card loads a file: the next MiB above 0x7f00000 plus the
# board's device tree and 12 KiB (both boards' trees are below 1 MiB).
LOAD_AT = 0x8000000
# Larger than what fits on either board, which leave about 405 MiB.
TOO_LARGE = 0x19600000


def pattern(size):
    """The pattern module's bytes: built a MiB at a time, a block of word
    offsets xored with the block's own base and the key."""
    block = 1 << 20
    offsets = int.from_bytes(b"".join(struct.pack("<Q", o) for o in range(0, block, 8)), "little")
    out = bytearray()
    for base in range(0, size, block):
        key = int.from_bytes(struct.pack("<Q", base ^ PATTERN_KEY) * (block // 8), "little")
        out += (offsets ^ key).to_bytes(block, "little")
    return bytes(out[:size])


def run_qemu(tmp, image, until=None, timeout=420, boards=BOARDS):
    """`make qemu` with image on the boards at once. With until (a text),
    each board's QEMU is left (Ctrl-A x) once its console shows it.
    Returns {board: (exit status or None when it hung, console text)}."""
    runs = {}
    for board in boards:
        log = open(os.path.join(tmp, board + ".log"), "w+b")
        runs[board] = (log, make(
            "-s", "qemu", f"BOARD={board}", f"IMAGE={image}",
            f"QEMU_CARD={os.path.join(tmp, board + '.img')}", start=subprocess.Popen,
            stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT))
    deadline = time.monotonic() + timeout
    results, left = {}, set()
    while runs and time.monotonic() < deadline:
        for board, (log, p) in list(runs.items()):
            log.seek(0)
            text = log.read().decode(errors="replace").replace("\r\n", "\n")
            if until and until in text and board not in left:
                left.add(board)
                p.stdin.write(b"\x01x")
                p.stdin.flush()
            if p.poll() is not None:
                log.seek(0)
                results[board] = (p.returncode, log.read().decode(errors="replace")
                                  .replace("\r\n", "\n"))
                log.close()
                p.stdin.close()
                del runs[board]
        time.sleep(0.5)
    for board, (log, p) in runs.items():
        p.kill()
        p.wait()
        log.seek(0)
        results[board] = (None, log.read().decode(errors="replace").replace("\r\n", "\n"))
        log.close()
        p.stdin.close()
    return results


def pattern_image(tmp, size, attrs, boards):
    """The semihosting sample image in tmp plus a pattern module of size
    bytes (with attrs on its manifest line) that the sample kernel checks,
    and the command lines it expects."""
    for name in ("kernel.elf", "pager.elf", "roottask.elf", "data"):
        os.symlink(need(os.path.join(SAMPLE, name), "the sample build (run make)"),
                   os.path.join(tmp, name))
    with open(os.path.join(tmp, "big.bin"), "wb") as f:
        f.write(pattern(size))
    with open(os.path.join(SAMPLE, "boot-semihost.manifest")) as f:
        lines = [l for l in f if "expected-cmdlines" not in l]
    lines += ["module big.bin name=big%s -- rom/big -check-pattern\n" % attrs,
              "module expected.txt name=expected -- expected-cmdlines\n"]
    manifest = os.path.join(tmp, "boot.manifest")
    with open(manifest, "w") as f:
        f.writelines(lines)
    with open(os.path.join(tmp, "expected.txt"), "w") as f:
        subprocess.run(["awk", "-f", os.path.join(SOURCE, "sample/expected-cmdlines.awk"),
                        manifest], stdout=f, check=True)
    image = os.path.join(tmp, "big.efi")
    subprocess.run([need(os.path.join(BIN, "kernstart-image"), "the image tool (run make)"),
                    "build", "--board", boards, "--loader",
                    os.path.join(BUILD, "kernstart.efi"), "--loader-elf",
                    os.path.join(BUILD, "board/kernstart.so"), "--manifest", manifest,
                    "-o", image], check=True)
    os.unlink(os.path.join(tmp, "big.bin"))
    return image


class LargeImage(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ks-large-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def make_image(self):
        """The semihosting sample image plus a 128 MiB pattern module, and
        the command lines the sample kernel expects for it."""
        return pattern_image(self.tmp, MODULE_SIZE, "", "rpi3,rpi4")

    def test_128_mib_pattern_module_on_both_boards(self):
        image = self.make_image()
        for board, (rc, text) in run_qemu(self.tmp, image).items():
            with self.subTest(board):
                self.assertEqual(rc, 0, text)
                self.assertIn(f"\n{os.path.getsize(image)} bytes read in", text)
                # The loader packs it with the others.
                self.assertRegex(text, r"\n  moving module 05 \{ [0-9a-f]+-[0-9a-f]+ \} -> "
                                 r"\{ [0-9a-f]+-[0-9a-f]+ \} \[%d\]\n" % MODULE_SIZE)
                self.assertRegex(text, r"\nKERNEL: module 5 kind 0 [0-9a-f]+-[0-9a-f]+: "
                                 r"rom/big -check-pattern\n")
                self.assertIn(f"\nKERNEL: module 5 pattern intact: {MODULE_SIZE} bytes\n", text)
                self.assertNotIn("FAIL", text)
                self.assertIn("\nKERNEL: hand-over OK\n", text)
                self.assertTrue(text.endswith("qemu-card: QEMU ended with status 0\n"), text)

    def test_too_large_image_refused_before_loading(self):
        """A file that leaves no room for U-Boot's copy of it (only its
        size matters: the card checks before it reads anything)."""
        image = os.path.join(self.tmp, "huge.efi")
        with open(image, "wb") as f:
            f.write(b"MZ")
            f.truncate(TOO_LARGE)
        end = LOAD_AT + 2 * TOO_LARGE + (1 << 20) - 1
        message = (f"Kernstart card: EFI/BOOT/BOOTAA64.EFI is too large for this board: its "
                   f"{TOO_LARGE:#x} bytes at {LOAD_AT:#x} and the copy U-Boot makes to start it "
                   f"need the RAM up to {end:#x}, which U-Boot keeps or the board lacks. "
                   "Not loaded.\n")
        for board, (rc, text) in run_qemu(self.tmp, image, until=message + "U-Boot> ",
                                          timeout=120).items():
            with self.subTest(board):
                self.assertEqual(rc, 0, text)
                self.assertIn("\n" + message + "U-Boot> ", text)
                self.assertNotIn("bytes read", text)
                self.assertNotIn("Booting", text)
                self.assertTrue(text.endswith("qemu-card: QEMU ended with status 0\n"), text)


if __name__ == "__main__":
    unittest.main()
