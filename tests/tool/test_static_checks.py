"""kernstart-image build refuses, and verify reports, what the loader or the
firmware would stop on or mis-boot, found without running the loader: the
kernel's hand-over (kernel info page, kernel options page), the programs'
segments and entry points, the PE header the firmware reads, the module
area, attribute blocks behind the module data, the module count; and build
refuses a --loader-elf that is not the loader's own. Every damaged input is
made here from the formats' definitions: ELF program headers, the kernel
info page's fields, the PE header's offsets, the module records."""

import os
import re
import resource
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
PROGRAMS = ["kernel kernel.elf", "pager0 pager.elf", "roottask root.elf"]
KIP = 0x200000  # where the fixture kernel's segment and KIP lie
MANY_MILES = 0x7F0000000000  # an address no board has RAM at

# The messages of the kernel's hand-over, by what they are about.
VERSION = ("the kernel's KIP at 0x200000 has the version word {:#010x} (KIP+0x8), not that of a "
           "Tovaro kernel (0x87004444, bits 16-23 aside): the boot would stop with \"cannot load "
           "kernels other than Tovaro\"")
NO_OPTIONS = ("the kernel's options page at 0x201000 (behind the KIP: the kernel has no kernel "
              "options segment, program header type 0x11) lacks the magic \"CK7Q\" (0x00000000 "
              "there): the boot would stop with \"Could not find kernel options page\"")
ARRAY = ("the kernel's KIP at 0x200000 has its memory descriptor array (KIP+0xa8: {} slots at "
         "KIP+{:#x})")
ARRAY_INSIDE = (ARRAY + " inside the KIP's own 760 bytes: the boot would stop with the assertion "
                "\"(unsigned long)md - (unsigned long)q7i >= sizeof(*q7i)\"")
ARRAY_OUTSIDE = (ARRAY + ", {:#x}-{:#x}, reaching outside the KIP's segment 0x200000-0x200fff: "
                 "the loader would write the memory descriptors over whatever lies there "
                 "(another program's code, say) and boot on with it damaged, or fault where "
                 "there is no RAM")
KIP_SEGMENT = "the kernel's kernel info page segment (program header 1, type 0x10)"
OPTIONS_SEGMENT = "the kernel's kernel options segment (program header 2, type 0x11)"


def kernel(**kw):
    return fx.elf_program(**kw)


def options_segment(paddr=0x201000):
    """A kernel options segment over the fixture kernel's page behind its KIP."""
    return (fx.PT_KERNEL_OPTIONS, 0x2000, 0x180, paddr, 0x180)


def raw_loader():
    b = bytearray(0x1000)
    b[0:4] = b"\x00\x00\x00\x14"  # b . (a branch, no MZ header)
    b[0x810:0x830] = fx.INFO_MAGIC
    return bytes(b)


def with_le(data, pos, fmt, value):
    b = bytearray(data)
    struct.pack_into(fmt, b, pos, value)
    return bytes(b)


def cpu_limit():
    """For a child that must not take long: 10 s of CPU at most."""
    resource.setrlimit(resource.RLIMIT_CPU, (10, 10))


def run_tool(*args):
    """The tool; build and verify check on the Pi 3 (the fixture programs
    are linked for a Pi's RAM), and verify's stdout keeps its own lines
    only: the loader's runs on the boards have tests of their own."""
    if args[0] in ("build", "verify"):
        args = (args[0], "--board", "rpi3") + args[1:]
    p = subprocess.run([TOOL, *args], capture_output=True, text=True,
                       env=dict(os.environ, SOURCE_DATE_EPOCH="0"))
    if args[0] == "verify":
        p.stdout = fx.checks_only(p.stdout, args[-1]).replace(
            ": all checks hold, and it boots on every board checked\n", ": all checks hold\n")
    return p


