"""The sample boot image booted to the kernel entry in kernstart-sim, checked
from the outside: the simulator's --json hand-over report and its --core
memory image are read with an independent checker (pyelftools), and
compared with the sample programs and the manifest the image was built from.
Also: the report on runs that reboot or hang."""

import json
import os
import re
import shlex
import struct
import tempfile
import unittest

from elftools.elf.elffile import ELFFile

from ksboot import BUILD, need, sim

SAMPLE = os.path.join(BUILD, "sample")
IMAGE = os.path.join(SAMPLE, "boot.efi")
MANIFEST = os.path.join(SAMPLE, "boot.manifest")

KINDS = {"kernel": 1, "pager0": 2, "roottask": 3, "module": 0}
REGION_TYPE = {1: "Kern", 2: "Pager0", 3: "Root"}
ENTRY_KEY = {1: "kernel_ip", 2: "pager0_ip", 3: "roottask_ip"}

# The kernel options that are plain flags, and those with a 32-bit value.
PLAIN_FLAGS = {" -wait": 0x1, " -serial_esc": 0x2, " -noserial": 0x4, " -noscreen": 0x8,
               " -esc": 0x10, " -nokdx": 0x20, " -nohlt": 0x80, " -apic": 0x100,
               " -loadcnt": 0x200, " -watchdog": 0x400, " -irq0": 0x2000, " -nosfn": 0x8000,
               " -kdx_never_stop": 0x10000}
VALUE_FLAGS = {" -kmemsize": (0x20000, 12), " -tbuf_entries": (0x40000, 180),
               " -out_buf": (0x80000, 184)}

# The console description each platform gives the kernel (28 bytes) and the
# loader flags it adds.
MINIMAL_UART = bytes(28)
RPI3_UART = bytes(8) + struct.pack("<IIHBBQ", 31250000, 115200, 29, 2, 2, 0x3F215040)
RPI_LOADER_FLAGS = 0x700000
# The ".console-uart" module the loader adds for a described UART: kind
# (4 the Pi's mini UART), access width in bytes, register shift.
CONSOLE_MODULE = {RPI3_UART: (4, 4, 2)}


def read_manifest(path):
    """The loader command line and the modules, in image order: kind, file,
    name, command line."""
    loader, modules = "", []
    base = os.path.dirname(path)
    with open(path) as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            head, sep, cmdline = line.partition(" -- ")
            words = head.split()
            if words[0] == "loader":
                loader = line[len("loader"):].strip()
                continue
            name = os.path.basename(words[1])
            for w in words[2:]:
                if w.startswith("name="):
                    name = w[5:]
            modules.append({"kind": KINDS[words[0]], "file": os.path.join(base, words[1]),
                            "name": name, "cmdline": cmdline.strip() if sep else name})
    return loader, modules


class Core:
    """Physical memory from the ELF core file kernstart-sim wrote."""

    def __init__(self, path):
        self.f = open(path, "rb")
        self.elf = ELFFile(self.f)
        self.loads = [s.header for s in self.elf.iter_segments() if s["p_type"] == "PT_LOAD"]

    def close(self):
        self.f.close()

    def __del__(self):
        # For callers that keep it past the folder of the core file.
        self.f.close()

    def read(self, addr, n):
        for h in self.loads:
            if h.p_paddr <= addr and addr + n <= h.p_paddr + h.p_filesz:
                self.f.seek(h.p_offset + addr - h.p_paddr)
                data = self.f.read(n)
                assert len(data) == n, "core file ends early"
                return data
        raise AssertionError("[%#x, +%#x) is not in one segment of the core file" % (addr, n))

    def u32(self, addr):
        return struct.unpack("<I", self.read(addr, 4))[0]

    def u64(self, addr):
        return struct.unpack("<Q", self.read(addr, 8))[0]

    def cstring(self, addr):
        s = b""
        while not s.endswith(b"\0"):
            s += self.read(addr + len(s), 1)
        return s[:-1].decode()


