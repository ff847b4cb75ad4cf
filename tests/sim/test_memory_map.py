"""kernstart-sim --map FILE: the picture of the RAM list and the regions list
at the end of a run, checked against the loader's own RAM lines and final
regions dump of the same run; names that are not UTF-8 keep it well-formed
XML."""

import os
import re
import tempfile
import unittest
import xml.etree.ElementTree as ET

from boot_image import REC_NAME, Image
from ksboot import BUILD, need, sim

SVG = "{http://www.w3.org/2000/svg}"
SAMPLE = os.path.join(BUILD, "sample", "boot.efi")
BREAK_SIZE = 16 << 20

DUMP_LINE = re.compile(r"^    \[ *([0-9a-f]+), *([0-9a-f]+)\] \{ *([0-9a-f]+)\} (.{6}) (.*)$")
RAM_LINE = re.compile(r"^  RAM: ([0-9a-f]{16}) - ([0-9a-f]{16}): \d+kB$")


def final_dump(text):
    """(begin, end, label, name) of each line of the last regions dump."""
    lines = text.split("\n")
    start = max(i for i, l in enumerate(lines) if l == "Regions of list 'regions'")
    regions = []
    for line in lines[start + 1:]:
        m = DUMP_LINE.match(line)
        if not m:
            break
        regions.append((int(m[1], 16), int(m[2], 16), m[4].rstrip(), m[5]))
    return regions


def ram_lines(text):
    return [(int(m[1], 16), int(m[2], 16)) for m in map(RAM_LINE.match, text.split("\n")) if m]


def expected_breaks(ram, regions):
    """The stretches longer than BREAK_SIZE between list boundaries that no
    region covers: (first, last) byte."""
    bounds = sorted({a for b, e in ram + [r[:2] for r in regions] for a in (b, e + 1)})
    out = []
    for lo, hi in zip(bounds, bounds[1:]):
        covered = any(b <= hi - 1 and lo <= e for b, e, *_ in regions)
        if not covered and hi - lo > BREAK_SIZE:
            out.append((lo, hi - 1))
    return out


def groups(root, cls):
    return [g for g in root.iter(SVG + "g") if g.get("class") == cls]


def texts(g):
    return " ".join("".join(t.itertext()) for t in g.iter(SVG + "text"))


