"""kernstart-sim with boot images made by kernstart-image from the board
image and the sample programs: the whole start-up from the module area to
the kernel entry, the image's own command line, and the image checks."""

import os
import re
import subprocess
import tempfile
import unittest

from boot_image import TOOL, inspect
from ksboot import BUILD, SOURCE, build_line, need, sim

LOADER = os.path.join(BUILD, "kernstart.efi")
SAMPLE = os.path.join(BUILD, "sample")
BASE = 0x3A000000  # where the simulator loads an image


def make_image(tmp, lines, unchecked=False):
    """A boot image from manifest lines whose files come from the sample build;
    unchecked for an image the loader is meant to stop on."""
    need(TOOL, "the image tool (run make)")
    need(LOADER, "the board image (run make)")
    for name in ("kernel.elf", "pager.elf", "roottask.elf"):
        dst = os.path.join(tmp, name)
        if not os.path.exists(dst):
            os.symlink(need(os.path.join(SAMPLE, name), "the sample programs (run make)"), dst)
    with open(os.path.join(tmp, "data.txt"), "w") as f:
        f.write("some data\n")
    manifest = os.path.join(tmp, "boot.manifest")
    with open(manifest, "w") as f:
        f.write("\n".join(lines) + "\n")
    out = os.path.join(tmp, "boot.efi")
    subprocess.run([TOOL, "build", "--board", "rpi3,rpi4", "--loader", LOADER, "--manifest", manifest, "-o", out]
                   + (["--unchecked"] if unchecked else []), check=True, capture_output=True)
    return out


PROGRAMS = ["kernel kernel.elf -- kernel -nokdx",
            "pager0 pager.elf -- pager0",
            "roottask roottask.elf reloc=y -- roottask rom/data"]


class BootImage(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_modules_are_packed_and_the_kernel_entered(self):
        image = make_image(self.tmp.name, ["loader kernstart"] + PROGRAMS
                           + ["module data.txt name=data -- rom/data"])
        info = inspect(image)
        rc, out, err = sim(["--cmdline", "kernstart -mem=960M@0", image])
        text = build_line(out.decode()).replace("\r\n", "\n")
        self.assertEqual(rc, 0, text + err)
        # Each module moves from its place in the loaded image to the packed
        # block above the module address, in address order.
        lines = [l for l in text.split("\n") if "oving" in l]
        want = ["  Moving up to 4 modules behind 1100000"]
        target = 0x1100000
        for m in sorted(info["modules"], key=lambda m: m["offset"]):
            src = BASE + m["offset"]
            want.append("  moving module %02d { %x-%x } -> { %x-%x } [%d]" % (
                m["index"], src, src + m["size"] - 1, target, target + m["size"] - 1, m["size"]))
            target += (m["size"] + 0xFFF) & ~0xFFF
        self.assertEqual(lines, want, text)
        self.assertIn("  Starting kernel kernel at 00200000\n", text)
        # The module information stays reserved in place as a Boot region.
        header = BASE + info["image_info"]["module_header"]
        self.assertRegex(text, r"\n    \[ *%x, *[0-9a-f]+\] \{ *[0-9a-f]+\} Boot   modinfo\n" % header)

    def test_the_image_command_line_is_the_default(self):
        image = make_image(self.tmp.name, ["loader kernstart -mem=960M@0 -modaddr 0x2000001"]
                           + PROGRAMS)
        rc, out, err = sim([image])
        text = out.decode().replace("\r\n", "\n")
        self.assertEqual(rc, 0, text + err)
        self.assertIn("  RAM: 0000000000000000 - 000000003bffffff: 983040kB\n", text)
        self.assertIn("  Moving up to 3 modules behind 2001000\n", text)
        # --cmdline replaces it.
        rc, out, err = sim(["--cmdline", "kernstart -mem=960M@0", image])
        self.assertEqual(rc, 0, err)
        self.assertIn(b"  Moving up to 3 modules behind 1100000\r\n", out)

    def test_image_without_kernel(self):
        image = make_image(self.tmp.name, ["loader kernstart -mem=64M@0x40000000", PROGRAMS[1]],
                           unchecked=True)
        rc, out, err = sim([image], b"k")
        self.assertEqual(rc, 3, err)
        self.assertTrue(out.decode().endswith(
            "  Total RAM: 64MB\r\nNo kernel module available\r\n"
            "\r\n\x1b[1mKey press reboots...\x1b[m\r\nRebooting.\r\n\r\n"), out)

    def test_more_than_128_records_fail_the_assertion(self):
        image = make_image(self.tmp.name, ["loader kernstart -mem=960M@0"] + PROGRAMS
                           + ["module data.txt name=d%d -- d" % i for i in range(126)],
                           unchecked=True)
        rc, out, err = sim([image], b"k")
        text = out.decode().replace("\r\n", "\n")
        self.assertEqual(rc, 3, err)
        with open(os.path.join(SOURCE, "server/src/startup.cc")) as f:
            line = next(n for n, l in enumerate(f, 1) if "kassert(mbi->mods_count <= 128)" in l)
        self.assertIn("  Moving up to 129 modules behind 1100000\n", text)
        self.assertIn("\npkg/kernstart/server/src/startup.cc:%d: void startup(const char*): "
                      "Assertion `mbi->mods_count <= 128' failed.\nAssertion\n" % line, text)

    def test_loader_without_modules_was_not_post_processed(self):
        rc, out, err = sim([need(LOADER, "the board image (run make)")], b"k")
        self.assertEqual(rc, 3, err)
        self.assertEqual(out, b"kernstart ELF file post-processing did not run\r\n"
                              b"\r\n\x1b[1mKey press reboots...\x1b[m\r\nRebooting.\r\n\r\n")

    def test_files_that_are_no_boot_image(self):
        path = os.path.join(self.tmp.name, "plain.bin")
        with open(path, "wb") as f:
            f.write(b"MZ" + bytes(200))
        rc, out, err = sim([path])
        self.assertEqual(rc, 2)
        self.assertEqual(out, b"")
        self.assertIn("no Image_info block", err)
        rc, out, err = sim([os.path.join(self.tmp.name, "missing.efi")])
        self.assertEqual(rc, 2)
        self.assertIn("cannot open", err)


if __name__ == "__main__":
    unittest.main()
