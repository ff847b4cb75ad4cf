"""The sample programs as the loader sees them: program headers from the
linker scripts, the kernel's KIP and options segments with their records
for nodes 0 and 1, a position-independent root task, and the module list
the build derives from the manifest for the kernel's comparison."""

import io
import os
import struct
import subprocess
import sys
import unittest

from elftools.elf.elffile import ELFFile

SOURCE = os.environ.get("KS_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../..")))
BUILD = os.environ.get("KS_BUILD_DIR", os.path.join(SOURCE, "build"))
SAMPLE = os.path.join(BUILD, "sample")

PT_LOAD, PT_DYNAMIC, PT_KIP, PT_KOPTS = 1, 2, 0x10, 0x11
KIP_MAGIC, KIP_VERSION = 0x4BE63751, 0x87004444
KOPT_MAGIC, KOPT_SIZE = 0x51374B43, 192


class Program:
    def __init__(self, name):
        path = os.path.join(SAMPLE, name)
        if not os.path.exists(path):
            sys.exit(f"missing {path} (run make samples)")
        with open(path, "rb") as f:
            self.data = f.read()
        self.elf = ELFFile(io.BytesIO(self.data))
        self.segments = [s.header for s in self.elf.iter_segments()]

    def of_type(self, t):
        return [s for s in self.segments if s.p_type == t or s.p_type == {1: "PT_LOAD", 2: "PT_DYNAMIC"}.get(t)]

    def loaded_bytes(self, paddr, size):
        """What the loader copies to [paddr, paddr + size) from the PT_LOADs."""
        for s in self.of_type(PT_LOAD):
            if s.p_paddr <= paddr and paddr + size <= s.p_paddr + s.p_filesz:
                off = s.p_offset + paddr - s.p_paddr
                return self.data[off:off + size]
        raise AssertionError(f"{paddr:#x}+{size:#x} not in the file part of a PT_LOAD")


def u32(b, off):
    return struct.unpack_from("<I", b, off)[0]


def u64(b, off):
    return struct.unpack_from("<Q", b, off)[0]


def strings(b, off):
    out = []
    while b[off] != 0:
        end = b.index(0, off)
        out.append(b[off:end].decode())
        off = end + 1
    return out


class ElfBasics(unittest.TestCase):
    def test_aarch64_executables_with_their_own_program_headers(self):
        expected = {
            "kernel.elf": ["PT_LOAD", "PT_LOAD", PT_KIP, PT_KOPTS],
            "pager.elf": ["PT_LOAD", "PT_LOAD"],
            "roottask.elf": ["PT_LOAD", "PT_LOAD", "PT_DYNAMIC"],
        }
        for name, types in expected.items():
            with self.subTest(name):
                p = Program(name)
                self.assertEqual(p.elf["e_machine"], "EM_AARCH64")
                self.assertEqual(p.elf.elfclass, 64)
                self.assertTrue(p.elf.little_endian)
                self.assertEqual([s.p_type for s in p.segments], types)
                entry = p.elf["e_entry"]
                text = [s for s in p.of_type(PT_LOAD) if s.p_flags & 1]
                self.assertEqual(len(text), 1)
                self.assertTrue(text[0].p_paddr <= entry < text[0].p_paddr + text[0].p_filesz)

    def test_only_the_root_task_is_position_independent(self):
        self.assertEqual(Program("kernel.elf").of_type(PT_DYNAMIC), [])
        self.assertEqual(Program("pager.elf").of_type(PT_DYNAMIC), [])
        rt = Program("roottask.elf")
        self.assertEqual(len(rt.of_type(PT_DYNAMIC)), 1)
        relocs = [r for sec in rt.elf.iter_sections() if sec.name == ".rela.dyn" for r in sec.iter_relocations()]
        # A table of pointers that must be relocated when the task is moved.
        self.assertGreater(len(relocs), 0)
        self.assertEqual({r["r_info_type"] for r in relocs}, {1027})  # R_AARCH64_RELATIVE only

    def test_pager_has_a_zero_filled_data_segment(self):
        data = Program("pager.elf").of_type(PT_LOAD)[1]
        self.assertEqual(data.p_filesz, 0)
        self.assertGreater(data.p_memsz, 0)