def loadable(path):
    """e_entry and the loadable segments with memory: (paddr, file bytes, memsz)."""
    with open(path, "rb") as f:
        elf = ELFFile(f)
        segs = [(s["p_paddr"], s.data(), s["p_memsz"]) for s in elf.iter_segments()
                if s["p_type"] == "PT_LOAD" and s["p_memsz"]]
        return elf.header.e_entry, segs


def expected_descriptors(ram, regions):
    """The KIP's memory descriptors as the two lists give them."""
    kinds = {"Kern": 2, "Pager0": 3, "Root": 0xE, "Arch": 0xF, "Info": 0xD}
    with_sub = ("Root", "Arch", "Info")
    out = []
    for r in ram:
        # Only whole 1 KiB blocks of RAM; RAM without one has no descriptor.
        first = (r["begin"] + 0x3FF) & ~0x3FF
        last = r["end"] if r["end"] & 0x3FF == 0x3FF else (r["end"] & ~0x3FF) - 1
        if first <= last:
            out.append((first | 1, last))
    for r in regions:
        if r["type"] not in kinds:
            continue
        w0 = (r["begin"] & ~0x3FF) | (int(r["eager"]) << 8) | kinds[r["type"]]
        if r["type"] in with_sub:
            w0 |= (r["sub_type"] & 0xF) << 4
        out.append((w0, (r["end"] - 1) | 0x3FF))
    return out


def expected_flags(kernel_cmdline):
    flags = 0
    for text, bit in PLAIN_FLAGS.items():
        if text in kernel_cmdline:
            flags |= bit
    for text, (bit, _) in VALUE_FLAGS.items():
        i = kernel_cmdline.find(text)
        if i >= 0 and kernel_cmdline[i + len(text):i + len(text) + 1] in (" ", "="):
            flags |= bit
    return flags


def overlaps(a0, a1, b0, b1):
    """Whether the inclusive ranges [a0, a1] and [b0, b1] share a byte."""
    return a0 <= b1 and b0 <= a1