class MemoryMap(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.svg = os.path.join(self.tmp.name, "map.svg")

    def run_sim(self, args, stdin=b""):
        rc, out, err = sim(["--map", self.svg] + args, stdin=stdin)
        return rc, out.decode().replace("\r\n", "\n"), err

    def test_sample_boot_one_box_per_region_and_breaks_for_long_gaps(self):
        need(SAMPLE, "the sample boot image (run make)")
        rc, text, err = self.run_sim([SAMPLE])
        self.assertEqual(rc, 0, text + err)
        regions = final_dump(text)
        ram = ram_lines(text)
        self.assertGreater(len(regions), 3, text)
        self.assertEqual(ram, [(0, 0x3FFFFFFF)], text)

        root = ET.parse(self.svg).getroot()
        self.assertEqual(root.tag, SVG + "svg")
        self.assertIn("kernel was entered at 0x200000", texts(root))

        boxes = groups(root, "region")
        got = [(int(g.get("data-begin"), 16), int(g.get("data-end"), 16), g.get("data-type"),
                g.get("data-name")) for g in boxes]
        self.assertEqual(sorted(got), sorted(regions))
        for g, (b, e, label, name) in zip(boxes, got):
            shown = texts(g)
            self.assertIn(name, shown)
            self.assertIn(f"[{b:#x}, {e:#x}]", shown)
            self.assertIn(label, shown)

        # Higher addresses lie further down.
        ys = [float(g.find(SVG + "rect").get("y")) for g in sorted(boxes, key=lambda g: int(g.get("data-begin"), 16))]
        self.assertEqual(ys, sorted(ys))
        self.assertEqual(len(set(ys)), len(ys))

        bands = groups(root, "ram")
        self.assertEqual([(int(g.get("data-begin"), 16), int(g.get("data-end"), 16)) for g in bands], ram)
        self.assertIn("1 GiB", texts(bands[0]))

        # The packed modules end far below the boot image: that stretch and
        # the free RAM behind the image are cut short; the small gaps are not.
        breaks = [(int(g.get("data-begin"), 16), int(g.get("data-end"), 16)) for g in groups(root, "break")]
        want = expected_breaks(ram, regions)
        self.assertEqual(breaks, want)
        module_end = max(e for b, e, label, name in regions if name == "Module")
        self.assertEqual(breaks[0][0], module_end + 1)
        for g, (b, e) in zip(groups(root, "break"), breaks):
            self.assertEqual(int(g.get("data-size"), 16), e + 1 - b)
            self.assertIn(f"({e + 1 - b:#x}) of free RAM skipped", texts(g))
        for g in groups(root, "free"):
            self.assertLessEqual(int(g.get("data-end"), 16) + 1 - int(g.get("data-begin"), 16), BREAK_SIZE)

        legend = [g.get("data-type") for g in groups(root, "legend-entry")]
        self.assertEqual(legend, ["Gap", "Kern", "Pager0", "Boot", "Root", "Arch", "Ram", "Info"])

    def test_hole_between_ram_regions_is_a_break_without_ram(self):
        need(SAMPLE, "the sample boot image (run make)")
        rc, text, err = self.run_sim(["--board", "rpi4", SAMPLE])
        self.assertEqual(rc, 0, text + err)
        ram = ram_lines(text)
        self.assertEqual(ram, [(0, 0x3BFFFFFF), (0x40200000, 0x7FFFFFFF)])
        root = ET.parse(self.svg).getroot()
        holes = [g for g in groups(root, "break") if "without RAM" in texts(g)]
        # The second hole: up to the watchdog page that U-Boot's UEFI keeps
        # for its runtime reset, reserved as on the board.
        self.assertEqual([(int(g.get("data-begin"), 16), int(g.get("data-end"), 16)) for g in holes],
                         [(0x3C000000, 0x401FFFFF), (0x80000000, 0xFE0FFFFF)])
        self.assertIn("66 MiB (0x4200000) of address space without RAM skipped", texts(holes[0]))
        self.assertEqual(groups(root, "no-ram"), [])
        names = {g.get("data-name"): g.get("data-type") for g in groups(root, "region")}
        self.assertEqual(names.get("mpspin"), "Arch")

    def test_stop_draws_the_lists_as_they_were(self):
        need(SAMPLE, "the sample boot image (run make)")
        rc, text, err = self.run_sim(["--cmdline", "kernstart -modaddr=-1", SAMPLE], stdin=b"\n")
        self.assertEqual(rc, 3, text + err)
        self.assertIn("Bogus '-modaddr 0xffffffffffffffff' parameter\n", text)
        root = ET.parse(self.svg).getroot()
        self.assertIn("reboot path", texts(root))
        boxes = {(g.get("data-name"), g.get("data-type")) for g in groups(root, "region")}
        # Still in place: the loader itself, its module information and the
        # modules inside the image.
        self.assertIn(("kernstart", "Boot"), boxes)
        self.assertIn(("modinfo", "Boot"), boxes)
        self.assertIn(("Module", "Boot"), boxes)

    def test_names_that_are_not_utf8_stay_well_formed(self):
        # Names are the image's bytes: a lead byte without its follower, a
        # surrogate, U+FFFE, a byte never in UTF-8, a control byte, a code
        # point past U+10FFFF cut short. Each byte that is not part of a
        # character XML allows shows as U+FFFD, a control byte as "?".
        need(SAMPLE, "the sample boot image (run make)")
        img = Image(SAMPLE)
        names = {1: (b"\xc3(\xed\xa0\x80\xef\xbf\xbe\xff", "\ufffd(" + "\ufffd" * 7),
                 4: (b"m\x01\xf4\x90", "m?\ufffd\ufffd")}
        for i, (raw, shown) in names.items():
            at = img.ref(i, REC_NAME)
            self.assertEqual(img.data.index(b"\0", at) - at, len(raw))
            img.data[at:at + len(raw)] = raw
        path = img.write(os.path.join(self.tmp.name, "names.efi"))
        rc, text, err = sim(["--map", self.svg, path])
        self.assertEqual(rc, 0, err)
        root = ET.parse(self.svg).getroot()
        marks = {g.get("data-name") for g in groups(root, "module")}
        regions = {g.get("data-name") for g in groups(root, "region")}
        self.assertIn(names[1][1], regions)
        for raw, shown in names.values():
            self.assertIn(shown, marks)

    def test_a_long_title_is_not_cut(self):
        # A board and an image of a long name: the title of 17 px DejaVu Sans
        # Mono (1233/2048 em per character) and its 16 px margins fit.
        need(SAMPLE, "the sample boot image (run make)")
        image = os.path.join(self.tmp.name, "a-boot-image-with-a-rather-long-file-name-v2.efi")
        with open(SAMPLE, "rb") as f, open(image, "wb") as g:
            g.write(f.read())
        rc, text, err = self.run_sim(["--board", "rpi4", image])
        self.assertEqual(rc, 0, text + err)
        root = ET.parse(self.svg).getroot()
        title = next(t for t in root.iter(SVG + "text") if t.get("class") == "title").text
        self.assertEqual(title, "Physical memory of board rpi4, image "
                         "a-boot-image-with-a-rather-long-file-name-v2.efi: RAM list and regions list")
        needed = 16 + len(title) * 17 * 1233 / 2048 + 16
        self.assertGreaterEqual(int(root.get("width")), needed)
        self.assertEqual(root.get("viewBox"), f"0 0 {root.get('width')} {root.get('height')}")
        background = root.find(SVG + "rect")
        self.assertEqual(background.get("width"), root.get("width"))

    def test_missing_value_is_a_usage_error(self):
        rc, out, err = sim(["--map"])
        self.assertEqual(rc, 2)
        self.assertIn("missing value for --map", err)


if __name__ == "__main__":
    unittest.main()
