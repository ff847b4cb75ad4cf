"""kernstart-image pcr and inspect --json predict the PCR the loader
measures into: images made here from the format's definition, their
events (the loader's command line, then per module its name, command line
and data; empty strings give none) digested and extended from a zero PCR
here, in every bank."""

import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import image_fixtures as fx  # noqa: E402
import ksboot  # noqa: E402
from measured_boot import extend  # noqa: E402

TOOL = os.path.join(ksboot.BIN, "kernstart-image")
BANKS = ("sha256", "sha1", "sha384", "sha512")


def tool(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


def extended(inputs, bank):
    value = bytes(hashlib.new(bank).digest_size)
    for d in inputs:
        value = extend(bank, value, d)
    return value.hex()


CASES = [
    # loader command line, modules (kind, name, cmdline, attrs, data), digested inputs, events
    (b"kernstart -x", [(1, b"k", b"k -x", None, b"KDATA"), (0, b"m", b"", None, b"M" * 5000)],
     [b"kernstart -x", b"k", b"k -x", b"KDATA", b"m", b"M" * 5000],
     ["kernstart loader command line (12 bytes)", "kernstart module 0 name: k (1 bytes)",
      "kernstart module 0 command line: k (4 bytes)", "kernstart module 0 data: k (5 bytes)",
      "kernstart module 1 name: m (1 bytes)", "kernstart module 1 data: m (5000 bytes)"]),
    (b"", [(1, b"", b"", None, b"\0")], [b"\0"], ["kernstart module 0 data:  (1 bytes)"]),
]


class Pcr(unittest.TestCase):
    def test_prediction_in_every_bank(self):
        with tempfile.TemporaryDirectory() as d:
            for i, (cmdline, modules, inputs, events) in enumerate(CASES):
                path = os.path.join(d, f"{i}.efi")
                with open(path, "wb") as f:
                    f.write(fx.hand_made_image(modules, loader_cmdline=cmdline))
                with self.subTest(case=i):
                    for bank in BANKS:
                        p = tool("pcr", "--bank", bank, path)
                        self.assertEqual((p.returncode, p.stdout, p.stderr),
                                         (0, extended(inputs, bank) + "\n", ""))
                    p = tool("pcr", "--events", path)
                    self.assertEqual(p.stdout, "\n".join(events + [extended(inputs, "sha256")])
                                     + "\n")
                    j = json.loads(tool("inspect", "--json", path).stdout)
                    self.assertEqual(j["measured_boot"], {
                        "pcr": 11, "event_type": "EV_IPL", "events": len(events),
                        "predicted": {b: extended(inputs, b) for b in BANKS}})

    def test_a_reference_of_0_names_nothing(self):
        # A record whose name and command line references are 0 has neither:
        # the loader measures the module's data alone.
        modules = [(1, b"k", b"k -x", None, b"KDATA"), (0, b"m", b"m -y", None, b"MDATA")]
        img = bytearray(fx.hand_made_image(modules))
        _, header = fx.expected_area(fx.AREA, [(b"q7i:PT", b"rpi")], b"kernstart", modules)
        struct.pack_into("<qq", img, header + 56 + 96 + 0x38, 0, 0)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "k.efi")
            with open(path, "wb") as f:
                f.write(img)
            p = tool("pcr", "--events", path)
            self.assertEqual((p.returncode, p.stderr), (0, ""))
            self.assertEqual(p.stdout.splitlines(), [
                "kernstart loader command line (9 bytes)", "kernstart module 0 name: k (1 bytes)",
                "kernstart module 0 command line: k (4 bytes)",
                "kernstart module 0 data: k (5 bytes)", "kernstart module 1 data:  (5 bytes)",
                extended([b"kernstart", b"k", b"k -x", b"KDATA", b"MDATA"], "sha256")])

    def test_a_changed_byte_changes_it(self):
        with tempfile.TemporaryDirectory() as d:
            values = []
            for data in (b"KDATA", b"KDATB"):
                path = os.path.join(d, "k.efi")
                with open(path, "wb") as f:
                    f.write(fx.hand_made_image([(1, b"k", b"k", None, data)]))
                values.append(tool("pcr", path).stdout)
            self.assertNotEqual(values[0], values[1])

    def test_refusals(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "k.efi")
            with open(path, "wb") as f:
                f.write(fx.hand_made_image([(1, b"k", b"k", None, b"K")]))
            p = tool("pcr", "--bank", "md5", path)
            self.assertEqual((p.returncode, p.stdout, p.stderr), (1, "", (
                "kernstart-image: unknown PCR bank 'md5' (want sha256, sha1, sha384 or sha512)\n")))
        plain = os.path.join(ksboot.BUILD, "sample/boot.bin")
        p = tool("pcr", ksboot.need(plain, "the plain sample image (run make)"))
        self.assertEqual((p.returncode, p.stderr), (1, (
            f"kernstart-image: {plain}: a plain-start image: the plain start measures nothing\n")))
        self.assertIsNone(json.loads(tool("inspect", "--json", plain).stdout)["measured_boot"])


if __name__ == "__main__":
    unittest.main()
