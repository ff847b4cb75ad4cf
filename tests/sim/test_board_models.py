"""kernstart-sim's boards as their firmware leaves them: where the image
goes, what the firmware keeps, which entry sequence runs. The figures of
U-Boot's memory are those measured on QEMU's raspi3b and raspi4b (U-Boot
2023.01 of Debian 12): its pools end at 0x3ab54000 and 0x3ab36000, and its
UEFI copies the PE image right below the pools it allocated at bootefi
(0x19000 bytes)."""

import json
import os
import re
import struct
import tempfile
import unittest

from ksboot import BUILD, build_line, need, sim

EFI = os.path.join(BUILD, "sample/boot-semihost.efi")
PLAIN = os.path.join(BUILD, "sample/boot-semihost.bin")
# Where U-Boot's UEFI puts the top of the image it loads.
UBOOT_IMAGE_TOP = {"rpi3": 0x3AB3B000, "rpi4": 0x3AB1D000}


def size_of_image(path):
    with open(path, "rb") as f:
        data = f.read(0x200)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, pe + 24 + 56)[0]


def first_module_offset(path):
    """Image position of module 0's data, from the image's own records."""
    from boot_image import REC_DATA, Image
    img = Image(path)
    return img.ref(0, REC_DATA)


def run(args, stdin=b"k"):
    with tempfile.TemporaryDirectory() as d:
        js = os.path.join(d, "h.json")
        rc, out, err = sim(args + ["--json", js], stdin)
        with open(js) as f:
            h = json.load(f)
    return rc, build_line(out.decode()).replace("\r\n", "\n"), err, h


def regions(h, name):
    return [(r["begin"], r["end"]) for r in h["regions"] if r["name"] == name]


class Placement(unittest.TestCase):
    def test_uefi_image_where_uboot_copies_it(self):
        need(EFI, "the sample images (run make)")
        size, file_size = size_of_image(EFI), os.path.getsize(EFI)
        for board, top in UBOOT_IMAGE_TOP.items():
            with self.subTest(board):
                rc, out, err, h = run(["--board", board, EFI])
                self.assertEqual(rc, 0, out + err)
                base = top - size
                self.assertIn("  moving module 00 { %x-" % (base + first_module_offset(EFI)), out)
                uefi = regions(h, "uefi")
                # Its tree copy below 0x7f00000 + its size; U-Boot itself and
                # its pools from the image's end on (U-Boot gives the file's
                # size as the image's, so the last partial page shows too);
                # the loader's own memory-map buffer right below the image.
                self.assertEqual(uefi[0][0], 0x7F00000)
                self.assertIn((base + file_size, 0x3BFFFFFF), uefi)
                self.assertIn((base - 0x1000, base - 1), uefi)

    def test_plain_image_at_0x80000(self):
        need(PLAIN, "the sample images (run make)")
        for board in ("rpi3", "rpi4", "rpi5"):
            with self.subTest(board):
                rc, out, err, h = run(["--board", board, PLAIN])
                self.assertEqual(rc, 0, out + err)
                self.assertIn("  moving module 00 { %x-" % (0x80000 + first_module_offset(PLAIN)),
                              out)
                self.assertEqual(regions(h, "uefi"), [])

    def test_the_image_file_is_placed_but_never_written(self):
        # The firmware models map the file's pages privately where they put
        # the image: the loader writes its own data there, the file keeps
        # its bytes and its time.
        for image, boards in ((EFI, ("rpi4", None)), (PLAIN, ("rpi5",))):
            need(image, "the sample images (run make)")
            with tempfile.TemporaryDirectory() as d:
                copy = os.path.join(d, os.path.basename(image))
                with open(image, "rb") as f:
                    data = f.read()
                with open(copy, "wb") as f:
                    f.write(data)
                stamp = os.stat(copy).st_mtime_ns
                for board in boards:
                    with self.subTest(image=os.path.basename(image), board=board):
                        rc, out, err, _ = run((["--board", board] if board else []) + [copy])
                        self.assertEqual(rc, 0, out + err)
                        self.assertIn("  moving module 00 { ", out)
                        with open(copy, "rb") as f:
                            self.assertTrue(f.read() == data, "the image file changed")
                        self.assertEqual(os.stat(copy).st_mtime_ns, stamp)

    def test_the_largest_image_the_card_starts(self):
        # The figures of the README and --help: the file's size at which the
        # copy U-Boot makes no longer fits (here the bytes behind the image's
        # sections, which the firmware does not load).
        need(EFI, "the sample images (run make)")
        for board, largest in (("rpi3", 424828928), ("rpi4", 424767488)):
            for size, status in ((largest, 0), (largest + 1, 2)):
                with self.subTest(board=board, size=size), tempfile.TemporaryDirectory() as d:
                    big = os.path.join(d, "big.efi")
                    with open(EFI, "rb") as f, open(big, "wb") as g:
                        g.write(f.read())
                        g.truncate(size)
                    rc, out, err = sim(["--board", board, big])
                    self.assertEqual(rc, status, err)

    def test_a_card_refuses_an_image_too_large_for_the_board(self):
        need(EFI, "the sample images (run make)")
        with tempfile.TemporaryDirectory() as d:
            big = os.path.join(d, "big.efi")
            with open(EFI, "rb") as f, open(big, "wb") as g:
                g.write(f.read())
                g.truncate(900 << 20)
            rc, out, err = sim(["--board", "rpi3", big])
        self.assertEqual(rc, 2, err)
        self.assertEqual(out, b"")
        # The card's own message: the file at 0x8000000, twice its size and
        # 1 MiB more below what U-Boot keeps.
        self.assertIn(": Kernstart card: EFI/BOOT/BOOTAA64.EFI is too large for this board: its "
                      "0x38400000 bytes at 0x8000000 and the copy U-Boot makes to start it need "
                      "the RAM up to 0x788fffff, which U-Boot keeps or the board lacks. Not "
                      "loaded.\n", err)


