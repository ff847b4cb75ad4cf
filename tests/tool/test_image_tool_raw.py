"""kernstart-image with a raw loader (the plain kernstart.bin): the module
area goes behind the file, Image_info gets image positions counted from the
file's first byte, and --loader-elf takes the own end less ImageBase."""

import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import image_fixtures as fx  # noqa: E402
import ksboot  # noqa: E402

TOOL = os.path.join(ksboot.BIN, "kernstart-image")
LOAD = 0x80000
INFO = 0x810
SIZE = 0x1A38  # not a multiple of 4 KiB


def raw_loader():
    b = bytearray(SIZE)
    b[0:4] = b"\x00\x00\x00\x14"  # b . (a branch, no MZ header)
    b[INFO:INFO + 32] = fx.INFO_MAGIC
    b[SIZE - 8:SIZE] = b"lastdata"
    return bytes(b)


class RawLoader(fx.Folder, unittest.TestCase):
    def setUp(self):
        self.make_folder()
        self.write("kernstart.bin", raw_loader())
        self.write("mod.txt", b"module data\n")

    def build(self, *extra):
        out = self.path("boot.bin")
        # The kernel is a byte pattern: --unchecked.
        r = subprocess.run([TOOL, "build", "--unchecked", "--loader", self.path("kernstart.bin"),
                            *extra,
                            "--module", f"kernel {self.path('mod.txt')} -- kernel -x",
                            "-o", out], capture_output=True,
                           env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        with open(out, "rb") as f:
            return f.read()

    def test_module_area_behind_the_file(self):
        for extra, own_end in [
                ((), SIZE),
                (("--loader-elf", "elf"), SIZE - 0x38),
        ]:
            with self.subTest(extra=extra):
                with open(self.path("elf"), "wb") as f:
                    f.write(fx.loader_elf(raw_loader(), [("ImageBase", LOAD),
                                                         ("_kernstart_end", LOAD + SIZE - 0x38)],
                                          base=LOAD))
                args = tuple(self.path(a) if a == "elf" else a for a in extra)
                img = self.build(*args)
                loader = raw_loader()
                self.assertEqual(img[:INFO + 0x20], loader[:INFO + 0x20])
                self.assertEqual(img[INFO + 0x60:SIZE], loader[INFO + 0x60:])
                filled, _, base, end, area, addr48, header, attrs = struct.unpack_from(
                    "<IQQQQQQQ", img, INFO + 0x24)
                # The end of the module area, which no header records for the plain start.
                self.assertEqual((filled, base, end, area, addr48),
                                 (1, 0, own_end, 0x2000, 0x300C))
                self.assertEqual(attrs, 0x2000)
                self.assertEqual(img[0x2000:0x2004], b"ATTR")
                self.assertEqual(img[header:header + 32], fx.HEADER_MAGIC)
                # The module's data at the next 4 KiB boundary, the file padded to 8 bytes.
                self.assertEqual(img[0x3000:0x300C], b"module data\n")
                self.assertEqual(len(img), 0x3010)
                self.assertEqual(img[SIZE:0x2000], bytes(0x2000 - SIZE))

    def test_inspect_reads_it_back(self):
        self.build()
        r = subprocess.run([TOOL, "inspect", self.path("boot.bin")], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        text = r.stdout.decode()
        self.assertIn("  0x38 own end        0x1a38\n", text)
        self.assertIn("  0x40 module area    0x2000\n", text)
        self.assertIn("kernel -x", text)


if __name__ == "__main__":
    unittest.main()
