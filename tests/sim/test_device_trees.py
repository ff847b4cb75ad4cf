"""kernstart-sim --board rpi5 --dtb with device trees as firmware and
other tools really write them: placeholder memory, the header's
reservation block, nested buses, and damaged trees that must end in a
message. The sample boot image runs on each."""

import json
import os
import tempfile
import unittest

from ksboot import BANNER, BUILD, DTB_DIR, REBOOT, SOURCE, build_line, dt_fixture, need, sim

# The Pi 5's generator is not one the loader drives.
NO_SEED = "  No boot seed: no hardware RNG known on this board\r\n"
IMAGE = os.path.join(BUILD, "sample/boot.bin")  # the Pi 5 starts the plain-start image
# The damaged trees fuzzing found, kept with the fuzzer's regression inputs.
DAMAGED = os.path.join(SOURCE, "fuzz/regressions/dt")


def run(tree):
    """The sample image on the Pi 5 board with tree; (status, transcript, report)."""
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "h.json")
        rc, out, err = sim(["--board", "rpi5", "--dtb", tree, "--json", report,
                            need(IMAGE, "the sample image (run make)")], b"k")
        with open(report) as f:
            return rc, build_line(out.decode()), json.load(f), err


def regions(report, name):
    return [(r["begin"], r["end"], r["type"]) for r in report["regions"] if r["name"] == name]


class DeviceTrees(unittest.TestCase):
    def test_damaged_tree_ends_in_the_sanity_message(self):
        for name, why in (("read-past-end.dtb", "FDT_ERR_BADSTRUCTURE (-11)"),
                          ("hang-prop-length.dtb", "FDT_ERR_BADSTRUCTURE (-11)"),
                          ("old-version.dtb", "FDT_ERR_BADVERSION (-10)")):
            with self.subTest(tree=name):
                rc, out, report, err = run(os.path.join(DAMAGED, name))
                self.assertEqual(out, BANNER +
                                 f"DT: FDT sanity check failed: {why}\r\n" + NO_SEED +
                                 "This platform needs a device tree, please provide one.\r\n"
                                 + REBOOT, err)
                self.assertEqual(report["outcome"], "rebooted")

    def test_firmware_tree_boots_with_its_reservations(self):
        tree = dt_fixture("firmware")
        size = os.path.getsize(tree)
        rc, out, report, err = run(tree)
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(report["outcome"], "booted")
        # No RAM from the placeholders; the RAM below the inner bus through
        # the outer bus's ranges.
        self.assertIn(BANNER + NO_SEED +
                      "  RAM: 0000000000000000 - 000000000fffffff: 262144kB\r\n"
                      "  RAM: 0000000080001000 - 0000000080001fff: 4kB\r\n"
                      "  Total RAM: 256MB\r\n", out)
        # The reservation block where nothing else held it; the simulator
        # places the tree at 0x8000000, outside the block's last entry.
        self.assertEqual(regions(report, "memreserve"),
                         [(0x0, 0xfff, "Arch"), (0x3000, 0x3fff, "Arch"), (0x6000, 0x6fff, "Arch"),
                          (0x2000000, 0x201ffff, "Arch")])
        self.assertEqual(regions(report, "fw@4000"), [(0x4000, 0x5fff, "Arch")])
        self.assertEqual(regions(report, "dtb"), [(0x8000000, 0x8000000 + size - 1, "Root")])

    def test_pi_trees(self):
        # The Pi 3 trees describe their RAM and reserve the spin table page
        # in the reservation block; the Pi 4 trees carry only a placeholder
        # that their firmware fills in, so this board has no RAM from them.
        cases = [
            ("bcm2837-rpi-3-b.dtb", "  RAM: 0000000000000000 - 000000003fffffff: 1048576kB\r\n"
             "  Total RAM: 1024MB\r\n", "booted"),
            ("bcm2711-rpi-4-b.dtb", "  Total RAM: 0MB\r\n", "rebooted"),
        ]
        for name, ram, outcome in cases:
            with self.subTest(tree=name):
                rc, out, report, err = run(need(os.path.join(DTB_DIR, name), "the Pi device trees"))
                self.assertTrue(out.startswith(BANNER + NO_SEED + ram), out + err)
                self.assertNotIn("Assertion", out)
                self.assertEqual(report["outcome"], outcome, out)
                self.assertEqual(regions(report, "memreserve"), [(0x0, 0xfff, "Arch")])


if __name__ == "__main__":
    unittest.main()
