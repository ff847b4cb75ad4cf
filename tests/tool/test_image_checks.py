"""kernstart-image build refuses what the loader can only stop on at boot,
naming the manifest line, with exit status 1 and no output; --unchecked
builds it all the same; unknown attribute keys draw a warning."""

import json
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import image_fixtures as fx  # noqa: E402
import ksboot  # noqa: E402

TOOL = os.path.join(ksboot.BIN, "kernstart-image")
NOT_WRITTEN = ("not written (--unchecked builds such an image all the same, for tests of the "
               "loader's stops)")


def with_byte(data, pos, value):
    b = bytearray(data)
    b[pos] = value
    return bytes(b)


def big_endian(data):
    """The header of the same program linked big-endian (aarch64_be): data
    encoding 2 and e_machine 183 in big-endian order, which read
    little-endian is 46848."""
    b = bytearray(data)
    b[5] = 2
    b[0x12:0x14] = (183).to_bytes(2, "big")
    return bytes(b)


def raw_loader():
    b = bytearray(0x1000)
    b[0:4] = b"\x00\x00\x00\x14"
    b[0x810:0x830] = fx.INFO_MAGIC
    return bytes(b)


class Checks(fx.Folder, unittest.TestCase):
    def setUp(self):
        self.make_folder()
        files = {
            "kernstart.efi": fx.fake_loader(), "kernstart.bin": raw_loader(),
            "kernel.elf": fx.elf_program(),
            "pager.elf": fx.elf_program(paddr=0x300000, kip=False),
            "root.elf": fx.elf_program(paddr=0x400000, kip=False),
            "pie.elf": fx.elf_program(paddr=0x200000, kip=False, dynamic=True),
            "text.txt": b"not a program\n",
            "elf32.elf": with_byte(fx.elf_program(), 4, 1),
            "bigend.elf": big_endian(fx.elf_program()),
            "x86.elf": with_byte(fx.elf_program(), 0x12, 62),
            "object.o": fx.elf_program(etype=1),
            "phdrs.elf": fx.elf_program(phoff=0x7fff0000),
            # e_phentsize (offset 54) one more than the ELF64 program header's 56.
            "phentsize.elf": with_byte(fx.elf_program(), 54, 57),
            "segment.elf": fx.elf_program(extra=[(fx.PT_LOAD, 0x100000, 0x10, 0x500000, 0x10)]),
            "nokip.elf": fx.elf_program(kip=False),
            "fallback.elf": fx.elf_program(kip=False, kip_at=0x1000, size=0x3000),
            "unaligned.elf": fx.elf_program(kip=False, magic_at=0x10),
        }
        for name, data in files.items():
            self.write(name, data)

    def build(self, lines, *extra, loader="kernstart.efi", out="boot.efi"):
        self.write_manifest(lines)
        return subprocess.run([TOOL, "build", "--board", "rpi3,rpi4", "--loader", self.path(loader), "--manifest",
                               self.path("boot.manifest"), "-o", self.path(out), *extra],
                              capture_output=True, text=True,
                              env=dict(os.environ, SOURCE_DATE_EPOCH="0"))

    def write_manifest(self, lines):
        with open(self.path("boot.manifest"), "w") as f:
            f.write("".join(l + "\n" for l in lines))

    def assert_refused(self, lines, messages, **kw):
        self.write_manifest(lines)
        before = sorted(os.listdir(self.dir))
        p = self.build(lines, **kw)
        m = self.path("boot.manifest")
        want = "".join(f"kernstart-image: {msg.format(m=m, d=self.dir)}\n" for msg in messages)
        out = self.path(kw.get("out", "boot.efi"))
        self.assertEqual(p.stderr, want + f"kernstart-image: {out} {NOT_WRITTEN}\n")
        self.assertEqual((p.returncode, p.stdout), (1, ""))
        self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_refusals(self):
        programs = ["kernel kernel.elf", "pager0 pager.elf", "roottask root.elf"]
        elf_kind = "; the loader takes the {} as a 64-bit little-endian AArch64 ELF executable"
        cases = [
            ("no kernel", ["kernel kernel.elf nodes=1", "pager0 pager.elf"],
             ["{m}: no kernel for node 0 (a \"kernel\" line without \"nodes\", or whose \"nodes\" "
              "include 0); the boot would stop with \"No kernel module available\""]),
            ("no kernel at all", ["module text.txt"],
             ["{m}: no kernel for node 0 (a \"kernel\" line without \"nodes\", or whose \"nodes\" "
              "include 0); the boot would stop with \"No kernel module available\""]),
            ("two kernels", programs + ["kernel kernel.elf nodes=0-3"],
             ["{m}:4: a second kernel for node 0 (the first is {m}:1)"]),
            ("two root pagers", programs + ["pager0 pager.elf nodes=2:5-6"],
             ["{m}:4: a second pager0 for node 2 (the first is {m}:2)"]),
            ("two root tasks", ["kernel kernel.elf", "roottask root.elf nodes=1-2",
                                "roottask root.elf nodes=0:2"],
             ["{m}:3: a second roottask for node 2 (the first is {m}:2)"]),
            ("text", ["kernel kernel.elf", "pager0 text.txt"],
             ["{m}:2: {d}/text.txt: not an ELF file" + elf_kind.format("pager0")]),
            ("32-bit", ["kernel elf32.elf"],
             ["{m}:1: {d}/elf32.elf: not a 64-bit little-endian AArch64 ELF file: a 32-bit "
              "little-endian file for AArch64 (class 1, data encoding 1, machine 183)"
              + elf_kind.format("kernel")]),
            ("big-endian", ["kernel kernel.elf", "roottask bigend.elf"],
             ["{m}:2: {d}/bigend.elf: not a 64-bit little-endian AArch64 ELF file: a 64-bit "
              "big-endian file for AArch64 (class 2, data encoding 2, machine 183)"
              + elf_kind.format("roottask")]),
            ("x86-64", ["kernel x86.elf"],
             ["{m}:1: {d}/x86.elf: not a 64-bit little-endian AArch64 ELF file: a 64-bit "
              "little-endian file for x86-64 (class 2, data encoding 1, machine 62)"
              + elf_kind.format("kernel")]),
            ("object file", ["kernel kernel.elf", "pager0 object.o"],
             ["{m}:2: {d}/object.o: not an ELF executable (file type 1; an object file or "
              "library must be linked first)" + elf_kind.format("pager0")]),
            ("headers outside", ["kernel phdrs.elf"],
             ["{m}:1: {d}/phdrs.elf: its program headers (2 at 0x7fff0000) lie outside the file "
              "(12288 bytes)" + elf_kind.format("kernel")]),
            ("program header size", ["kernel phentsize.elf"],
             ["{m}:1: {d}/phentsize.elf: its program header size 57 is not the ELF64 one (56)"
              + elf_kind.format("kernel")]),
            ("segment outside", ["kernel segment.elf"],
             ["{m}:1: {d}/segment.elf: its segment 2 (0x10 bytes at file offset 0x100000) lies "
              "outside the file (12288 bytes)" + elf_kind.format("kernel")]),
            ("no kernel info page", ["kernel nokip.elf"],
             ["{m}:1: {d}/nokip.elf: the kernel has no kernel info page segment (program "
              "header type 0x10), and the loader's fallback, the page's magic \"Q7\\xe6K\" at a "
              "4 KiB boundary of the kernel's loaded segments, finds none either (the boot "
              "would stop with \"could not find kernel info page, maybe your kernel is too "
              "old\")"]),
            ("magic off a page boundary", ["kernel unaligned.elf"],
             ["{m}:1: {d}/unaligned.elf: the kernel has no kernel info page segment (program "
              "header type 0x10), and the loader's fallback, the page's magic \"Q7\\xe6K\" at a "
              "4 KiB boundary of the kernel's loaded segments, finds none either (the boot "
              "would stop with \"could not find kernel info page, maybe your kernel is too "
              "old\")"]),
            ("overlap", ["kernel kernel.elf", "pager0 kernel.elf name=pager"],
             ["{m}:2: pager's link range 0x200000-0x201fff overlaps that of kernel.elf ({m}:1: "
              "0x200000-0x201fff), and the loader can move neither (only a position-independent "
              "program moves, the first laid out only with \"reloc\"); the boot would stop with "
              "\"region overlap\""]),
            ("reloc without a dynamic segment",
             ["kernel kernel.elf", "roottask kernel.elf name=root reloc=y"],
             ["{m}:2: root's link range 0x200000-0x201fff overlaps that of kernel.elf ({m}:1: "
              "0x200000-0x201fff), and the loader can move neither (only a position-independent "
              "program moves, the first laid out only with \"reloc\"); the boot would stop with "
              "\"region overlap\""]),
            ("several at once", ["kernel text.txt nodes=0", "module text.txt"] * 1,
             ["{m}:1: {d}/text.txt: not an ELF file" + elf_kind.format("kernel")]),
        ]
        for what, lines, messages in cases:
            with self.subTest(what):
                self.assert_refused(lines, messages)

    def test_module_limit(self):
        """128 entries in the module information record, and on one platform
        of each image the loader adds modules of its own: under UEFI up to
        four (console UART, memory map, TPM event log, boot seed), on the
        plain start two (console UART, and the Pi 5's device tree or the Pi
        3's boot seed)."""
        base = ["kernel kernel.elf", "pager0 pager.elf", "roottask root.elf"]
        for loader, limit, note in [
                ("kernstart.efi", 124, " as a UEFI application (the module information record "
                 "has 128 entries, and under UEFI the loader adds up to four: its console UART's "
                 "description \".console-uart\", the generic UEFI platform its memory map "
                 "\".uefi-memmap\", firmware with a TPM its event log \".tpm-event-log\", "
                 "firmware with a random number generator the boot seed \".boot-seed\")"),
                ("kernstart.bin", 126, " on the plain start (the module information record has "
                 "128 entries, and the loader adds its console UART's description "
                 "\".console-uart\", the Pi 5 its device tree \".fdt\", the Pi 3 its boot seed "
                 "\".boot-seed\")")]:
            with self.subTest(loader):
                lines = base + ["module text.txt"] * (limit - 3)
                p = self.build(lines, loader=loader)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                os.unlink(self.path("boot.efi"))
                self.assert_refused(lines + ["module text.txt"],
                                    ["{m}: %d modules; the loader takes at most %d%s: the boot "
                                     "would leave out the last of them with \"WARNING: no room "
                                     "for the internal module ...\"" % (limit + 1, limit, note)],
                                    loader=loader)

    def test_accepted(self):
        """What the loader copes with: the fallback search for the kernel info
        page, a position-independent program over another (it is moved), a
        first program that is moved by "reloc", programs of other nodes."""
        cases = [
            ["kernel fallback.elf", "pager0 pager.elf"],
            ["kernel kernel.elf", "pager0 pie.elf"],
            ["kernel kernel.elf nodes=1", "kernel kernel.elf nodes=0"],
            ["kernel kernel.elf", "roottask pie.elf nodes=0", "roottask root.elf nodes=1"],
            ["kernel kernel.elf", "pager0 pager.elf nodes=0", "pager0 pie.elf nodes=1:2-"],
        ]
        for lines in cases:
            with self.subTest(lines):
                p = self.build(lines)
                self.assertEqual((p.returncode, p.stderr), (0, ""))

    def test_output_is_an_input(self):
        os.mkdir(self.path("sub"))
        lines = ["kernel kernel.elf", "pager0 pager.elf"]
        cases = [
            ("boot.manifest", "the manifest ({m})"),
            ("kernstart.efi", "the loader ({d}/kernstart.efi)"),
            ("sub/../pager.elf", "the module of {m}:2 ({d}/pager.elf)"),
        ]
        self.write_manifest(lines)
        for out, what in cases:
            with self.subTest(out):
                before = {n: self.read(n) for n in ("boot.manifest", "kernstart.efi", "pager.elf")}
                p = self.build(lines, out=out)
                m = self.path("boot.manifest")
                self.assertEqual(p.stderr, "kernstart-image: %s: the output is an input, %s; "
                                 "writing it would replace what the build reads\n"
                                 % (self.path(out), what.format(m=m, d=self.dir)))
                self.assertEqual(p.returncode, 1)
                for n, data in before.items():
                    self.assertEqual(self.read(n), data)

    def test_output_through_a_link_to_an_input(self):
        os.symlink(self.path("kernel.elf"), self.path("link.efi"))
        p = self.build(["kernel kernel.elf"], out="link.efi")
        self.assertEqual(p.returncode, 1)
        self.assertIn("the output is an input, the module of", p.stderr)
        self.assertEqual(self.read("kernel.elf"), fx.elf_program())

    def test_unknown_attribute_key_warns(self):
        p = self.build(["kernel kernel.elf nodez=0 reloc=y", "pager0 pager.elf colour=red"])
        m = self.path("boot.manifest")
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr,
                         f"kernstart-image: warning: {m}:1: unknown attribute key 'nodez' (the "
                         "loader reads \"nodes\" and \"reloc\"); kept in the image\n"
                         f"kernstart-image: warning: {m}:2: unknown attribute key 'colour' (the "
                         "loader reads \"nodes\" and \"reloc\"); kept in the image\n")
        self.assertTrue(os.path.exists(self.path("boot.efi")))

    def test_reloc_values_that_read_as_no_warn(self):
        # The loader moves the program for any value that is not empty.
        moves = ("\" moves the program all the same: the loader moves it for any value that "
                 "is not empty; leave \"reloc\" out to load it at its link addresses\n")
        m = self.path("boot.manifest")
        for value in ("n", "no", "0", "false", "Off"):
            with self.subTest(value):
                p = self.build([f"kernel kernel.elf reloc={value}"])
                self.assertEqual((p.returncode, p.stderr), (0, f"kernstart-image: warning: {m}:1: "
                                                               f"\"reloc={value}" + moves))
        for value in ("y", "yes", "1", ""):
            with self.subTest(value):
                p = self.build([f"kernel kernel.elf reloc={value}"])
                self.assertEqual((p.returncode, p.stderr), (0, ""))

    def test_unknown_loader_options_warn(self):
        known = ("; its options are -noserial, -wait, -maxmem=, -mem=, -modaddr, -presetmem=, "
                 "-checkdigests\n")
        m = self.path("boot.manifest")
        cases = [
            ("kernstart -modadr=0x2000000", ["-modadr=0x2000000"]),
            ("kernstart -maxmem 64", ["-maxmem"]),
            ("kernstart -noserial -wait -maxmem=64 -mem=1G@0 -modaddr 0x2000000 -presetmem=0 "
             "-checkdigests -modaddr=0x3000000 64", []),
            # The loader reads its options in the first word too.
            ("-checkdigests -memory", ["-memory"]),
            ("kernstart -Wait --wait", ["-Wait", "--wait"]),
        ]
        for cmdline, unknown in cases:
            with self.subTest(cmdline):
                p = self.build([f"loader {cmdline}", "kernel kernel.elf"])
                want = "".join(
                    f"kernstart-image: warning: {m}:1: the loader command line's word \"{w}\" is "
                    "no option of the loader, which ignores it"
                    + (" (it reads \"-maxmem=VALUE\", with no blank)" if w == "-maxmem" else "")
                    + known for w in unknown)
                self.assertEqual((p.returncode, p.stderr), (0, want))

    def test_a_blank_in_a_file_name(self):
        # "\ " stands for a blank in the file name; a lone backslash stays.
        self.write("with blank.txt", b"blank\n")
        self.write("back\\slash.txt", b"slash\n")
        p = self.build(["kernel kernel.elf", "module with\\ blank.txt -- note",
                        "module back\\slash.txt name=bs"])
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        q = subprocess.run([TOOL, "inspect", "--json", self.path("boot.efi")], capture_output=True,
                           text=True, check=True)
        mods = json.loads(q.stdout)["modules"]
        self.assertEqual([(x["name"], x["command_line"]) for x in mods[1:]],
                         [("with blank.txt", "note"), ("bs", "bs")])

    def test_unchecked_builds_it(self):
        for lines in (["module text.txt"], ["kernel nokip.elf"], ["kernel text.txt"]):
            with self.subTest(lines):
                p = self.build(lines, "--unchecked")
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                with open(self.path("boot.efi"), "rb") as f:
                    img = f.read()
                header = struct.unpack_from("<Q", img, fx.INFO_RVA + 0x50)[0]
                self.assertEqual(img[header:header + 32], fx.HEADER_MAGIC)


if __name__ == "__main__":
    ksboot.need(TOOL, "the image tool (run make host)")
    unittest.main()
