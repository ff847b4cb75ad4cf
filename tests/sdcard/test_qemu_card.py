"""`make qemu` and tools/qemu-card as a script uses them: each boot image
gets a card of its own; without a terminal a loader stop ends the run with
the loader's message and status 3 instead of waiting for a key for ever;
QEMU ended by SIGTERM, or qemu-card itself, gives 143, not 0; --help and a
wrong call print the usage."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

from ksboot import BUILD, SOURCE, make, need, sample_image_with

QEMU_CARD = os.path.join(SOURCE, "tools/qemu-card")
USAGE = "usage: qemu-card rpi3|rpi4 CARD\n"
STOP = "Bogus '-modaddr 0xffffffffffffffff' parameter"


def children(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(p) for p in f.read().split()]


def descendant(pid, name):
    """The first process below pid whose command is name, or None."""
    todo = children(pid)
    while todo:
        p = todo.pop(0)
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().strip() == name:
                    return p
            todo += children(p)
        except FileNotFoundError:
            pass
    return None


class QemuCard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need("/usr/bin/qemu-system-aarch64", "QEMU")
        cls.tmp = tempfile.TemporaryDirectory(prefix="ks-qemu-card-")
        # A sample image whose loader stops at once: a bogus module address.
        cls.image = sample_image_with("boot.manifest", "loader kernstart -modaddr=-1",
                                      os.path.join(cls.tmp.name, "stops.efi"), ("--unchecked",))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_help_and_usage(self):
        for args in (["--help"], ["-h"]):
            with self.subTest(args):
                p = subprocess.run([QEMU_CARD, *args], capture_output=True, text=True)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assertTrue(p.stdout.startswith(USAGE + "\n"), p.stdout)
                self.assertIn("Exit status:", p.stdout)
        for args in ([], ["rpi3"], ["rpi3", "a", "b"]):
            with self.subTest(args):
                p = subprocess.run([QEMU_CARD, *args], capture_output=True, text=True)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (2, "", USAGE))

    def test_each_image_its_own_card(self):
        for board, image, card in [
                ("rpi3", "/x/y/my.efi", "sdcard-rpi3-my.img"),
                ("rpi4", "/x/other.efi", "sdcard-rpi4-other.img"),
                ("rpi5", "/x/my.bin", "sdcard-rpi5-my.img")]:
            with self.subTest(image):
                p = make("-n", "sdcard", f"BOARD={board}", f"IMAGE={image}", capture_output=True,
                         text=True)
                self.assertIn(f" {BUILD}/{card} {image} ", p.stdout)
        p = make("-n", "qemu", "BOARD=rpi3", "IMAGE=/x/y/my.efi", capture_output=True, text=True)
        self.assertIn(f"tools/qemu-card rpi3 {BUILD}/qemu-rpi3-my.img\n", p.stdout)
        p = make("-n", "qemu", "BOARD=rpi4", capture_output=True, text=True)
        self.assertIn(f"tools/qemu-card rpi4 {BUILD}/qemu-rpi4-boot.img\n", p.stdout)

    def card(self):
        """The card of the stopping image, made once."""
        card = os.path.join(self.tmp.name, "stops.img")
        if not os.path.exists(card):
            p = make("-s", "sdcard", "BOARD=rpi3", f"IMAGE={self.image}", f"SDCARD_OUT={card}",
                     capture_output=True, text=True, timeout=600)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        return card

    def test_a_stop_without_a_terminal_ends_the_run(self):
        card = os.path.join(self.tmp.name, "qemu-stops.img")
        p = make("-s", "qemu", "BOARD=rpi3", f"IMAGE={self.image}", f"QEMU_CARD={card}",
                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        out = p.stdout.replace("\r\n", "\n")
        self.assertNotEqual(p.returncode, 0, out + p.stderr)
        self.assertIn(f"\n{STOP}\n", out)
        self.assertIn("Key press reboots...", out)
        self.assertIn(f"qemu-card: the loader stopped: {STOP} (no terminal to press a key: QEMU "
                      "ended)\n", out)
        self.assertNotIn("Rebooting.", out)
        # tools/qemu-card's own status.
        p = subprocess.run([QEMU_CARD, "rpi3", card], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(p.returncode, 3, p.stdout + p.stderr)

    def run_until_uboot(self):
        p = subprocess.Popen([QEMU_CARD, "rpi3", self.card()], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        seen = ""
        deadline = time.monotonic() + 120
        while "U-Boot" not in seen and time.monotonic() < deadline:
            line = p.stdout.readline()
            if not line:
                break
            seen += line
        self.assertIn("U-Boot", seen)
        return p

    def test_qemu_ended_by_sigterm_is_no_success(self):
        p = self.run_until_uboot()
        qemu = descendant(p.pid, "qemu-system-aar")
        self.assertIsNotNone(qemu)
        os.kill(qemu, signal.SIGTERM)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 143, out + err)
        self.assertTrue(out.endswith("qemu-card: QEMU was ended by signal 15 (SIGTERM)\n"), out)
        self.assertNotIn("QEMU ended with status 0", out)

    def test_qemu_card_ended_by_sigterm(self):
        p = self.run_until_uboot()
        qemu = descendant(p.pid, "qemu-system-aar")
        self.assertIsNotNone(qemu)
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 143, out + err)
        self.assertIn("qemu-card: ended by SIGTERM\n", err)
        # QEMU went with it.
        for _ in range(50):
            if not os.path.exists(f"/proc/{qemu}"):
                break
            time.sleep(0.1)
        self.assertFalse(os.path.exists(f"/proc/{qemu}"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
