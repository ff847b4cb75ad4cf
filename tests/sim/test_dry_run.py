"""kernstart-sim as a dry run of one's own system: the JSON report lists
every module by name with its kind and final place, the --map picture
labels each module and names the board and the image, a stop without a key
is reported as "stopped" with its message, and the Pi 5 board takes the
plain-start image where its firmware puts it."""

import json
import os
import tempfile
import unittest
import xml.etree.ElementTree as ET

from ksboot import dt_fixture, need, sim
from test_boot_image import SAMPLE
from test_handover import read_manifest

SVG = "{http://www.w3.org/2000/svg}"
IMAGE = os.path.join(SAMPLE, "boot.efi")
PLAIN = os.path.join(SAMPLE, "boot.bin")
KIND = {1: "kernel", 2: "pager0", 3: "roottask", 0: "module"}


class DryRun(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.json = os.path.join(self.tmp.name, "h.json")
        self.svg = os.path.join(self.tmp.name, "map.svg")

    def run_sim(self, args, stdin=b"k"):
        rc, out, err = sim(["--json", self.json, "--map", self.svg] + args, stdin)
        with open(self.json) as f:
            return rc, out.decode().replace("\r\n", "\n"), err, json.load(f)

    def test_every_module_by_name_with_its_kind_and_final_place(self):
        rc, text, err, report = self.run_sim([need(IMAGE, "the sample image (run make)")])
        self.assertEqual(rc, 0, err)
        _, modules = read_manifest(os.path.join(SAMPLE, "boot.manifest"))
        want = [(i, m["name"], KIND[m["kind"]], os.path.getsize(m["file"]), m["cmdline"])
                for i, m in enumerate(modules)]
        got = [(m["index"], m["name"], m["kind"], m["size"], m["cmdline"])
               for m in report["modules"]]
        self.assertEqual(got, want)
        # Packed from the module address on, each on its own page; the
        # programs' files are freed once loaded, the other modules stay in
        # the packed block's region.
        self.assertEqual(report["modules"][0]["begin"], 0x1100000)
        block = next(r for r in report["regions"] if r["name"] == "Module")
        for a, b in zip(report["modules"], report["modules"][1:]):
            self.assertEqual(b["begin"], (a["end"] + 4096) & ~4095, b)
        for m in report["modules"]:
            self.assertEqual(m["end"], m["begin"] + m["size"] - 1, m)
            if m["kind"] == "module":
                self.assertTrue(block["begin"] <= m["begin"] and m["end"] <= block["end"], m)

        root = ET.parse(self.svg).getroot()
        title = next(t for t in root.iter(SVG + "text") if t.get("class") == "title")
        self.assertEqual(title.text, "Physical memory of the minimal platform, image boot.efi: "
                                     "RAM list and regions list")
        marks = [(g.get("data-name"), g.get("data-kind"), int(g.get("data-begin"), 16),
                  int(g.get("data-end"), 16), "".join(g.find(SVG + "text").itertext()))
                 for g in root.iter(SVG + "g") if g.get("class") == "module"]
        self.assertEqual(marks, [(m["name"], m["kind"], m["begin"], m["end"],
                                  "%s (%s)" % (m["name"], m["kind"]))
                                 for m in report["modules"]])

    def test_a_stop_without_a_key_is_stopped_with_its_message(self):
        cases = [
            (["--cmdline", "-mem=16M@0 -modaddr=-1"],
             "Bogus '-modaddr 0xffffffffffffffff' parameter"),
            (["--nodes", "17", IMAGE],
             "pkg/kernstart/server/src/startup.cc:%d: void startup(const char*): Assertion "
             "`num_nodes <= MAX_NODES' failed."),
        ]
        with open(os.path.join(os.environ.get("KS_SOURCE_DIR", ""), "server/src/startup.cc")) as f:
            line = next(n for n, l in enumerate(f, 1) if "kassert(num_nodes <= MAX_NODES)" in l)
        for args, message in cases:
            if "%d" in message:
                message = message % line
            with self.subTest(args=args):
                rc, text, err, report = self.run_sim(args, b"")
                self.assertEqual(rc, 4, err)
                self.assertTrue(err.endswith("kernstart-sim: the loader stopped: %s\n" % message),
                                err)
                self.assertEqual((report["outcome"], report["stop_message"],
                                  report["exit_status"]), ("stopped", message, 1))
                caption = next(t for t in ET.parse(self.svg).getroot().iter(SVG + "text")
                               if t.get("class") == "caption")
                self.assertEqual(caption.text, "The loader stopped (%s) and waits for a key; the "
                                               "lists as they were then." % message)
        # A key wait that is no stop still hangs.
        rc, text, err, report = self.run_sim(["--cmdline", "-wait"], b"")
        self.assertEqual((rc, report["outcome"], report["stop_message"]), (4, "hung", None))

    def test_rpi5_takes_the_plain_image_where_its_firmware_puts_it(self):
        tree = dt_fixture("pi5")
        rc, text, err, report = self.run_sim(
            ["--board", "rpi5", "--dtb", tree, "--cmdline", "-modaddr=-1",
             need(PLAIN, "the plain sample image (run make)")], b"")
        self.assertEqual((rc, report["outcome"]), (4, "stopped"), text + err)
        own = next(r for r in report["regions"] if r["name"] == "kernstart")
        self.assertEqual(own["begin"], 0x80000)
        title = next(t for t in ET.parse(self.svg).getroot().iter(SVG + "text")
                     if t.get("class") == "title")
        self.assertEqual(title.text, "Physical memory of board rpi5, image boot.bin: "
                                     "RAM list and regions list")

        rc, out, err = sim(["--board", "rpi5", "--dtb", tree, IMAGE], b"k")
        self.assertEqual((rc, out), (2, b""))
        self.assertEqual(err, "kernstart-sim: %s: a UEFI image (PE32+): this board's firmware "
                              "starts only the plain-start image (a boot image built from "
                              "kernstart.bin)\n" % IMAGE)


if __name__ == "__main__":
    unittest.main()
