"""kernstart-sim --board rpi5 with "-mem=": the RAM comes from the command
line, but the device tree that the plain start hands over still goes to
the root task intact, and what the tree reserves for the firmware stays
reserved."""

import json
import os
import struct
import tempfile
import unittest

from ksboot import BUILD, DTB_DIR, need, sim
from test_handover import Core

PLAIN = os.path.join(BUILD, "sample/boot-semihost.bin")
PI5_TREE = os.path.join(DTB_DIR, "bcm2712-rpi-5-b.dtb")


def run(cmdline):
    with tempfile.TemporaryDirectory() as d:
        js, core = os.path.join(d, "h.json"), os.path.join(d, "core")
        status, out, err = sim(["--board", "rpi5", "--dtb", need(PI5_TREE, "the Pi 5 tree"),
                                "--cmdline", cmdline, "--json", js, "--core", core,
                                need(PLAIN, "the sample images (run make)")])
        with open(js) as f:
            handover = json.load(f)
        memory = Core(core)
    return status, out.decode(), err, handover, memory


class Rpi5MemOption(unittest.TestCase):
    def test_tree_and_its_reservations_stay_under_mem(self):
        with open(PI5_TREE, "rb") as f:
            tree = f.read()
        size = struct.unpack(">I", tree[4:8])[0]
        for cmdline in ("-presetmem=0xAA", "-mem=640M@0 -presetmem=0xAA"):
            with self.subTest(cmdline):
                status, out, err, h, memory = run(cmdline)
                self.assertEqual(status, 0, out + err)
                regions = [(r["begin"], r["end"], r["name"]) for r in h["regions"]]
                # The board's firmware (atf@0 in the tree) and the tree itself.
                self.assertIn((0x0, 0x7FFFF, "atf@0"), regions)
                self.assertIn((0x8000000, 0x8000000 + size - 1, "dtb"), regions)
                taken = [(b, e) for b, e, n in regions if n != "atf@0"]
                self.assertTrue(all(b > 0x7FFFF for b, e in taken), regions)
                # The ".fdt" module, the record's last entry, holds the tree.
                mbi = h["mbi"]
                count = struct.unpack("<I", memory.read(mbi + 0x18, 4))[0]
                last = mbi + 0x30 + 32 * (count - 1)
                _, start, end, cmd = struct.unpack("<QQQQ", memory.read(last, 32))
                self.assertEqual(memory.read(cmd, 5), b".fdt\0")
                self.assertEqual((start, end), (0x8000000, 0x8000000 + size))
                self.assertEqual(memory.read(start, size), tree[:size])


if __name__ == "__main__":
    unittest.main()