class KernelInfoPages(unittest.TestCase):
    def setUp(self):
        self.k = Program("kernel.elf")
        (self.seg,) = self.k.of_type(PT_KIP)

    def test_two_pages_in_loaded_data(self):
        self.assertEqual(self.seg.p_paddr % 4096, 0)
        self.assertEqual(self.seg.p_memsz, 2 * 4096)
        self.k.loaded_bytes(self.seg.p_paddr, self.seg.p_memsz)

    def test_node_pages(self):
        pages = self.k.loaded_bytes(self.seg.p_paddr, 8192)
        for node in (0, 1):
            with self.subTest(node=node):
                kip = pages[node * 4096:(node + 1) * 4096]
                self.assertEqual(kip[0:4], b"Q7\xe6K")
                self.assertEqual(u32(kip, 0), KIP_MAGIC)
                self.assertEqual(u32(kip, 8), KIP_VERSION)
                self.assertEqual(kip[0x19], node)
                # loader-written fields start out empty
                for off in (0x48, 0x88, 0x1C0, 0x1E0, 0x1F8):
                    self.assertEqual(u64(kip, off), 0, hex(off))
                slots, desc = u64(kip, 0xA8) & 0xFFFFFFFF, u64(kip, 0xA8) >> 32
                str_off = 16 * kip[0x10]
                self.assertGreaterEqual(desc, 760)
                self.assertGreater(slots, 0)
                self.assertLessEqual(desc + 16 * slots, str_off)
                self.assertEqual(kip[desc:desc + 16 * slots], bytes(16 * slots))
                found = strings(kip, str_off)
                self.assertEqual(found[0], "Kernstart sample kernel 1.0")
                self.assertIn("arm:hyp", found[1:])
                (placeholder,) = [s for s in found if s.startswith("utest_opts=")]
                self.assertGreaterEqual(len(placeholder) - len("utest_opts="), 16)


class KernelOptionsPages(unittest.TestCase):
    def test_one_record_per_node(self):
        k = Program("kernel.elf")
        (seg,) = k.of_type(PT_KOPTS)
        self.assertEqual(seg.p_memsz, 2 * KOPT_SIZE)
        pages = k.loaded_bytes(seg.p_paddr, seg.p_memsz)
        for node in (0, 1):
            with self.subTest(node=node):
                rec = pages[node * KOPT_SIZE:(node + 1) * KOPT_SIZE]
                self.assertEqual(rec[0:4], b"CK7Q")
                self.assertEqual(u32(rec, 0), KOPT_MAGIC)
                self.assertEqual(u32(rec, 4), 4)
                self.assertEqual(u32(rec, 188), node)
                self.assertEqual(rec[8:188], bytes(180))


class ManifestModules(unittest.TestCase):
    def test_expected_command_lines_follow_the_record_order(self):
        with open(os.path.join(SAMPLE, "expected-cmdlines.txt")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines, [
            "1 kernel -nokdx -utest_opts=demo",
            "2 pager0",
            "3 roottask rom/hello",
            "0 rom/hello",
            "0 rom/motd",
            "0 expected-cmdlines",
        ])
        with open(os.path.join(SAMPLE, "expected-cmdlines-semihost.txt")) as f:
            self.assertEqual(f.readline(), "1 kernel -nokdx -utest_opts=demo -semihost-exit\n")

    def test_manifest_rules_of_the_image_tool(self):
        manifest = (
            "loader kernstart -wait\n"
            "module a/b.txt  # no command line: the file's base name\n"
            "  roottask r.elf reloc=y -- rt  x  \n"
            "module c.txt name=cee nodes=0\n"
            "# a comment line\n"
            "kernel k.elf -- kernel -nokdx\n"
            "pager0 p.elf --\n"
        )
        out = subprocess.run(["awk", "-f", os.path.join(SOURCE, "sample/expected-cmdlines.awk")],
                             input=manifest, capture_output=True, text=True, check=True).stdout
        self.assertEqual(out.splitlines(), ["3 rt  x", "1 kernel -nokdx", "2 ", "0 b.txt", "0 cee"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
