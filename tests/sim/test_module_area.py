"""kernstart-sim with boot images whose module area is unusual or damaged:
modules of one byte, attribute blocks in the way of the packing, offsets
and lengths that leave the module area, module data off a page boundary.
Images come from kernstart-image and are patched where the tool would
refuse; every run is checked by what the loader printed and what the
simulator's hand-over report and memory image show."""

import hashlib
import json
import os
import struct
import subprocess
import tempfile
import unittest

from boot_image import REC_ATTRS, REC_CMDLINE, REC_DATA, REC_NAME, Image
from ksboot import sim
from test_boot_image import BASE, PROGRAMS, make_image
from test_handover import Core

RAM = "kernstart -mem=960M@0"


def run(image, cmdline, tmp, keys=b"k"):
    """Boots image; returns (status, console text with LF line ends,
    hand-over report, path of the memory image)."""
    report = os.path.join(tmp, "handover.json")
    core = os.path.join(tmp, "core.elf")
    rc, out, err = sim(["--cmdline", cmdline, "--json", report, "--core", core, image], keys)
    with open(report) as f:
        handover = json.load(f)
    return rc, out.decode(errors="replace").replace("\r\n", "\n"), handover, core


def stop_message(text):
    """The panic text: the line right before the exit path's prompt."""
    head = text[: text.index("\n\n\x1b[1mKey press reboots...")]
    return head.rsplit("\n", 1)[-1]