class Handover(unittest.TestCase):
    def boot(self, extra):
        """Boots the sample image; returns the transcript, the report and the core."""
        need(IMAGE, "the sample boot image (run make)")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        jpath, cpath = os.path.join(tmp.name, "h.json"), os.path.join(tmp.name, "mem.core")
        rc, out, err = sim(extra + ["--json", jpath, "--core", cpath, IMAGE])
        text = out.decode().replace("\r\n", "\n")
        self.assertEqual(rc, 0, text + err)
        with open(jpath) as f:
            report = json.load(f)
        self.assertEqual(report["outcome"], "booted")
        self.assertIsNone(report["exit_status"])
        self.assertIn("kernstart-sim: kernel entered at %#x\n" % report["kernel_ip"], err)
        # A sparse file: 1 GiB of RAM, but only the pages with data on disk.
        st = os.stat(cpath)
        self.assertLess(st.st_blocks * 512, 32 << 20, "the core file is not sparse")
        core = Core(cpath)
        self.addCleanup(core.close)
        return text, report, core

    def check(self, text, report, core, uart, loader_flags):
        loader_cmdline, modules = read_manifest(need(MANIFEST, "the sample manifest (run make)"))
        ram, regions = report["ram"], report["regions"]
        self.assertTrue(ram)

        # The core file: ELF64 AArch64, one load segment per RAM region.
        self.assertEqual(core.elf.header.e_type, "ET_CORE")
        self.assertEqual(core.elf.header.e_machine, "EM_AARCH64")
        self.assertEqual(core.elf.elfclass, 64)
        self.assertEqual([(h.p_paddr, h.p_vaddr, h.p_memsz, h.p_filesz) for h in core.loads],
                         [(r["begin"], r["begin"], r["end"] - r["begin"] + 1,
                           r["end"] - r["begin"] + 1) for r in ram])

        self.assertEqual(len(report["nodes"]), 1)
        node = report["nodes"][0]
        self.assertEqual(node["node"], 0)

        # The KIP: magic, node, entries, record address, platform name, and
        # the memory descriptors of the two lists, behind them an empty slot.
        kip = node["kip"]
        self.assertEqual(core.u32(kip), 0x4BE63751)
        self.assertEqual(core.read(kip + 0x19, 1), b"\0")
        self.assertEqual(core.u64(kip + 0x48), node["pager0_ip"])
        self.assertEqual(core.u64(kip + 0x88), node["roottask_ip"])
        self.assertEqual(core.u64(kip + 0x1C0), report["mbi"])
        self.assertEqual(core.read(kip + 0x1E0, 16), b"rpi" + bytes(13))
        info = core.u64(kip + 0xA8)
        md, slots = kip + (info >> 32), info & 0xFFFFFFFF
        want = expected_descriptors(ram, regions)
        self.assertLess(len(want), slots)
        got = [(core.u64(md + 16 * i), core.u64(md + 16 * i + 8)) for i in range(len(want) + 1)]
        self.assertEqual(got, want + [(0, 0)])

        # The module information record: every module with its packed range,
        # its bytes and its command line, programs first.
        mbi = report["mbi"]
        self.assertEqual(mbi % 4096, 0)
        self.assertEqual(core.u64(mbi + 0x10), mbi + 0x30)
        console = CONSOLE_MODULE.get(uart)
        self.assertEqual(core.u32(mbi + 0x18), len(modules) + (console is not None))
        if console is not None:
            # Behind the image's modules: kind 0, its 16 bytes, its name as
            # command line, in a reserved page of its own.
            e = mbi + 0x30 + 32 * len(modules)
            kind, start, end, cmdline = (core.u64(e + 8 * k) for k in range(4))
            self.assertEqual((kind, end - start, core.cstring(cmdline)), (0, 16, ".console-uart"))
            self.assertEqual(core.read(start, 16),
                             b"UART" + struct.pack("<HBBB", 1, *console) + bytes(7))
            self.assertIn({"begin": start, "end": start + 4095, "type": "Root", "sub_type": 7,
                           "eager": False, "name": "console-uart"}, regions)
        modaddr = int(re.search(r"-modaddr (\S+)", loader_cmdline).group(1), 0)
        ordered = [m for m in modules if m["kind"]] + [m for m in modules if not m["kind"]]
        ranges = []
        for i, m in enumerate(ordered):
            e = mbi + 0x30 + 32 * i
            kind, start, end, cmdline = (core.u64(e + 8 * k) for k in range(4))
            with open(m["file"], "rb") as f:
                data = f.read()
            self.assertEqual((kind, end - start), (m["kind"], len(data)), m["name"])
            self.assertEqual(start % 4096, 0, m["name"])
            self.assertGreaterEqual(start, modaddr, m["name"])
            self.assertEqual(core.read(start, len(data)), data, m["name"])
            self.assertEqual(core.cstring(cmdline), m["cmdline"], m["name"])
            ranges.append((m, start, end))
        for a, b in zip(sorted(ranges, key=lambda r: r[1]), sorted(ranges, key=lambda r: r[1])[1:]):
            self.assertLessEqual(a[2], b[1], "packed modules overlap")

        # The programs' ELF files are free again, to the end of their last
        # page; the other modules stay reserved, as does the record.
        for m, start, end in ranges:
            last = ((end + 0xFFF) & ~0xFFF) - 1 if m["kind"] else end - 1
            covering = [r for r in regions if overlaps(start, last, r["begin"], r["end"])]
            if m["kind"]:
                self.assertEqual(covering, [], m["name"] + " file still reserved")
            else:
                self.assertTrue(any(r["begin"] <= start and end - 1 <= r["end"]
                                    and r["name"] == "Module" for r in covering), m["name"])
        self.assertIn({"begin": mbi, "end": mbi + 4095, "type": "Root", "sub_type": 7,
                       "eager": False, "name": "mbi_rt"}, regions)

        # The options page: the kernel command line's flags with the
        # loader's, and the platform's console description.
        lko = node["options"]
        kernel_cmdline = next(m["cmdline"] for m in ordered if m["kind"] == 1)
        self.assertEqual(core.u32(lko), 0x51374B43)
        self.assertEqual(core.u32(lko + 4), 4)
        self.assertEqual(core.u32(lko + 8), expected_flags(kernel_cmdline) | loader_flags)
        self.assertEqual(core.read(lko + 16, 28), uart)
        self.assertEqual(core.u32(lko + 188), 0)

        # Each program where the loader says it put it, with the loader's
        # own writes into the kernel (checked above) patched in.
        entries = dict(node, kernel_ip=report["kernel_ip"])
        loading = {m.group(1): m.group(2) for m in re.finditer(
            r"^  Loading (\S+)((?: \(offset [+-]0x[0-9a-f]+\))?)$", text, re.M)}
        for m in modules:
            if not m["kind"]:
                continue
            entry, segs = loadable(m["file"])
            offset = (entries[ENTRY_KEY[m["kind"]]] - entry) % (1 << 64)
            signed = offset - (1 << 64) if offset >> 63 else offset
            shown = "" if not offset else " (offset %s%#x)" % ("+" if signed > 0 else "-",
                                                              abs(signed))
            self.assertEqual(loading.get(m["name"]), shown, m["name"])
            for paddr, data, memsz in segs:
                dst = (paddr + offset) % (1 << 64)
                want = bytearray(data + bytes(memsz - len(data)))
                if m["kind"] == 1:
                    self.patch_kernel(want, dst, report, core, uart, loader_flags, m["cmdline"])
                self.same_bytes(core.read(dst, memsz), want, dst, m["name"])
                self.assertTrue(any(r["begin"] <= dst and dst + memsz - 1 <= r["end"]
                                    and r["type"] == REGION_TYPE[m["kind"]]
                                    and r["name"] == m["name"] for r in regions),
                                "%s [%#x, +%#x) not reserved" % (m["name"], dst, memsz))

    def same_bytes(self, got, want, addr, what):
        """got == want, or the first differing address."""
        if got != want:
            i = next(i for i, (a, b) in enumerate(zip(got, want)) if a != b)
            self.fail("%s: byte at %#x is %#x, want %#x" % (what, addr + i, got[i], want[i]))

    def patch_kernel(self, seg, base, report, core, uart, loader_flags, kernel_cmdline):
        """The loader's writes into a kernel segment at base: each booted
        node's KIP fields, descriptors and feature placeholder, and its
        options page. Other bytes stay as in the file (node 1's pages too)."""
        def put(addr, data):
            if base <= addr and addr + len(data) <= base + len(seg):
                seg[addr - base:addr - base + len(data)] = data

        value = re.search(r"(?:^| )-utest_opts=(\S*)", kernel_cmdline)
        for node in report["nodes"]:
            kip = node["kip"]
            if base <= kip < base + len(seg):
                put(kip + 0x48, struct.pack("<Q", node["pager0_ip"]))
                put(kip + 0x88, struct.pack("<Q", node["roottask_ip"]))
                put(kip + 0x1C0, struct.pack("<Q", report["mbi"]))
                put(kip + 0x1E0, b"rpi" + bytes(13))
                put(kip + 0x1F8, core.read(kip + 0x1F8, 0x100))  # CPU registers
                info = struct.unpack_from("<Q", seg, kip + 0xA8 - base)[0]
                for i, (w0, w1) in enumerate(expected_descriptors(report["ram"],
                                                                  report["regions"])):
                    put(kip + (info >> 32) + 16 * i, struct.pack("<QQ", w0, w1))
                # Feature strings behind the banner: "utest_opts=" placeholders
                # get the value over their first characters.
                at = kip + 16 * seg[kip + 0x10 - base] - base
                strings = bytes(seg[at:]).split(b"\0")
                pos = at + len(strings[0]) + 1
                for s in strings[1:]:
                    if not s:
                        break
                    if value and s.startswith(b"utest_opts="):
                        v = value.group(1).encode()[:len(s) - 11]
                        seg[pos + 11:pos + 11 + len(v)] = v
                    pos += len(s) + 1
            lko = node["options"]
            if base <= lko < base + len(seg):
                flags = struct.unpack_from("<I", seg, lko + 8 - base)[0]
                put(lko + 8, struct.pack("<I", flags | expected_flags(kernel_cmdline)
                                         | loader_flags))
                put(lko + 16, uart)
                put(lko + 44, bytes(8))  # no spin area for secondary CPUs

    def test_minimal_platform(self):
        text, report, core = self.boot([])
        # Its own memory map: 1 GiB at 0.
        self.assertEqual(report["ram"], [{"begin": 0, "end": 0x3FFFFFFF, "type": "Ram",
                                          "sub_type": 0, "eager": False, "name": "ram"}])
        self.assertIn("\n  Loading roottask.elf (offset -", text)  # moved down
        self.check(text, report, core, MINIMAL_UART, 0)

    def test_ram_without_a_whole_block_gets_no_descriptor(self):
        text, report, core = self.boot(["--cmdline", "kernstart -modaddr 0x1100000 -mem=1G@0 "
                                        "-mem=512@0x50000100"])
        self.assertEqual([(r["begin"], r["end"]) for r in report["ram"]],
                         [(0, 0x3FFFFFFF), (0x50000100, 0x500002FF)])
        self.check(text, report, core, MINIMAL_UART, 0)
        kip = report["nodes"][0]["kip"]
        md = kip + (core.u64(kip + 0xA8) >> 32)
        self.assertEqual([core.u64(md), core.u64(md + 8)], [1, 0x3FFFFFFF])
        self.assertNotEqual(core.u64(md + 16) & 0xF, 1)  # the next is no RAM descriptor

    def test_raspberry_pi_3(self):
        text, report, core = self.boot(["--board", "rpi3"])
        self.assertEqual([(r["begin"], r["end"]) for r in report["ram"]], [(0, 0x3BFFFFFF)])
        self.check(text, report, core, RPI3_UART, RPI_LOADER_FLAGS)