class Checks(fx.Folder, unittest.TestCase):
    def setUp(self):
        self.make_folder()
        self.write("kernstart.efi", fx.fake_loader())
        self.write("kernstart.bin", raw_loader())
        self.write("kernel.elf", kernel())
        self.write("pager.elf", fx.elf_program(paddr=0x400000, kip=False))
        self.write("root.elf", fx.elf_program(paddr=0x600000, kip=False))
        self.write("text.txt", b"not a program\n")

    def build(self, lines, *extra, loader="kernstart.efi"):
        with open(self.path("boot.manifest"), "w") as f:
            f.write("".join(line + "\n" for line in lines))
        if os.path.exists(self.path("boot.efi")):
            os.unlink(self.path("boot.efi"))
        return run_tool("build", "--loader", self.path(loader), "--manifest",
                             self.path("boot.manifest"), "-o", self.path("boot.efi"), *extra)

    def assert_refused(self, p, messages):
        self.assertEqual(p.stderr, "".join(f"kernstart-image: {m}\n" for m in messages)
                         + f"kernstart-image: {self.path('boot.efi')} {NOT_WRITTEN}\n")
        self.assertEqual(p.returncode, 1)
        self.assertFalse(os.path.exists(self.path("boot.efi")))

    def assert_verify(self, path, lines):
        p = run_tool("verify", path)
        want = "".join(f"{path}: {l}\n" for l in lines) or f"{path}: all checks hold\n"
        self.assertEqual((p.stdout, p.stderr), (want, ""))
        self.assertEqual(p.returncode, 1 if lines else 0)

    def assert_build_and_verify(self, lines, found, loader="kernstart.efi"):
        """build refuses lines with the messages found (manifest line, file,
        message); built all the same, verify reports them."""
        m = self.path("boot.manifest")
        self.assert_refused(self.build(lines, loader=loader),
                            [f"{m}:{n}: {self.path(name)}: {msg}" for n, name, msg in found])
        p = self.build(lines, "--unchecked", loader=loader)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assert_verify(self.path("boot.efi"),
                           [f'module {n - 1}: "{name}": {msg}' for n, name, msg in found])

    def test_kernel_hand_over(self):
        cases = [
            ("unknown KIP version", kernel(kip_fields={"version": 0x87004445}),
             [VERSION.format(0x87004445)]),
            ("no kernel options page", kernel(options=b""), [NO_OPTIONS]),
            ("options version 3", kernel(options=fx.options_record(version=3)),
             ["the kernel's options page at 0x201000 (behind the KIP: the kernel has no kernel "
              "options segment, program header type 0x11) has version 3; the loader takes "
              "version 4 only: the boot would stop with \"Cannot boot kernel with incompatible "
              "options version: 3, need 4\""]),
            ("no descriptor slots", kernel(kip_fields={"slots": 0}),
             [ARRAY.format(0, 0x300) + ", no room for a descriptor: the boot would stop with "
              "\"Too many memory descriptors: ... needed, but the kernel has 0 slots\""]),
            ("KIP segment without memory",
             kernel(kip=False, extra=[(fx.PT_KIP, 0x1000, 0, KIP, 0)]),
             [KIP_SEGMENT + " has 0x0 bytes (p_memsz), fewer than the 760 of a KIP: the boot "
              "would stop with \"No KIP found!\""]),
            ("KIP stripped from its segment",
             kernel(kip=False, extra=[(fx.PT_KIP, 0x1000, 0x1000, KIP, 0x1000)]),
             [VERSION.format(0), ARRAY_INSIDE.format(0, 0), NO_OPTIONS]),
            ("descriptor array 2 MiB away", kernel(kip_fields={"desc_offset": 0x200000}),
             [ARRAY_OUTSIDE.format(48, 0x200000, 0x400000, 0x4002FF)]),
            ("descriptor array 4 GiB away", kernel(kip_fields={"desc_offset": 0xFFFFFFF0}),
             [ARRAY_OUTSIDE.format(48, 0xFFFFFFF0, 0x1001FFFF0, 0x1002002EF)]),
            ("descriptor array one slot too far", kernel(kip_fields={"desc_offset": 0xD10,
                                                                    "slots": 48}),
             [ARRAY_OUTSIDE.format(48, 0xD10, 0x200D10, 0x20100F)]),
            ("descriptor array in the KIP", kernel(kip_fields={"desc_offset": 0x100}),
             [ARRAY_INSIDE.format(48, 0x100)]),
            ("KIP segment outside RAM",
             kernel(kip=False, kip_at=0, extra=[(fx.PT_KIP, 0x1000, 0x1000, MANY_MILES, 0x1000)]),
             [KIP_SEGMENT + " 0x7f0000000000-0x7f0000000fff lies outside the kernel's loadable "
              "segments: the loader would look for the KIP there and write the memory "
              "descriptors there, into memory that the kernel image does not load (a fault "
              "where there is no RAM)"]),
            ("no KIP of node 0", kernel(kip_fields={"node": 1}),
             [KIP_SEGMENT + " holds no KIP of node 0 (byte 0x19 of each of its pages): the boot "
              "would stop with \"No KIP found!\""]),
            ("KIP found by its magic runs past its segment",
             kernel(kip=False, magic_at=0x1000, size=0x1100),
             ["the kernel's KIP at 0x201000 (found by its magic) runs past the end of its segment "
              "0x200000-0x2010ff: the loader would read and fill its last bytes in memory that "
              "the kernel image does not load"]),
            ("options segment without node 0",
             kernel(options=fx.options_record(node=1) + fx.options_record(node=2),
                    extra=[options_segment()]),
             [OPTIONS_SEGMENT + " holds no record of node 0 (the 32-bit field at +188 of each of "
              "its 192-byte records): the boot would stop with \"Cannot find node in kernel "
              "options page\""]),
            ("options segment outside RAM", kernel(extra=[options_segment(MANY_MILES)]),
             [OPTIONS_SEGMENT + " 0x7f0000000000-0x7f000000017f lies outside the kernel's "
              "loadable segments: the loader would read and fill the options page in memory "
              "that the kernel image does not load"]),
            ("options page behind the segment", kernel(size=0x1000),
             ["the kernel has no kernel options segment (program header type 0x11), and the page "
              "the loader takes instead, at 0x201000 behind the KIP, lies outside its loadable "
              "segments: the loader would read the options page from, and write it to, memory "
              "that the kernel image does not load"]),
        ]
        for what, data, messages in cases:
            with self.subTest(what):
                self.write("kernel.elf", data)
                self.assert_build_and_verify(PROGRAMS, [(1, "kernel.elf", m) for m in messages])

    def test_segments_and_entry_points(self):
        cases = [
            ("overlapping segments", "kernel.elf",
             kernel(extra=[(fx.PT_LOAD, 0x1000, 0x1000, 0x201000, 0x1000)]),
             [(1, "its segment 2 (0x201000-0x201fff) overlaps its segment 0 (0x200000-0x201fff): "
               "the loader reserves each loadable segment, and the boot would stop with \"region "
               "overlap\"")]),
            ("segment wrapping past 2^64", "kernel.elf",
             kernel(extra=[(fx.PT_LOAD, 0x1000, 0x10, 0xFFFFFFFFFFFFF000, 0x2000)]),
             [(1, "its segment 2 (p_paddr 0xfffffffffffff000, p_memsz 0x2000) wraps past the end "
               "of the 64-bit address space: the boot would stop with \"ELF file ...: segment "
               "... runs past the end of the address space\"")]),
            ("more file bytes than memory", "kernel.elf",
             kernel(extra=[(fx.PT_LOAD, 0x1000, 0x20, 0x280000, 0x10)]),
             [(1, "its segment 2 has more file bytes (p_filesz 0x20) than memory (p_memsz 0x10): "
               "the boot would stop with \"segment file size 20 exceeds its memory size 10\"")]),
            ("kernel entry outside", "kernel.elf", kernel(entry=0x12345678),
             [(1, "its entry point 0x12345678 (e_entry) lies in none of its loadable segments: "
               "the loader would enter the kernel there, where none of its code is loaded")]),
            ("root pager entry outside", "pager.elf",
             fx.elf_program(paddr=0x400000, kip=False, entry=0x402000),
             [(2, "its entry point 0x402000 (e_entry) lies in none of its loadable segments: the "
               "kernel would start the root pager there, where none of its code is loaded")]),
            ("root task entry outside", "root.elf",
             fx.elf_program(paddr=0x600000, kip=False, entry=0x5FFFFF),
             [(3, "its entry point 0x5fffff (e_entry) lies in none of its loadable segments: the "
               "kernel would start the root task there, where none of its code is loaded")]),
        ]
        for what, name, data, found in cases:
            with self.subTest(what):
                self.write(name, data)
                self.assert_build_and_verify(PROGRAMS, [(n, name, m) for n, m in found])
                self.write(name, {"kernel.elf": kernel(),
                                  "pager.elf": fx.elf_program(paddr=0x400000, kip=False),
                                  "root.elf": fx.elf_program(paddr=0x600000, kip=False)}[name])

    def test_cost_follows_the_bytes_present(self):
        """Segments of 2^52 bytes are checked by the bytes the file holds, not
        by their size: the KIP, found behind three pages of node 1 through a
        segment of 2^52 bytes and by its magic, and the options record
        behind twenty of node 1."""
        huge = 1 << 52
        kips = b"".join(fx.kip_page(node=1) for _ in range(3)) + fx.kip_page()
        records = b"".join(fx.options_record(node=1) for _ in range(20)) + fx.options_record()
        body = kips + records
        through_segment = kernel(kip=False, size=len(body), extra=[
            (fx.PT_KIP, 0x1000, 0, KIP, huge - 0x1000),
            (fx.PT_KERNEL_OPTIONS, 0x5000, 0, 0x204000, huge // 2)])
        by_magic = kernel(kip=False, size=len(body), extra=[
            (fx.PT_KERNEL_OPTIONS, 0x5000, 0, 0x204000, huge // 2)])
        for what, data in (("through its segment", through_segment), ("by its magic", by_magic)):
            with self.subTest(what):
                data = data[:0x1000] + body
                data = with_le(data, 64 + 0x28, "<Q", huge)  # the loadable segment's p_memsz
                self.write("kernel.elf", data)
                args = [TOOL, "build", "--board", "rpi3", "--module",
                        f"kernel {self.path('kernel.elf')}", "--loader",
                        self.path("kernstart.efi"), "-o", self.path("boot.efi")]
                p = subprocess.run(args, capture_output=True, text=True, preexec_fn=cpu_limit)
                # The checks pass; the loader itself, run on the board, stops
                # on a segment of 2^52 bytes.
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertTrue(p.stderr.startswith("kernstart-image: rpi3: the loader stops: "),
                                p.stderr)
                p = subprocess.run(args[:2] + ["--unchecked"] + args[2:], capture_output=True,
                                   text=True, preexec_fn=cpu_limit)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                p = subprocess.run([TOOL, "verify", "--board", "rpi3", self.path("boot.efi")],
                                   capture_output=True,
                                   text=True, preexec_fn=cpu_limit)
                self.assertIn(p.returncode, (0, 1), p.stderr)
                self.assertNotIn("KIP", p.stdout)
                self.assertNotIn("options", p.stdout)

    def test_accepted(self):
        """What the loader copes with: another kernel kind's bits 16-23, the
        KIP found by its magic, node 0's KIP and options record behind those
        of node 1, a descriptor array that fills its segment to the end; and
        a kernel for another node, never loaded, is not looked at."""
        node1_first = kernel(kip=False, size=0x3000, kip_at=0x1000,
                             extra=[(fx.PT_KIP, 0x1000, 0x2000, KIP, 0x2000)])
        node1_first = node1_first[:0x1000] + fx.kip_page(node=1) + node1_first[0x2000:]
        cases = [
            ("another kind's bits", kernel(kip_fields={"version": 0x87034444})),
            ("KIP by its magic", kernel(kip=False, kip_at=0x1000, size=0x3000)),
            ("node 1's KIP first", node1_first),
            ("node 1's options first",
             kernel(options=fx.options_record(node=1) + fx.options_record(node=0),
                    extra=[options_segment()])),
            ("full descriptor array", kernel(kip_fields={"slots": (0x1000 - 0x300) // 16})),
        ]
        self.write("kernel2.elf", kernel(kip_fields={"version": 0}, entry=0))
        for what, data in cases:
            with self.subTest(what):
                self.write("kernel.elf", data)
                p = self.build(["kernel kernel.elf nodes=0"] + PROGRAMS[1:] + ["kernel kernel2.elf nodes=1"])
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assert_verify(self.path("boot.efi"), [])


def grown(img, extra):
    """A hand-made image with extra appended to its last section (.data),
    the PE sizes grown with it."""
    img = bytearray(img) + extra
    img += bytes(-len(img) % 0x200)
    size = len(img) - fx.DATA_RVA
    struct.pack_into("<I", img, fx.INIT_DATA_POS, size)
    struct.pack_into("<I", img, fx.SIZE_OF_IMAGE_POS, (len(img) + 0xFFF) & ~0xFFF)
    struct.pack_into("<I", img, fx.DATA_HEADER + 8, size)
    struct.pack_into("<I", img, fx.DATA_HEADER + 16, size)
    return bytes(img)


class ImageChecks(fx.Folder, unittest.TestCase):
    """What verify finds in an image made right and then damaged, and what
    build refuses of a damaged loader."""

    PE = 0x40                      # where the fixture's PE signature lies
    OPT = PE + 24                  # its optional header
    ENTRY = OPT + 16               # AddressOfEntryPoint
    MACHINE = PE + 4
    MODULE_AREA = fx.INFO_RVA + 0x40

    def setUp(self):
        self.make_folder()
        self.write("kernstart.efi", fx.fake_loader())
        self.write("kernel.elf", fx.elf_program())
        self.write("blob.bin", b"blob data\n")
        p = run_tool("build", "--loader", self.path("kernstart.efi"), "--module",
                     f"kernel {self.path('kernel.elf')}", "--module",
                     f"module {self.path('blob.bin')} name=blob", "-o", self.path("good.efi"))
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.good = self.read("good.efi")

    def assert_verify(self, data, lines):
        self.write("bad.efi", data)
        bad = self.path("bad.efi")
        p = run_tool("verify", bad)
        self.assertEqual((p.stdout, p.stderr), ("".join(f"{bad}: {l}\n" for l in lines), ""))
        self.assertEqual(p.returncode, 1)

    def test_pe_header(self):
        refused = ": the firmware refuses to load it"
        outside = " reaches behind the module area's end, the image's end, SizeOfImage 0x4000: " \
                  "the boot would stop with \"... lies outside the module area ...\""
        data_end = fx.DATA_RVA + struct.unpack_from("<I", self.good, fx.DATA_HEADER + 8)[0]
        cases = [
            ("MZ damaged", 1, "<B", ord("X"),
             ["its first two bytes are not \"MZ\", yet a PE header follows at 0x40 as the MZ "
              "header's field at 0x3c says: a UEFI application whose MZ header is damaged (taken "
              "here as the raw binary of the plain start)" + refused]),
            ("PE signature damaged", self.PE + 1, "<B", 0,
             ["no PE signature \"PE\\0\\0\" at 0x40, where the MZ header's field at 0x3c "
              "points" + refused]),
            ("not AArch64", self.MACHINE, "<H", 0x8664,
             ["the PE header's machine is 0x8664, not AArch64 (0xaa64)" + refused]),
            ("not PE32+", self.OPT, "<H", 0x10B,
             ["the PE optional header's magic is 0x10b, not PE32+ (0x20b)" + refused]),
            ("SizeOfImage short", fx.SIZE_OF_IMAGE_POS, "<I", 0x4000,
             [f"SizeOfImage 0x4000 (PE optional header 0x38) ends before the end {data_end:#x} "
              "of section .data" + refused,
              "module 0 \"kernel.elf\"'s data 0x4000-0x6fff" + outside,
              "module 1 \"blob\"'s data 0x7000-0x7009" + outside]),
            ("entry outside .text", self.ENTRY, "<I", 0x2000,
             ["the entry point 0x2000 (AddressOfEntryPoint) lies outside the code of .text, "
              "0x1000-0x1fff: the firmware would jump into what is not the loader's code"]),
            ("entry instruction zero", fx.TEXT_RVA, "<I", 0,
             ["the instruction at the entry point 0x1000 is 0x00000000 (undefined): the board "
              "would fault at the loader's first instruction"]),
        ]
        for what, pos, fmt, value, lines in cases:
            with self.subTest(what):
                self.assert_verify(with_le(self.good, pos, fmt, value), lines)

    def test_module_area(self):
        header = struct.unpack_from("<Q", self.good, fx.INFO_RVA + 0x50)[0]
        cases = [
            ("below the image", (1 << 64) - 0x1000,
             "the module area starts at 0xfffffffffffff000 (Image_info 0x40), below the image "
             "(the loader adds the image's base to it): the loader would check the module "
             "information against an area that takes in memory before the image and the "
             "loader's own code and data"),
            ("inside the loader's own part", 0x2100,
             f"the module area starts at 0x2100 (Image_info 0x40), inside the loader's own part "
             f"0x0-{fx.OWN_END - 1:#x}: the loader would check the module information against an "
             f"area that takes in its own code and data"),
            ("behind the module header", 0x3800,
             f"the module information at {header:#x} lies before the module area's start 0x3800 "
             "(Image_info 0x40): the boot would stop with \"... lies outside the module area "
             "...\""),
        ]
        for what, area, line in cases:
            with self.subTest(what):
                self.assert_verify(with_le(self.good, self.MODULE_AREA, "<Q", area), [line])

    def test_attribute_block_behind_the_module_data(self):
        """The loader reserves the module information up to its last byte;
        an attribute block behind the modules' data takes them in."""
        kernel = fx.elf_program()
        blob = b"blob data\n"
        img = fx.hand_made_image([(1, b"kernel.elf", b"kernel", None, kernel),
                                  (0, b"blob", b"rom/blob", None, blob)])
        header = struct.unpack_from("<Q", img, fx.INFO_RVA + 0x50)[0]
        record = header + 56 + 96
        block = fx.attr_block([(b"colour", b"red")])
        at = len(img)
        img = grown(img, block)
        img = with_le(img, record + 0x58, "<q", at - record)
        info = f"the module information {header:#x}-{at + len(block) - 1:#x} (reaching to the " \
               "attribute block of module 1 \"blob\")"
        self.assert_verify(img, [
            f"module 0 \"kernel.elf\"'s data 0x4000-{0x4000 + len(kernel) - 1:#x} overlaps {info} "
            "(the boot would stop with \"region overlap\")",
            f"module 1 \"blob\"'s data 0x7000-0x7009 overlaps {info} (the boot would stop with "
            "\"region overlap\")"])

    def test_module_count(self):
        lines = [f"kernel {self.path('kernel.elf')}"] + [f"module {self.path('blob.bin')}"] * 126
        args = sum((["--module", l] for l in lines), [])
        p = run_tool("build", "--unchecked", "--loader", self.path("kernstart.efi"), *args,
                     "-o", self.path("many.efi"))
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        many = self.path("many.efi")
        p = run_tool("verify", many)
        self.assertEqual((p.returncode, p.stdout), (1, (
            f"{many}: 127 modules; the loader takes at most 124 as a UEFI application (the module "
            "information record has 128 entries, and under UEFI the loader adds up to four: its "
            "console UART's description \".console-uart\", the generic UEFI platform its memory "
            "map \".uefi-memmap\", firmware with a TPM its event log \".tpm-event-log\", "
            "firmware with a random number generator the boot seed \".boot-seed\"): the boot "
            "would leave out the last of them with \"WARNING: no room for the internal module "
            "...\"\n")))

    def test_build_refuses_a_damaged_loader(self):
        loader = fx.fake_loader()
        cases = [
            ("MZ damaged", with_le(loader, 0, "<B", ord("N")),
             "its first two bytes are not \"MZ\", yet a PE header follows at 0x40 as the MZ "
             "header's field at 0x3c says: a UEFI application whose MZ header is damaged (taken "
             "here as the raw binary of the plain start): the firmware refuses to load it"),
            ("not AArch64", with_le(loader, self.MACHINE, "<H", 0x14C),
             "the PE header's machine is 0x14c, not AArch64 (0xaa64): the firmware refuses to "
             "load it"),
            ("entry instruction zero", with_le(loader, fx.TEXT_RVA, "<I", 0),
             "the instruction at the entry point 0x1000 is 0x00000000 (undefined): the board "
             "would fault at the loader's first instruction"),
        ]
        for what, data, msg in cases:
            with self.subTest(what):
                self.write("damaged.efi", data)
                args = ["build", "--loader", self.path("damaged.efi"), "--module",
                        f"kernel {self.path('kernel.elf')}", "-o", self.path("out.efi")]
                p = run_tool(*args)
                self.assertEqual(p.stderr, f"kernstart-image: {self.path('damaged.efi')}: {msg}\n"
                                 f"kernstart-image: {self.path('out.efi')} {NOT_WRITTEN}\n")
                self.assertEqual(p.returncode, 1)
                self.assertFalse(os.path.exists(self.path("out.efi")))
                # Built all the same for tests of the firmware's refusals.
                p = run_tool(*args[:1], "--unchecked", *args[1:])
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                os.unlink(self.path("out.efi"))
        # A SizeOfImage short of the sections is what build sets anew.
        self.write("damaged.efi", with_le(loader, fx.SIZE_OF_IMAGE_POS, "<I", 0x1000))
        p = run_tool("build", "--loader", self.path("damaged.efi"), "--module",
                     f"kernel {self.path('kernel.elf')}", "-o", self.path("out.efi"))
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        p = run_tool("verify", self.path("out.efi"))
        self.assertEqual((p.returncode, p.stdout), (0, f"{self.path('out.efi')}: all checks hold\n"))
        os.unlink(self.path("out.efi"))
        # Headers that say nowhere where the image's parts are leave nothing to build.
        self.write("damaged.efi", with_le(loader, self.PE, "<I", 0))
        p = run_tool("build", "--unchecked", "--loader", self.path("damaged.efi"), "--module",
                     f"kernel {self.path('kernel.elf')}", "-o", self.path("out.efi"))
        self.assertEqual((p.returncode, p.stderr), (1, (
            f"kernstart-image: {self.path('damaged.efi')}: no PE signature \"PE\\0\\0\" at 0x40, "
            "where the MZ header's field at 0x3c points: the firmware refuses to load it\n")))
        self.assertFalse(os.path.exists(self.path("out.efi")))


class LoaderElf(fx.Folder, unittest.TestCase):
    """--loader-elf must name the ELF file the loader image was made from:
    its .text and .data are the loader's bytes at their addresses less the
    image base. Another is refused, --unchecked or not, and nothing is
    written."""

    WHY = ("; the end of the loader's own part would come from another build (kernstart.so "
           "belongs to kernstart.efi, kernstart-plain.elf to kernstart.bin)")

    def setUp(self):
        self.make_folder()
        self.write("kernel.elf", fx.elf_program())

    def build(self, loader, elf=None, *extra):
        out = self.path("boot.efi")
        if os.path.exists(out):
            os.unlink(out)
        p = run_tool("build", "--loader", loader, *(["--loader-elf", elf] if elf else []),
                     *extra, "--module", f"kernel {self.path('kernel.elf')}", "-o", out)
        return p, self.read("boot.efi") if p.returncode == 0 else None

    def test_fixture_loader(self):
        loader = fx.fake_loader()
        self.write("kernstart.efi", loader)
        efi = self.path("kernstart.efi")
        symbols = [("_kernstart_end", fx.OWN_END)]
        changed = bytearray(loader)
        changed[0x2005] ^= 1
        cases = [
            ("its own", fx.loader_elf(loader, symbols), None),
            ("a .data byte changed", fx.loader_elf(bytes(changed), symbols),
             "not the ELF file {efi} was made from: its .data (0x400 bytes at 0x2000) differs "
             "from {efi} at file offset 0x2005" + self.WHY),
            ("based elsewhere", fx.loader_elf(loader, symbols + [("ImageBase", 0x80000)]),
             "not the ELF file {efi} was made from: its .text (0x2000 bytes at 0x0) lies below "
             "the image base 0x80000" + self.WHY),
            ("no .text", fx.elf_with_symbols(symbols, [(".data", 0x2000, loader[0x2000:])]),
             "no .text section: cannot tell whether it is the ELF file the loader was made from"),
        ]
        for what, data, msg in cases:
            with self.subTest(what):
                self.write("loader.elf", data)
                elf = self.path("loader.elf")
                for extra in ((), ("--unchecked",)):
                    p, img = self.build(efi, elf, *extra)
                    if msg is None:
                        self.assertEqual((p.returncode, p.stderr), (0, ""))
                        self.assertEqual(img, self.build(efi)[1])
                    else:
                        self.assertEqual(p.stderr, f"kernstart-image: {elf}: "
                                         + msg.format(efi=efi) + "\n")
                        self.assertEqual(p.returncode, 1)
                        self.assertFalse(os.path.exists(self.path("boot.efi")))

    def test_the_builds_loaders(self):
        """The board build's two loaders with their own ELF files give the
        same image as without them; crossed, they are refused."""
        efi = ksboot.need(os.path.join(ksboot.BUILD, "kernstart.efi"), "the board image (run make)")
        bin_ = ksboot.need(os.path.join(ksboot.BUILD, "kernstart.bin"), "the plain image (run make)")
        so = ksboot.need(os.path.join(ksboot.BUILD, "board/kernstart.so"), "the loader's ELF file")
        plain = ksboot.need(os.path.join(ksboot.BUILD, "board-plain/kernstart-plain.elf"),
                            "the plain loader's ELF file")
        for loader, elf in ((efi, so), (bin_, plain)):
            with self.subTest(loader):
                p, with_elf = self.build(loader, elf)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assertEqual(with_elf, self.build(loader)[1])
        for loader, elf, base in ((bin_, so, 0), (efi, plain, 0x80000)):
            with self.subTest(f"{elf} for {loader}"):
                p, _ = self.build(loader, elf)
                self.assertRegex(p.stderr, "^kernstart-image: %s: not the ELF file %s was made "
                                 "from: its .text \\(0x[0-9a-f]+ bytes at %#x\\) differs from %s "
                                 "at file offset 0x[0-9a-f]+%s\n$" % (
                                     re.escape(elf), re.escape(loader), base, re.escape(loader),
                                     re.escape(self.WHY)))
                self.assertEqual(p.returncode, 1)
                self.assertFalse(os.path.exists(self.path("boot.efi")))


if __name__ == "__main__":
    ksboot.need(TOOL, "the image tool (run make host)")
    unittest.main()