class FirmwareHooks(unittest.TestCase):
    """Each board runs its firmware's entry sequence, with that firmware's
    hooks."""

    def presets(self, out):
        return [(int(b, 16), int(e, 16)) for b, e in
                re.findall(r"Presetting memory +([0-9a-f]+) - +([0-9a-f]+) to '0xaa'", out)]

    def test_plain_start_keeps_the_firmware_page_and_itself(self):
        need(PLAIN, "the sample images (run make)")
        rc, out, err, h = run(["--board", "rpi5", "--cmdline", "-presetmem=0xAA", PLAIN])
        self.assertEqual(rc, 0, out + err)
        filled = self.presets(out)
        self.assertTrue(filled, out)
        # The firmware's stub and spin table in the first page stay.
        self.assertGreaterEqual(min(b for b, e in filled), 0x1000)
        # Nor is the running loader's own code and data, up to the end its
        # Image_info block records.
        with open(PLAIN, "rb") as f:
            data = f.read()
        info = data.index(b"<< Vesk Kernstart Image Info >>\0")
        own_end = 0x80000 + struct.unpack_from("<Q", data, info + 0x38)[0]
        for b, e in filled:
            self.assertTrue(e < 0x80000 or b >= own_end, f"{b:x}-{e:x}")

    def test_uefi_entry_reserves_and_presets_only_conventional_memory(self):
        need(EFI, "the sample images (run make)")
        rc, out, err, h = run(["--board", "rpi3", "--cmdline", "-presetmem=0xAA", EFI])
        self.assertEqual(rc, 0, out + err)
        filled = self.presets(out)
        self.assertTrue(filled, out)
        # What U-Boot keeps is reserved, and presetting keeps off it.
        self.assertTrue(regions(h, "uefi"), out)
        for b, e in filled:
            for kb, ke in regions(h, "uefi"):
                self.assertTrue(e < kb or b > ke, f"{b:x}-{e:x} over {kb:x}-{ke:x}")


class Inputs(unittest.TestCase):
    """Files the firmware would hand over are checked like images."""

    def test_a_tree_shorter_than_its_header_says(self):
        with tempfile.TemporaryDirectory() as d:
            tree = os.path.join(d, "short.dtb")
            # A header of 40 bytes that claims 64 KiB.
            with open(tree, "wb") as f:
                f.write(struct.pack(">10I", 0xD00DFEED, 0x10000, 40, 40, 40, 17, 16, 0, 0, 0))
            for args in (["--board", "rpi5", "--dtb", tree], ["--board", "uefi", "--efi-dtb", tree]):
                with self.subTest(args[1]):
                    rc, out, err = sim(args + [PLAIN if args[1] == "rpi5" else EFI])
                    self.assertEqual(rc, 2, err)
                    self.assertIn("the device tree file is shorter than the size its header "
                                  "gives: " + tree, err)

    def test_an_spcr_file_whose_length_is_not_its_size(self):
        with tempfile.TemporaryDirectory() as d:
            table = os.path.join(d, "spcr.bin")
            t = bytearray(80)
            t[0:4] = b"SPCR"
            struct.pack_into("<I", t, 4, 0x20000)  # longer than the file
            with open(table, "wb") as f:
                f.write(t)
            rc, out, err = sim(["--board", "uefi", "--spcr", "@" + table, EFI])
        self.assertEqual(rc, 2, err)
        self.assertIn("cannot read an ACPI table of at most 32 KiB whose length field is the "
                      "file's size from the --spcr file @" + table, err)


if __name__ == "__main__":
    unittest.main()