def patched_program(src, dst, patch):
    """A copy of the ELF file src at dst, changed by patch(bytes, elf
    header, program headers) where the build would never put such values."""
    with open(src, "rb") as f:
        data = bytearray(f.read())
        elf = ELFFile(f)
        phdrs = [(i, elf["e_phoff"] + i * elf["e_phentsize"], seg.header)
                 for i, seg in enumerate(elf.iter_segments())]
    patch(data, phdrs)
    with open(dst, "wb") as f:
        f.write(data)


class DamagedPrograms(unittest.TestCase):
    """Kernels and root pagers whose ELF headers or KIP say what no build
    writes: the loader stops with a message instead of writing where the
    values point."""

    def boot(self, program, patch):
        from test_boot_image import PROGRAMS, make_image
        from test_module_area import run, stop_message
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        d = tmp.name
        os.symlink(os.path.join(SAMPLE, "kernel.elf"), os.path.join(d, "kernel.elf"))
        os.symlink(os.path.join(SAMPLE, "pager.elf"), os.path.join(d, "pager.elf"))
        os.unlink(os.path.join(d, program))
        patched_program(os.path.join(SAMPLE, program), os.path.join(d, program), patch)
        image = make_image(d, ["loader kernstart"] + PROGRAMS, unchecked=True)
        rc, text, handover, core = run(image, "kernstart -mem=960M@0", d)
        return rc, text, stop_message(text) if rc == 3 else None

    def test_kip_and_options_outside_the_kernel(self):
        def kip_segment(phdrs):
            return next((i, at, h) for i, at, h in phdrs if h.p_type == 0x10)

        def array_offset(value):
            def patch(data, phdrs):
                _, _, h = kip_segment(phdrs)
                struct.pack_into("<I", data, h.p_offset + 0xAC, value)
            return patch

        def paddr(p_type, value):
            def patch(data, phdrs):
                _, at, _ = next(x for x in phdrs if x[2].p_type == p_type)
                struct.pack_into("<Q", data, at + 0x18, value)
            return patch

        with open(os.path.join(SAMPLE, "kernel.elf"), "rb") as f:
            kip = next(s.header for s in ELFFile(f).iter_segments() if s["p_type"] == 0x10)
            f.seek(kip.p_offset + 0xA8)
            slots = struct.unpack("<I", f.read(4))[0]
        at = kip.p_paddr
        cases = [
            # 2 MiB behind the KIP: the root pager's code.
            (array_offset(0x200000),
             "Memory descriptor array %x - %x of the kernel info page at %x lies outside the "
             "kernel's loaded segments" % (at + 0x200000, at + 0x200000 + 16 * slots - 1, at)),
            (array_offset(0xFFFFF000),
             "Memory descriptor array %x - %x of the kernel info page at %x lies outside the "
             "kernel's loaded segments" % (at + 0xFFFFF000, at + 0xFFFFF000 + 16 * slots - 1, at)),
            (paddr(0x10, 0x80000000),
             "Kernel info page at 80000000 lies outside the kernel's loaded segments"),
            (paddr(0x11, 0x80000000),
             "Kernel options page at 80000000 lies outside the kernel's loaded segments"),
        ]
        for patch, message in cases:
            with self.subTest(message=message):
                rc, text, stop = self.boot("kernel.elf", patch)
                self.assertEqual(rc, 3, text)
                self.assertEqual(stop, message, text)

    def test_program_header_size_and_wrapping_segments(self):
        def phentsize(data, phdrs):
            struct.pack_into("<H", data, 0x36, 57)

        def wrapping(data, phdrs):
            _, at, _ = phdrs[1]
            struct.pack_into("<Q", data, at + 0x18, 0xFFFFFFFFFFFFF000)
            struct.pack_into("<Q", data, at + 0x28, 0x2000)

        cases = [
            ("pager.elf", phentsize,
             "ELF file pager.elf: program header size 57 is not the ELF64 one (56)"),
            ("kernel.elf", wrapping,
             "ELF file kernel.elf: segment 1 at fffffffffffff000 of 2000 bytes runs past the end "
             "of the address space"),
        ]
        for program, patch, message in cases:
            with self.subTest(message=message):
                rc, text, stop = self.boot(program, patch)
                self.assertEqual(rc, 3, text)
                self.assertEqual(stop, message, text)


