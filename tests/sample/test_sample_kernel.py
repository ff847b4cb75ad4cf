"""The sample kernel's checks, without the loader: this test lays out a
hand-over itself (programs in place, the root task moved, KIP, options
page and module information record filled as the loader does), has QEMU's
raspi3b start the kernel at its entry (EL3, MMU off) and matches the
report on the mini UART and the semihosting exit code. Broken hand-overs
must give the matching FAIL line and exit code 1."""

import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest

from elftools.elf.elffile import ELFFile

SOURCE = os.environ.get("KS_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../..")))
BUILD = os.environ.get("KS_BUILD_DIR", os.path.join(SOURCE, "build"))
SAMPLE = os.path.join(BUILD, "sample")
QEMU = "/usr/bin/qemu-system-aarch64"

ROOTTASK_AT = 0x10000     # where the moved root task goes
MBI_AT = 0x1000
CUART_AT = 0x2000         # the loader's ".console-uart" module, a page of its own
MODS_AT = 0x1100000
RAM_END = 0x3BFFFFFF
KERNEL_CMDLINE = "kernel -nokdx -utest_opts=demo -semihost-exit"


def need(path):
    if not os.path.exists(path):
        sys.exit(f"missing {path} (run make samples; tools/install-deps installs QEMU)")
    return path


class Memory:
    """Sparse guest memory, written out as raw blobs for QEMU's loader."""

    def __init__(self):
        self.blobs = {}

    def put(self, addr, data):
        self.blobs[addr] = bytearray(data)

    def patch(self, addr, data):
        for base, blob in self.blobs.items():
            if base <= addr and addr + len(data) <= base + len(blob):
                blob[addr - base:addr - base + len(data)] = data
                return
        raise AssertionError(f"{addr:#x} not in a blob")


def load_elf(mem, path, offset=0):
    """Copies the PT_LOADs (zero-filled to p_memsz); returns the ELF and its range."""
    with open(need(path), "rb") as f:
        data = f.read()
    elf = ELFFile(io.BytesIO(data))
    lo, hi = None, 0
    for seg in elf.iter_segments():
        h = seg.header
        if h.p_type != "PT_LOAD" or not h.p_memsz:
            continue
        body = data[h.p_offset:h.p_offset + h.p_filesz] + bytes(h.p_memsz - h.p_filesz)
        mem.put(h.p_paddr + offset, body)
        lo = h.p_paddr + offset if lo is None else min(lo, h.p_paddr + offset)
        hi = max(hi, h.p_paddr + offset + h.p_memsz)
    return elf, data, lo, hi


def symbol(elf, name):
    return elf.get_section_by_name(".symtab").get_symbol_by_name(name)[0]["st_value"]


def desc(kind, begin, end, sub=0, eager=0):
    return struct.pack("<QQ", (begin & ~0x3FF) | eager << 8 | sub << 4 | kind, end | 0x3FF)


def console_uart(kind=4, width=4, shift=2, magic=b"UART", version=1):
    """The ".console-uart" module's 16 bytes: magic, version, kind (4 the
    mini UART), access width, register shift, 7 reserved bytes."""
    return magic + struct.pack("<HBBB", version, kind, width, shift) + bytes(7)


