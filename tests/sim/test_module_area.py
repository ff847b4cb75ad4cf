"""kernstart-sim with boot images whose module area is unusual or damaged:
modules of one byte, attribute blocks in the way of the packing, offsets
and lengths that leave the module area, module data off a page boundary.
Images come from kernstart-image and are patched where the tool would
refuse; every run is checked by what the loader printed and what the
simulator's hand-over report and memory image show."""

import os
import struct
import tempfile
import unittest

from ksboot import sim
from test_boot_image import BASE, PROGRAMS, inspect, make_image
from test_handover import Core

RAM = "kernstart -mem=960M@0"


def run(image, cmdline, tmp, keys=b"k"):
    """Boots image; returns (status, console text with LF line ends,
    hand-over report, path of the memory image)."""
    import json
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
        # Packed last (it lies highest in the image): its page stays apart.
        mods = [r for r in handover["regions"] if r["name"] == "Module"]
        self.assertTrue(mods, "no region holds the one-byte module:\n" + text)
        one = mods[-1]
        self.assertEqual(one["end"], one["begin"], mods)
        self.assertEqual((one["type"], one["sub_type"]), ("Root", 7))
        self.assertIn("    [%9x, %9x] {        1} Root   Module\n" % (one["begin"], one["begin"]),
                      text)
        # Presetting filled the rest of its page, not its byte.
        c = Core(core)
        try:
            self.assertEqual(c.read(one["begin"], 2), b"\x5c\xcc")
        finally:
            c.close()


if __name__ == "__main__":
    unittest.main()