class EndsOtherwise(unittest.TestCase):
    """What the report holds when the run does not reach the kernel."""

    def run_sim(self, args, stdin):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        jpath, cpath = os.path.join(tmp.name, "h.json"), os.path.join(tmp.name, "mem.core")
        rc, out, err = sim(["--json", jpath, "--core", cpath] + args, stdin)
        with open(jpath) as f:
            report = json.load(f)
        with open(cpath, "rb") as f:
            loads = [s.header for s in ELFFile(f).iter_segments() if s["p_type"] == "PT_LOAD"]
        return rc, err, report, loads

    def test_reboot_and_hang(self):
        cases = [
            # A panic takes the exit path with status 1; the loader's own
            # image and the module information are reserved by then.
            (["--cmdline", "-mem=16M@0 -modaddr=-1"], b"k", 3, "rebooted", 1,
             "kernstart-sim: the loader rebooted (exit status 1)\n", [(0, 0xFFFFFF)],
             ["kernstart", "modinfo"]),
            # A key wait at the end of input hangs before any list exists.
            (["--cmdline", "-wait"], b"", 4, "hung", None,
             "kernstart-sim: the loader hung\n", [], []),
        ]
        for args, stdin, rc_want, outcome, status, line, ram, regions in cases:
            with self.subTest(args=args):
                rc, err, report, loads = self.run_sim(args, stdin)
                self.assertEqual(rc, rc_want, err)
                self.assertTrue(err.endswith(line), err)
                self.assertEqual({k: report[k] for k in ("outcome", "exit_status", "kernel_ip",
                                                         "mbi", "nodes")},
                                 {"outcome": outcome, "exit_status": status, "kernel_ip": None,
                                  "mbi": None, "nodes": []})
                self.assertEqual([r["name"] for r in report["regions"]], regions)
                self.assertEqual([(r["begin"], r["end"]) for r in report["ram"]], ram)
                self.assertEqual([(h.p_paddr, h.p_memsz) for h in loads],
                                 [(b, e - b + 1) for b, e in ram])

    def test_help_names_the_report_files(self):
        rc, out, err = sim(["--help"])
        self.assertEqual(rc, 0)
        self.assertIn(b"  --json FILE ", out)
        self.assertIn(b"  --core FILE ", out)


if __name__ == "__main__":
    unittest.main()
