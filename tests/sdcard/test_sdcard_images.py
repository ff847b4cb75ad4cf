"""`make sdcard`: the flashable card images for the Pi 3, Pi 4 and Pi 5.
Each card's partition table, files, config.txt and U-Boot environment are
checked; the Pi 3 and Pi 4 cards then boot in QEMU with the U-Boot taken
from the card itself (and, on the Pi 4, the card's device tree), with the
semihosting sample image as the boot image so that the run ends by itself.
Under SOURCE_DATE_EPOCH two cards made apart are the same bytes."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib


from ksboot import BUILD, CACHE, DTB_DIR, SOURCE, Console, make, need

SEMIHOST_IMAGE = os.path.join(BUILD, "sample/boot-semihost.efi")
PLAIN_IMAGE = os.path.join(BUILD, "sample/boot.bin")
FIRMWARE = os.path.join(CACHE, "raspi-firmware")
DTBS = DTB_DIR

CARDS = {
    "rpi3": {
        "uboot": "/usr/lib/u-boot/rpi_3/u-boot.bin",
        "firmware": ["bootcode.bin", "start.elf", "fixup.dat"],
        "dtbs": ["bcm2837-rpi-3-b.dtb", "bcm2837-rpi-3-b-plus.dtb"],
        "config": ["arm_64bit=1", "enable_uart=1", "kernel=u-boot.bin",
                   "[pi3]", "device_tree=bcm2837-rpi-3-b.dtb",
                   "[pi3+]", "device_tree=bcm2837-rpi-3-b-plus.dtb", "[all]"],
    },
    "rpi4": {
        "uboot": "/usr/lib/u-boot/rpi_4/u-boot.bin",
        "firmware": ["start4.elf", "fixup4.dat"],
        "dtbs": ["bcm2711-rpi-4-b.dtb", "bcm2711-rpi-400.dtb"],
        "config": ["arm_64bit=1", "enable_uart=1", "kernel=u-boot.bin",
                   "[pi4]", "device_tree=bcm2711-rpi-4-b.dtb",
                   "[pi400]", "device_tree=bcm2711-rpi-400.dtb", "[all]"],
    },
    "rpi5": {
        "firmware": [], "dtbs": ["bcm2712-rpi-5-b.dtb"],
        "config": ["arm_64bit=1", "enable_uart=1", "kernel=kernstart.img",
                   "kernel_address=0x80000", "device_tree=bcm2712-rpi-5-b.dtb"],
    },
}


UBOOT_ENV = {
    "arch": "arm", "board": "rpi", "baudrate": "115200", "bootdelay": "0", "stdin": "serial",
    "stdout": "serial,vidconsole", "stderr": "serial,vidconsole",
    "ks_file": "EFI/BOOT/BOOTAA64.EFI",
    "bootcmd": 'setenv ks_dev; for n in 0 1 2; do if test -z "${ks_dev}" && size mmc ${n}:1 '
               "${ks_file}; then setenv ks_dev ${n}; run ks_place ks_boot; fi; done",
}
# The steps bootcmd runs: where the file goes, whether it fits (see
# test_large_image for what they do).
UBOOT_SCRIPTS = ("ks_place", "ks_fits", "ks_boot")


def make_sdcard(board, out, image, epoch=None):
    """Runs `make sdcard` of this build with the card written to out."""
    return make("-s", "sdcard", f"BOARD={board}", f"IMAGE={image}", f"SDCARD_OUT={out}",
                env={"SOURCE_DATE_EPOCH": epoch}, capture_output=True, text=True, timeout=600)


def fat_files(card):
    p = subprocess.run(["mdir", "-b", "-/", "-i", card + "@@1M", "::/"], capture_output=True,
                       text=True, check=True)
    return sorted(line[3:].rstrip("/") for line in p.stdout.split() if not line.endswith("/"))


def fat_read(card, path, tmp):
    dest = os.path.join(tmp, os.path.basename(path))
    subprocess.run(["mcopy", "-o", "-n", "-i", card + "@@1M", "::/" + path, dest], check=True)
    return dest


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SdCards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need(SEMIHOST_IMAGE, "the semihosting sample image (run make)")
        # The Pi 5 card takes a plain-start boot image; no emulator here
        # boots a Pi 5, so only its contents are checked.
        cls.plain = need(PLAIN_IMAGE, "the plain-start sample image (run make)")
        cls.tmp = tempfile.mkdtemp(prefix="ks-sdcard-")
        cls.cards = {}
        for board in CARDS:
            out = os.path.join(cls.tmp, f"sdcard-{board}.img")
            p = make_sdcard(board, out, cls.plain if board == "rpi5" else SEMIHOST_IMAGE)
            if p.returncode != 0:
                raise AssertionError(f"make sdcard BOARD={board} failed:\n{p.stdout}{p.stderr}")
            cls.cards[board] = out

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def check_contents(self, board):
        c, card = CARDS[board], self.cards[board]
        data = read(card)
        # MBR: one FAT32 (LBA) partition at 1 MiB filling the card.
        self.assertEqual(data[510:512], b"\x55\xaa")
        ptype, start, count = data[446 + 4], *struct.unpack_from("<II", data, 446 + 8)
        self.assertEqual((ptype, start, start + count), (0x0C, 2048, len(data) // 512))
        self.assertEqual(data[446 + 16:510], bytes(48))
        boot = "kernstart.img" if board == "rpi5" else "EFI/BOOT/BOOTAA64.EFI"
        extra = [] if board == "rpi5" else ["raspi-firmware.copyright", "u-boot.bin", "uboot.env"]
        self.assertEqual(fat_files(card),
                         sorted(["config.txt", boot] + c["firmware"] + c["dtbs"] + extra))
        d = tempfile.mkdtemp(dir=self.tmp)
        config = read(fat_read(card, "config.txt", d)).decode()
        self.assertEqual([l for l in config.splitlines() if l and not l.startswith("#")],
                         c["config"])
        for name in c["firmware"]:
            self.assertEqual(read(fat_read(card, name, d)), read(os.path.join(FIRMWARE, name)),
                             name)
        for name in c["dtbs"]:
            self.assertEqual(read(fat_read(card, name, d)), read(os.path.join(DTBS, name)), name)
        image = self.plain if board == "rpi5" else SEMIHOST_IMAGE
        self.assertEqual(read(fat_read(card, boot, d)), read(image))
        if board != "rpi5":
            self.assertEqual(read(fat_read(card, "u-boot.bin", d)), read(c["uboot"]))
            # mkenvimage's format: a CRC-32 of the rest, then NUL-ended
            # NAME=VALUE entries, an empty one, zeros up to 16 KiB.
            env = read(fat_read(card, "uboot.env", d))
            self.assertEqual(len(env), 0x4000)
            self.assertEqual(struct.unpack_from("<I", env)[0], zlib.crc32(env[4:]))
            entries = env[4:].split(b"\0\0")[0].decode().split("\0")
            env = dict(e.split("=", 1) for e in entries)
            self.assertEqual({k: v for k, v in env.items() if k not in UBOOT_SCRIPTS}, UBOOT_ENV)
            self.assertEqual(sorted(k for k in env if k in UBOOT_SCRIPTS), sorted(UBOOT_SCRIPTS))

    def boot(self, board):
        """QEMU with the card's own U-Boot: the loader starts from the card
        and the sample kernel ends the run with exit status 0."""
        need("/usr/bin/qemu-system-aarch64", "QEMU")
        qemu = Console.of_command([os.path.join(SOURCE, "tools/qemu-card"), board,
                                   self.cards[board]], timeout=90)
        try:
            size = os.path.getsize(SEMIHOST_IMAGE)
            for text in ("Loading Environment from FAT... OK", f"{size} bytes read in",
                         "EFI Q7::Kernstart", "KERNEL: hand-over OK"):
                qemu.expect(text, timeout=90)
            self.assertEqual(qemu.wait_exit(), 0, qemu.transcript())
        finally:
            qemu.close()

    def test_rpi3_card(self):
        self.check_contents("rpi3")
        self.boot("rpi3")

    def test_rpi4_card(self):
        self.check_contents("rpi4")
        self.boot("rpi4")

    def test_rpi5_card(self):
        self.check_contents("rpi5")

    def test_wrong_image_kind(self):
        """A raw image is no UEFI application, and a UEFI image no Pi 5 kernel."""
        cases = (("rpi3", self.plain, f"make-sdcard: {self.plain} is not a UEFI image; "
                  "the rpi3 card takes a boot image built from kernstart.efi"),
                 ("rpi5", SEMIHOST_IMAGE, f"make-sdcard: {SEMIHOST_IMAGE} is a UEFI image; "
                  "the Pi 5 card takes a boot image built from kernstart.bin"))
        for board, image, msg in cases:
            out = os.path.join(self.tmp, f"wrong-{board}.img")
            p = make_sdcard(board, out, image)
            self.assertNotEqual(p.returncode, 0)
            self.assertIn(msg, p.stderr)
            self.assertFalse(os.path.exists(out))

    def test_reproducible(self):
        """The same SOURCE_DATE_EPOCH, another time and another file name:
        the same card, its disk identifier and volume serial from the epoch."""
        for board in ("rpi3", "rpi5"):
            with self.subTest(board):
                image = self.plain if board == "rpi5" else SEMIHOST_IMAGE
                cards = []
                for n in range(2):
                    out = os.path.join(self.tmp, f"repro-{board}-{n}.img")
                    p = make_sdcard(board, out, image, epoch="1700000000")
                    self.assertEqual(p.returncode, 0, p.stderr)
                    cards.append(read(out))
                    time.sleep(1.1)  # FAT times have a 2 s grain
                self.assertEqual(cards[0], cards[1])
                ident = (1700000000 ^ 0x4B534331) & 0xFFFFFFFF
                self.assertEqual(struct.unpack_from("<I", cards[0], 440)[0], ident)
                self.assertEqual(struct.unpack_from("<I", cards[0], (1 << 20) + 0x43)[0], ident)
                other = os.path.join(self.tmp, f"repro-{board}-other.img")
                self.assertEqual(make_sdcard(board, other, image, epoch="1700000002").returncode, 0)
                self.assertNotEqual(read(other), cards[0])

    def test_unknown_board(self):
        p = make_sdcard("rpi2", os.path.join(self.tmp, "x.img"), SEMIHOST_IMAGE)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("make sdcard: set BOARD to one of: rpi3 rpi4 rpi5", p.stderr)


if __name__ == "__main__":
    unittest.main()