class OneByteModule(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_keeps_its_byte_its_region_and_its_descriptor(self):
        with open(os.path.join(self.tmp.name, "one.bin"), "wb") as f:
            f.write(b"\x5c")
        image = make_image(self.tmp.name, ["loader kernstart"] + PROGRAMS
                           + ["module one.bin name=one -- one"])
        rc, text, handover, core = run(image, RAM + " -presetmem=0x1CC", self.tmp.name)
        self.assertEqual(rc, 0, text)
        # Packed last (it lies highest in the image): the region of the run
        # ends with its 4 KiB slot, whose rest is zero.
        begin = [m for m in handover["modules"] if m["name"] == "one"][0]["begin"]
        mods = [r for r in handover["regions"] if r["name"] == "Module"]
        self.assertTrue(mods, "no region holds the one-byte module:\n" + text)
        one = mods[-1]
        self.assertEqual((one["begin"] <= begin, one["end"]), (True, begin + 0xFFF), mods)
        self.assertEqual((one["type"], one["sub_type"]), ("Root", 7))
        self.assertRegex(text, r"\n    \[ *%x, +%x\] \{ *[0-9a-f]+\} Root   Module\n"
                         % (one["begin"], begin + 0xFFF))
        # Presetting filled neither its byte nor the rest of its slot.
        c = Core(core)
        try:
            self.assertEqual(c.read(begin, 0x1000), b"\x5c" + bytes(0xFFF))
            self.assertEqual(c.read(begin + 0x1000, 1), b"\xcc")
        finally:
            c.close()

    def test_behind_a_program_inside_its_run(self):
        # Packed right behind the root pager, which is not the first of the
        # merged run (a data module lies before it): freeing the pager's
        # file cuts the run in the middle, and the byte above the cut must
        # keep its region.
        with open(os.path.join(self.tmp.name, "one.bin"), "wb") as f:
            f.write(b"\x42")
        with open(os.path.join(self.tmp.name, "two.txt"), "wb") as f:
            f.write(b"two\n")
        image = make_image(self.tmp.name, ["loader kernstart", PROGRAMS[0],
                                           "module two.txt name=two -- two", PROGRAMS[1],
                                           "module one.bin name=one -- one", PROGRAMS[2]])
        rc, text, handover, core = run(image, RAM + " -presetmem=0xAA", self.tmp.name)
        self.assertEqual(rc, 0, text)
        one = [m for m in handover["modules"] if m["name"] == "one"][0]
        pager = [m for m in handover["modules"] if m["kind"] == "pager0"][0]
        self.assertEqual(one["begin"], (pager["end"] | 0xFFF) + 1)
        self.assertIn("  Loading pager.elf\n", text)
        holders = [r for r in handover["regions"]
                   if r["name"] == "Module" and r["begin"] <= one["begin"] <= r["end"]]
        self.assertEqual([(r["begin"], r["type"], r["sub_type"]) for r in holders],
                         [(one["begin"], "Root", 7)], text)
        c = Core(core)
        try:
            self.assertEqual(c.read(one["begin"], 1), b"\x42")
        finally:
            c.close()


class AttributeBlocks(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_packing_keeps_off_the_attribute_blocks(self):
        # rtA is for node 1 only; its "nodes" entry stands behind a large
        # one, so that the block reaches over a page boundary behind the
        # strings. Packing from that boundary on must not overwrite it, or
        # rtA would count for node 0 once its block is read again.
        big = "x" * 0x3000
        image = make_image(self.tmp.name, ["loader kernstart"] + PROGRAMS[:2] + [
            "roottask roottask.elf name=rtA big=%s nodes=1 reloc=y -- rtA" % big,
            "roottask roottask.elf name=rtB nodes=0 reloc=y -- rtB"])
        img = Image(image, BASE)
        block = img.ref(2, REC_ATTRS)
        modaddr = BASE + ((block + 0xFFF) & ~0xFFF)
        self.assertLess(modaddr, BASE + img.attribute_block_end(2) - 8)  # "nodes" lies above
        end = img.attribute_block_end(3)  # rtB's block comes last
        rc, text, handover, core = run(image, RAM + " -modaddr 0x%x" % modaddr, self.tmp.name)
        self.assertEqual(rc, 0, text)
        self.assertIn("  Scanning rtB\n", text)
        self.assertIn("  Loading rtB (offset ", text)
        self.assertNotIn("rtA", text)
        # The module information is reserved up to the block's end byte.
        info = [r for r in handover["regions"] if r["name"] == "modinfo"]
        self.assertEqual([(r["begin"], r["end"]) for r in info],
                         [(BASE + img.header, BASE + end - 1)])
        self.assertIn("  Moving up to 4 modules behind %x\n" % modaddr, text)
        packed = [r for r in handover["regions"] if r["name"] == "Module"]
        self.assertTrue(all(r["begin"] >= BASE + end for r in packed), packed)


class Bounds(unittest.TestCase):
    """Offsets and lengths that leave the module area stop the boot with a
    message naming the module."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.image = make_image(self.tmp.name, ["loader kernstart"] + PROGRAMS
                                + ["module data.txt name=data long=%s -- rom/data" % ("v" * 16)])

    def boot(self, img):
        rc, text, handover, core = run(img.write(os.path.join(self.tmp.name, "patched.efi")), RAM,
                                       self.tmp.name)
        return rc, text

    def test_offsets_and_lengths_outside_the_area(self):
        img = Image(self.image, BASE)
        lo, hi = img.area
        area = "the module area [%x-%x)" % (lo, hi)
        far = hi - BASE + 0x1000  # one page past the image's end
        below = lo - BASE - 0x10  # in the loader's own image
        attrs = img.ref(3, REC_ATTRS)

        def key_length(im):
            # The entry's key length field widened to 8 bytes: 0x100000000000.
            im.data[attrs + 4] = 0x83
            struct.pack_into("<QB", im.data, attrs + 5, 0x100000000000, 1)

        cases = [
            (lambda im: im.point(3, REC_DATA, far),
             "Module 3 'data': data at %x lies outside %s" % (BASE + far, area)),
            (lambda im: im.point(2, REC_DATA, below),
             "Module 2 'roottask.elf': data at %x lies outside %s" % (BASE + below, area)),
            (lambda im: im.point(1, REC_NAME, far),
             "Module 1: name at %x lies outside %s" % (BASE + far, area)),
            (lambda im: im.point(0, REC_CMDLINE, below),
             "Module 0 'kernel.elf': command line at %x lies outside %s" % (BASE + below, area)),
            (lambda im: im.point(3, REC_ATTRS, far),
             "Module 3 'data': attribute block at %x lies outside %s" % (BASE + far, area)),
            (key_length,
             "Module 3 'data': attribute entry at %x runs past the end of the module area at %x"
             % (BASE + attrs + 4, hi)),
        ]
        for patch, message in cases:
            with self.subTest(message=message):
                im = Image(self.image, BASE)
                patch(im)
                rc, text = self.boot(im)
                self.assertEqual(rc, 3, text)
                self.assertEqual(stop_message(text), message, text)
                # Before the banner: nothing of the area was used yet.
                self.assertNotIn("Kernstarter", text)

    def test_a_string_that_runs_to_the_end_of_the_area(self):
        img = Image(self.image, BASE)
        hi = img.area[1]
        tail = hi - BASE - 4
        # The file may end before the image does (the rest loads as zeros);
        # the firmware loads what the last section's raw data covers.
        img.data.extend(bytes(hi - BASE - len(img.data)))
        img.data[tail:hi - BASE] = b"abcd"
        pe = struct.unpack_from("<I", img.data, 0x3C)[0]
        sections = struct.unpack_from("<H", img.data, pe + 6)[0]
        last = pe + 24 + struct.unpack_from("<H", img.data, pe + 20)[0] + 40 * (sections - 1)
        raw = struct.unpack_from("<I", img.data, last + 20)[0]
        struct.pack_into("<I", img.data, last + 8, len(img.data) - raw)  # VirtualSize
        struct.pack_into("<I", img.data, last + 16, len(img.data) - raw)  # SizeOfRawData
        img.point(3, REC_CMDLINE, tail)
        rc, text = self.boot(img)
        self.assertEqual(rc, 3, text)
        self.assertEqual(stop_message(text), "Module 3 'data': command line at %x lies outside "
                         "the module area [%x-%x)" % (BASE + tail, img.area[0], hi))

    def test_name_offset_zero_means_no_name(self):
        img = Image(self.image, BASE)
        struct.pack_into("<q", img.data, img.records[2] + REC_NAME, 0)
        rc, text = self.boot(img)
        self.assertEqual(rc, 0, text)
        self.assertIn("  Scanning (null)\n", text)
        self.assertIn("  Loading [ROOTTASK] (offset ", text)
        self.assertRegex(text, r"\n    \[ *[0-9a-f]+, *[0-9a-f]+\] \{ *[0-9a-f]+\} Root   \[Unknown\]\n")


    def test_bytes_behind_the_image_are_not_loaded(self):
        # A UEFI firmware loads SizeOfImage bytes; what the file holds
        # beyond the last section never reaches memory.
        img = Image(self.image, BASE)
        lo, hi = img.area
        tail = hi - BASE
        img.data.extend(bytes(tail - len(img.data)))
        img.data.extend(b"behind the image\0".ljust(0x1000, b"\0"))
        img.point(3, REC_CMDLINE, tail)
        rc, text = self.boot(img)
        self.assertEqual(rc, 3, text)
        self.assertEqual(stop_message(text), "Module 3 'data': command line at %x lies outside "
                         "the module area [%x-%x)" % (BASE + tail, lo, hi))

    def test_the_stop_message_is_the_panic_not_the_dump_after_it(self):
        # Two modules with the same data: their regions overlap, and the
        # region dump comes before the panic's own text.
        img = Image(self.image, BASE)
        img.point(3, REC_DATA, img.ref(2, REC_DATA))
        with tempfile.TemporaryDirectory() as d:
            rc, text, handover, core = run(img.write(os.path.join(d, "p.efi")), RAM, d, keys=b"")
        self.assertEqual(rc, 4, text)
        self.assertRegex(text, r"\n    \[ *[0-9a-f]+, +[0-9a-f]+\] \{ *[0-9a-f]+\} [A-Za-z0-9]+ +"
                         r"[^\n]*\nregion overlap\n\n\x1b\[1mKey press")
        self.assertEqual((handover["outcome"], handover["stop_message"]),
                         ("stopped", "region overlap"))


class PageAlignment(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_module_data_off_a_page_is_refused(self):
        # Packing pads each module up to its next page: data that starts
        # inside a page would pad over whatever follows it there.
        image = make_image(self.tmp.name, ["loader kernstart"] + PROGRAMS
                           + ["module data.txt name=data -- rom/data"])
        img = Image(image, BASE)
        data = img.ref(3, REC_DATA)
        img.data[data + 0x10:data + 0x10 + 10] = img.data[data:data + 10]
        img.point(3, REC_DATA, data + 0x10)
        rc, text, handover, core = run(img.write(os.path.join(self.tmp.name, "p.efi")), RAM,
                                       self.tmp.name)
        self.assertEqual(rc, 3, text)
        self.assertEqual(stop_message(text), "Module 3 'data': data at %x does not start on a "
                         "4 KiB boundary" % (BASE + data + 0x10))


INFO_MAGIC = b"<< Vesk Kernstart Image Info >>\0"
INFO_OWN_END, INFO_MOD_AREA, INFO_ADDR48 = 0x38, 0x40, 0x48


class AreaInTheImage(unittest.TestCase):
    """The module area begins behind the loader's own code and data, and a
    plain image, which has no header that says where it ends, records the
    area's end within 4 GiB above its base."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_area_below_the_image(self):
        image = make_image(self.tmp.name, ["loader kernstart"] + PROGRAMS
                           + ["module data.txt name=data -- rom/data"])
        img = Image(image, BASE)
        info = img.data.find(INFO_MAGIC)
        own_end = struct.unpack_from("<Q", img.data, info + INFO_OWN_END)[0]
        area = img.area[0] - BASE - 0x1000000  # 16 MiB below the area
        struct.pack_into("<q", img.data, info + INFO_MOD_AREA, area)
        img.point(3, REC_DATA, -0x800000)  # the data 8 MiB below the image
        rc, text, handover, core = run(img.write(os.path.join(self.tmp.name, "p.efi")), RAM,
                                       self.tmp.name)
        self.assertEqual(rc, 3, text)
        self.assertEqual(stop_message(text), "Boot image: the module area at %x begins below the "
                         "end of the loader's own code and data at %x"
                         % (BASE + area, BASE + own_end))
        self.assertNotIn("Kernstarter", text)

    def test_plain_image_end(self):
        from test_handover import SAMPLE
        with open(os.path.join(SAMPLE, "boot.bin"), "rb") as f:
            plain = bytearray(f.read())
        info = plain.find(INFO_MAGIC)
        base = 0x80000  # where the firmware starts a plain image
        cases = [
            (0, "Boot image: the image records no end of its module area"),
            (1 << 32, "Boot image: the module area's recorded end %x does not lie within 4 GiB "
                      "above the image base %x" % (base + (1 << 32), base)),
        ]
        for end, message in cases:
            with self.subTest(end=end):
                data = bytearray(plain)
                struct.pack_into("<Q", data, info + INFO_ADDR48, end)
                path = os.path.join(self.tmp.name, "p.bin")
                with open(path, "wb") as f:
                    f.write(data)
                rc, out, err = sim(["--board", "rpi3", path], b"k")
                text = out.decode(errors="replace").replace("\r\n", "\n")
                self.assertEqual(rc, 3, text + err)
                self.assertEqual(stop_message(text), message, text)


class Digests(unittest.TestCase):
    """-checkdigests (kernstart-image build --check-digests): the loader
    compares every module with its record's MD5 digest while it packs
    them; without it a damaged module boots as before."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def build(self, *extra):
        from boot_image import TOOL
        from test_boot_image import LOADER
        from test_handover import SAMPLE
        out = os.path.join(self.tmp.name, "boot%d.efi" % len(extra))
        # The board runs check the digests too; the sample is for the Pis.
        subprocess.run([TOOL, "build", "--board", "rpi3,rpi4", "--loader", LOADER, "--manifest",
                        os.path.join(SAMPLE, "boot.manifest"), "-o", out] + list(extra),
                       check=True, capture_output=True)
        return out

    def test_a_flipped_byte(self):
        checked = Image(self.build("--check-digests"))
        self.assertEqual(checked.info["loader_command_line"], "kernstart -modaddr 0x1100000 -checkdigests")
        plain = Image(self.build())
        hello = next(i for i, m in enumerate(checked.info["modules"]) if m["name"] == "hello")
        at = checked.ref(hello, REC_DATA)
        size = checked.info["modules"][hello]["size"]
        original = bytes(checked.data[at:at + size])
        flipped = bytes([original[0] ^ 0x20]) + original[1:]
        cases = [
            # Intact: every module matches, the kernel is entered.
            (checked, False, 0, "  MD5 digests of %d modules match\n" % checked.count),
            (checked, True, 3, "Module %d 'hello': the data's MD5 digest is %s, the image "
             "records %s" % (hello, hashlib.md5(flipped).hexdigest(),
                             hashlib.md5(original).hexdigest())),
            # The default stays: nothing is checked, the damaged module boots.
            (plain, True, 0, "  Moving up to"),
        ]
        for img, flip, rc_want, text_want in cases:
            with self.subTest(checked=img is checked, flip=flip):
                data = bytearray(img.data)
                if flip:
                    data[at] ^= 0x20
                path = os.path.join(self.tmp.name, "run.efi")
                with open(path, "wb") as f:
                    f.write(data)
                rc, out, err = sim(["--board", "rpi4", path], b"k")
                text = out.decode(errors="replace").replace("\r\n", "\n")
                self.assertEqual(rc, rc_want, text + err)
                if rc_want:
                    self.assertEqual(stop_message(text), text_want, text)
                else:
                    self.assertIn(text_want, text)
                    self.assertEqual("MD5 digests" in text, img is checked, text)


if __name__ == "__main__":
    unittest.main()