def handover(tweak=None):
    """Memory as the loader leaves it; tweak(parts) may break a part first."""
    mem = Memory()
    # Cores that start at 0 (the secondaries) and every exception spin there.
    mem.put(0, struct.pack("<I", 0x14000000) * 0x400)
    kelf, kdata, klo, khi = load_elf(mem, os.path.join(SAMPLE, "kernel.elf"))
    pelf, pdata, plo, phi = load_elf(mem, os.path.join(SAMPLE, "pager.elf"))
    relf, rdata, rlo, rhi = load_elf(mem, os.path.join(SAMPLE, "roottask.elf"), ROOTTASK_AT - 0x600000)
    with open(os.path.join(SAMPLE, "data/hello.txt"), "rb") as f:
        hello = f.read()
    with open(os.path.join(SAMPLE, "data/motd.txt"), "rb") as f:
        motd = f.read()
    with open(os.path.join(SAMPLE, "expected-cmdlines-semihost.txt"), "rb") as f:
        expected = f.read()
    parts = {
        "modules": [[1, kdata, KERNEL_CMDLINE],
                    [2, pdata, "pager0"], [3, rdata, "roottask rom/hello"],
                    [0, hello, "rom/hello"], [0, motd, "rom/motd"], [0, expected, "expected-cmdlines"]],
        "console": console_uart(), "kip": {}, "opts": {}, "descs": None,
        "pager0_ip": pelf["e_entry"], "roottask_ip": relf["e_entry"] + ROOTTASK_AT - 0x600000,
    }
    if tweak:
        tweak(parts)

    # Packed modules and the module information record.
    mods = list(parts["modules"])
    at, ranges = MODS_AT, []
    for kind, data, _ in mods:
        mem.put(at, data)
        ranges.append((at, at + len(data)))
        at = (at + len(data) + 0xFFF) & ~0xFFF
    # The loader's internal module behind the image's.
    if parts["console"] is not None:
        mem.put(CUART_AT, parts["console"])
        mods.append([0, parts["console"], ".console-uart"])
        ranges.append((CUART_AT, CUART_AT + len(parts["console"])))
    strings_at = MBI_AT + 0x30 + 32 * len(mods)
    record = bytearray(struct.pack("<QQQII QQ", 0, 0, MBI_AT + 0x30, len(mods), 0, 0, 0))
    strings = bytearray()
    for (kind, _, cmdline), (start, end) in zip(mods, ranges):
        record += struct.pack("<QQQQ", kind, start, end, strings_at + len(strings))
        s = cmdline.encode() + b"\0"
        strings += s + bytes(-len(s) % 8)
    mem.put(MBI_AT, record + strings)

    descs = parts["descs"] or (
        desc(1, 0, RAM_END) + desc(0xE, MBI_AT, MBI_AT + 0xFFF, 7, 1)
        + desc(0xE, CUART_AT, CUART_AT + 0xFFF, 7) + desc(0xE, rlo, rhi - 1, 7, 1)
        + desc(2, klo, ((khi + 0xFFF) & ~0xFFF) - 1) + desc(3, plo, ((phi + 0xFFF) & ~0xFFF) - 1, 0, 1)
        + desc(0xF, 0, 0xFFF))
    kip = symbol(kelf, "kip_node0")
    mem.patch(kip + 0x300, descs)
    mem.patch(kip + 0x48, struct.pack("<Q", parts["pager0_ip"]))
    mem.patch(kip + 0x88, struct.pack("<Q", parts["roottask_ip"]))
    mem.patch(kip + 0x1C0, struct.pack("<Q", MBI_AT))
    mem.patch(kip + 0x1E0, b"rpi\0")
    mem.patch(kip + 0x600 + len("Kernstart sample kernel 1.0\0arm:hyp\0sample:check-handover\0utest_opts="),
              b"demo")
    for off, data in parts["kip"].items():
        mem.patch(kip + off, data)

    opts = symbol(kelf, "kopts_node0")
    mem.patch(opts + 8, struct.pack("<I", 0x700020))
    mem.patch(opts + 16, bytes(8) + struct.pack("<IIHBBQ", 31250000, 115200, 29, 2, 2, 0x3F215040))
    for off, data in parts["opts"].items():
        mem.patch(opts + off, data)
    return mem, kelf["e_entry"]


def boot(mem, entry):
    """Runs the kernel on raspi3b; returns (exit code, console text)."""
    need(QEMU)
    with tempfile.TemporaryDirectory() as tmp:
        cmd = [QEMU, "-M", "raspi3b", "-display", "none", "-monitor", "none", "-semihosting",
               "-serial", "null", "-serial", "stdio", "-no-reboot"]
        for i, (addr, blob) in enumerate(sorted(mem.blobs.items())):
            path = os.path.join(tmp, f"blob{i}")
            with open(path, "wb") as f:
                f.write(blob)
            cmd += ["-device", f"loader,file={path},addr={addr:#x},force-raw=on"]
        cmd += ["-device", f"loader,addr={entry:#x},cpu-num=0"]
        p = subprocess.run(cmd, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r\n", "\n")


class GoodHandover(unittest.TestCase):
    def test_report_and_exit_code(self):
        code, out = boot(*handover())
        lines = out.splitlines()
        self.assertEqual(code, 0, out)
        self.assertNotIn("FAIL", out)
        for line in [
            "KERNEL: platform rpi",
            "KERNEL: memory ram 0-3bffffff sub 0",
            "KERNEL: 7 modules",
            "KERNEL: module command lines match the manifest",
            "KERNEL: command line: " + KERNEL_CMDLINE,
            "KERNEL: console UART 3f215040 irq 29 shift 2 type 2 base rate 31250000 baud 115200",
            "KERNEL: console UART kind mini UART, 4-byte register access, registers 4 bytes apart",
            "KERNEL: feature utest_opts=demo............................",
            "KERNEL: node 1 pages untouched",
            "PAGER0: running at 400000 for node 0 on rpi, call 1",
            "ROOTTASK: running at 10000, moved by -5f0000 from its link address",
            "ROOTTASK: 1 kernel, 1 pager0, 1 roottask, 4 other",
            "ROOTTASK: rom/hello (other) says: Hello from a boot module!",
            "KERNEL: roottask returned 0",
            "KERNEL: hand-over OK",
        ]:
            self.assertIn(line, lines, out)
        # the kernel module's end moves with the kernel's size
        kernel_line = [l for l in lines if l.startswith("KERNEL: module 0 ")]
        self.assertEqual(len(kernel_line), 1, out)
        self.assertRegex(kernel_line[0], "^KERNEL: module 0 kind 1 1100000-11[0-9a-f]{5}: " + KERNEL_CMDLINE + "$")
        self.assertEqual(lines[-1], "KERNEL: hand-over OK")


def swap_cmdline(parts):
    parts["modules"][4][2] = "rom/motd2"


def drop_flag(parts):
    parts["opts"][8] = struct.pack("<I", 0x700000)


PATTERN_KEY = 0x4B53504154544552


def pattern(size):
    """The pattern the kernel checks: the little-endian 64-bit word at
    offset o is o ^ PATTERN_KEY; a partial last word keeps its first bytes."""
    words = b"".join(struct.pack("<Q", o ^ PATTERN_KEY) for o in range(0, size + 7, 8))
    return words[:size]


def with_pattern(data):
    """A tweak that adds a module with the word -check-pattern and data
    (listed in the expected command lines too)."""
    def tweak(parts):
        parts["modules"].append([0, data, "rom/pattern -check-pattern"])
        expected = parts["modules"][5]
        expected[1] = expected[1] + b"0 rom/pattern -check-pattern\n"
    return tweak


class PatternModule(unittest.TestCase):
    SIZE = 0x10005  # a partial last word

    def test_intact_pattern_passes(self):
        code, out = boot(*handover(with_pattern(pattern(self.SIZE))))
        lines = out.splitlines()
        self.assertEqual(code, 0, out)
        self.assertIn(f"KERNEL: module 6 pattern intact: {self.SIZE} bytes", lines, out)
        self.assertEqual(lines[-1], "KERNEL: hand-over OK")

    def test_damage_is_counted_from_its_first_byte(self):
        good = pattern(self.SIZE)
        patched = bytearray(good)
        patched[0x1235] ^= 0xFF
        patched[0x1237] ^= 0x10
        patched[-1] ^= 1  # inside the partial word
        cases = [
            ("overwritten", bytes(patched)),
            # A copy one word off: every word is off, if only in its low bits.
            ("shifted", good[8:] + bytes(8)),
            ("zeros", bytes(self.SIZE)),
        ]
        for name, data in cases:
            with self.subTest(name):
                differ = [i for i, (a, b) in enumerate(zip(good, data)) if a != b]
                code, out = boot(*handover(with_pattern(data)))
                lines = out.splitlines()
                self.assertIn(f"KERNEL: FAIL module 6 pattern: {len(differ)} of {self.SIZE} bytes "
                              f"differ, the first at offset {differ[0]:x}", lines, out)
                self.assertEqual(code, 1, out)
                self.assertTrue(lines[-1].startswith("KERNEL: hand-over FAILED, "), out)


class BrokenHandover(unittest.TestCase):
    CASES = [
        ("KIP version", lambda p: p["kip"].update({8: struct.pack("<I", 0x87004445)}), "KERNEL: FAIL KIP version 87004445"),
        ("options version", lambda p: p["opts"].update({4: struct.pack("<I", 3)}), "KERNEL: FAIL options page version 3"),
        ("no pager0", lambda p: p.update(pager0_ip=0), "KERNEL: FAIL pager0 entry not set"),
        ("root task outside", lambda p: p.update(roottask_ip=0x600000), "KERNEL: FAIL roottask entry 600000 outside its segments"),
        # Without RAM the kernel does not read its command line: it resets
        # the board, which ends QEMU with 0 (-no-reboot).
        ("no RAM", lambda p: p.update(descs=desc(2, 0x200000, 0x209FFF)), "KERNEL: FAIL no RAM descriptor", 0),
        ("kernel uncovered", lambda p: p.update(descs=desc(1, 0, RAM_END) + desc(2, 0x200000, 0x203FFF)),
         "KERNEL: FAIL kernel 200000-{kernel_last:x} not covered by kernel descriptors"),
        ("command line", swap_cmdline, 'KERNEL: FAIL module 4 command line differs from the manifest\'s "rom/motd"'),
        ("flag", drop_flag, "KERNEL: FAIL option -nokdx on the command line, flag 20 not set"),
        ("placeholder", lambda p: p["modules"][0].__setitem__(2, KERNEL_CMDLINE.replace("demo", "other")),
         "KERNEL: FAIL utest_opts placeholder not filled"),
        ("no console module", lambda p: p.update(console=None),
         "KERNEL: FAIL no well-formed .console-uart module for the console UART"),
        ("console module magic", lambda p: p.update(console=console_uart(magic=b"UARX")),
         "KERNEL: FAIL no well-formed .console-uart module for the console UART"),
        ("console kind", lambda p: p.update(console=console_uart(kind=9)),
         "KERNEL: FAIL console UART kind 9"),
        ("console width", lambda p: p.update(console=console_uart(width=3)),
         "KERNEL: FAIL console UART access width 3"),
        ("console stride", lambda p: p.update(console=console_uart(shift=0)),
         "KERNEL: FAIL console UART module stride 0, record shift 2"),
        ("node 1 touched", lambda p: p["kip"].update({0x1000 + 0x1C0: struct.pack("<Q", 1)}), "KERNEL: FAIL node 1 pages changed"),
    ]

    def test_each_break_is_reported(self):
        with open(os.path.join(SAMPLE, "kernel.elf"), "rb") as f:
            kernel_last = symbol(ELFFile(io.BytesIO(f.read())), "__kernel_end") - 1
        for name, tweak, expected, *exit_code in self.CASES:
            expected = expected.format(kernel_last=kernel_last)
            with self.subTest(name):
                code, out = boot(*handover(tweak=tweak))
                lines = out.splitlines()
                self.assertIn(expected, lines, out)
                self.assertEqual(code, exit_code[0] if exit_code else 1, out)
                last = lines[-1] if not exit_code else lines[-2]
                self.assertTrue(last.startswith("KERNEL: hand-over FAILED, "), out)
                if exit_code:
                    self.assertEqual(lines[-1], "KERNEL: resetting the board")


if __name__ == "__main__":
    unittest.main(verbosity=2)
