"""kernstart-image: the boot image it builds from a small loader-like PE
image, byte for byte; what inspect prints; reproducibility; the refusals."""

import hashlib
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import image_fixtures as fx  # noqa: E402
import ksboot  # noqa: E402

TOOL = os.path.join(ksboot.BIN, "kernstart-image")
EPOCH = "1700000000"  # 2023-11-14 22:13:20 UTC


def run(args, epoch=EPOCH):
    env = dict(os.environ)
    env["SOURCE_DATE_EPOCH"] = epoch
    return subprocess.run([TOOL] + args, capture_output=True, env=env)


def image_attrs(name="unknown", date="2023-11-14 22:13:20", host="unknown", user="unknown"):
    """Under SOURCE_DATE_EPOCH, host, user and name are "unknown" unless the
    manifest says otherwise."""
    name, host, user = name.encode(), host.encode(), user.encode()
    return [(b"q7i:PT", b"rpi"), (b"q7i:creation-date", date.encode()),
            (b"q7i:creation-host", host), (b"q7i:creation-name", name),
            (b"q7i:creation-user", user), (b"q7i:loadaddr", b""),
            (b"q7i:modification-date", date.encode()), (b"q7i:modification-host", host),
            (b"q7i:modification-name", name), (b"q7i:modification-user", user),
            (b"q7i:rambase", b"0x0"), (b"q7i:uefi", b"y")]


class Fixture(fx.Folder, unittest.TestCase):
    def setUp(self):
        self.make_folder()
        self.write("kernstart.efi", fx.fake_loader())
        os.mkdir(self.path("sample"))
        self.kernel = bytes(range(256)) + b"K" * (0x14E - 256)
        self.pager = b"P" * 4096
        self.root = b"R" * 5000
        self.hello = b"hello\n"
        self.write("sample/kernel.elf", self.kernel)
        self.write("sample/pager.elf", self.pager)
        self.write("sample/roottask.elf", self.root)
        self.write("sample/hello.txt", self.hello)
        self.write("boot.manifest", (
            "# the sample image\n"
            "loader   kernstart -modaddr 0x1100000\n"
            "kernel   sample/kernel.elf -- kernel -nokdx\n"
            "\n"
            "pager0   sample/pager.elf   # the root pager\n"
            "roottask sample/roottask.elf reloc=y nodes=0 -- roottask rom/hello\n"
            "module   sample/hello.txt name=hello\n").encode())
        self.modules = [
            (1, b"kernel.elf", b"kernel -nokdx", None, self.kernel),
            (2, b"pager.elf", b"pager.elf", None, self.pager),
            (3, b"roottask.elf", b"roottask rom/hello", [(b"reloc", b"y"), (b"nodes", b"0")],
             self.root),
            (0, b"hello", b"hello", None, self.hello),
        ]

    def build(self, *extra, out="boot.efi", manifest="boot.manifest", epoch=EPOCH):
        # The modules here are byte patterns, not programs the loader could
        # lay out: these tests are about the image's layout.
        args = ["build", "--unchecked", "--loader", self.path("kernstart.efi"), "-o",
                self.path(out)]
        if manifest:
            args += ["--manifest", self.path(manifest)]
        p = run(args + list(extra), epoch)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual(p.stderr, b"")
        return self.read(out)


class BuildTest(Fixture):
    def test_module_area_bytes(self):
        img = self.build()
        area = 0x3000  # next 4 KiB boundary after .data (0x2000 + 0x400)
        want, header = fx.expected_area(area, image_attrs(),
                                     b"kernstart -modaddr 0x1100000", self.modules)
        # The loader is kept, zeros follow it up to the area, the file ends
        # with the last module's data padded to the file alignment.
        loader = fx.fake_loader()
        size = len(img) - fx.DATA_RVA
        patched = bytearray(loader)
        struct.pack_into("<I", patched, fx.INIT_DATA_POS, size)
        struct.pack_into("<I", patched, fx.SIZE_OF_IMAGE_POS, (len(img) + 0xFFF) & ~0xFFF)
        struct.pack_into("<I", patched, fx.DATA_HEADER + 8, size)
        struct.pack_into("<I", patched, fx.DATA_HEADER + 16, size)
        struct.pack_into("<IIQQQQQQQ", patched, fx.INFO_RVA + 32, 0, 1, 0, 0, fx.OWN_END, area, 0,
                         header, area)
        self.assertEqual(img[:len(loader)], bytes(patched))
        self.assertEqual(img[len(loader):area], bytes(area - len(loader)))
        self.assertEqual(img[area:area + len(want)], want)
        self.assertEqual(len(img), area + len(want) + (-len(want) % 0x200))
        self.assertEqual(img[area + len(want):], bytes(len(img) - area - len(want)))
        self.assertEqual(header % 8, 0)
        # Data blocks at 4 KiB boundaries, in record order.
        recs = [struct.unpack_from("<q", img, header + 56 + 96 * i + 0x28)[0] + header + 56 + 96 * i
                for i in range(4)]
        self.assertEqual(recs, [0x4000, 0x5000, 0x6000, 0x8000])

    def test_large_modules_streamed(self):
        # Modules larger than the tool's digest slices and of odd sizes, more
        # of them than it runs threads, the PE checksum kept: the same
        # layout as for small ones, every byte in its place.
        self.check_large_modules(self.dir)

    def test_large_modules_from_another_file_system(self):
        # The system cannot copy from a tmpfs into the output's file system
        # (copy_file_range: EXDEV): the plain copy gives the same image.
        shm = "/dev/shm"
        if not os.path.isdir(shm) or os.stat(shm).st_dev == os.stat(self.dir).st_dev:
            self.skipTest("no tmpfs apart from the output's file system at /dev/shm")
        with tempfile.TemporaryDirectory(dir=shm) as inputs:
            self.check_large_modules(inputs, 66 * 2**20 + 5)

    def check_large_modules(self, folder, larger=None):
        self.write("kernstart.efi", fx.fake_loader(checksum=0x1234))
        sizes = [3 * 2**20 + 17, 1, 2**20, 4097, 2 * 2**20 - 1, 5000]
        sizes += [4096 * k + 3 for k in range(9)]
        if larger:
            sizes.append(larger)
        big = []
        lines = [self.read("boot.manifest")]
        for i, n in enumerate(sizes):
            data = random.Random(i).randbytes(n)
            path = os.path.join(folder, f"m{i}.bin")
            with open(path, "wb") as f:
                f.write(data)
            lines.append(f"module {path} name=m{i} -- m{i} {n}\n".encode())
            big.append((0, f"m{i}".encode(), f"m{i} {n}".encode(), None, data))
        self.write("big.manifest", b"".join(lines))
        img = self.build(manifest="big.manifest")
        area = 0x3000
        want, header = fx.expected_area(area, image_attrs(),
                                     b"kernstart -modaddr 0x1100000", self.modules + big)
        self.assertEqual(img[area:area + len(want)], want)
        self.assertEqual(len(img), area + len(want) + (-len(want) % 0x200))
        self.assertEqual(img[area + len(want):], bytes(len(img) - area - len(want)))
        self.assertEqual(struct.unpack_from("<I", img, fx.DATA_HEADER + 16)[0],
                         len(img) - fx.DATA_RVA)
        import pefile
        pe = pefile.PE(data=img)
        self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())

    def test_image_info_and_pe_headers(self):
        img = self.build()
        info = struct.unpack_from("<32sIIQQQQQQQ", img, fx.INFO_RVA)
        self.assertEqual(info[0], fx.INFO_MAGIC)
        area = 0x3000
        header = info[8]
        self.assertEqual(info[1:], (0, 1, 0, 0, fx.OWN_END, area, 0, header, area))
        self.assertEqual(img[header:header + 32], fx.HEADER_MAGIC)
        import pefile
        pe = pefile.PE(data=img)
        data = pe.sections[1]
        self.assertEqual(data.Name.rstrip(b"\0"), b".data")
        self.assertEqual(data.SizeOfRawData, len(img) - fx.DATA_RVA)
        self.assertEqual(data.Misc_VirtualSize, len(img) - fx.DATA_RVA)
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfImage, (len(img) + 0xFFF) & ~0xFFF)
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfInitializedData, len(img) - fx.DATA_RVA)
        self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, 0)
        self.assertEqual(pe.sections[0].SizeOfRawData, 0x1000)

    def test_loader_file_shorter_than_its_section(self):
        full = self.build()
        self.write("kernstart.efi", fx.fake_loader(trim=True))
        self.assertLess(len(self.read("kernstart.efi")), fx.DATA_RVA + fx.DATA_RAW)
        self.assertEqual(self.build(), full)

    def test_checksum_recomputed_when_used(self):
        self.write("kernstart.efi", fx.fake_loader(checksum=0x1234))
        img = self.build()
        import pefile
        pe = pefile.PE(data=img)
        self.assertNotEqual(pe.OPTIONAL_HEADER.CheckSum, 0x1234)
        self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())

    def test_own_end(self):
        # From the ELF file's marker, else where the relocation records
        # begin, else the end of the loader's data.
        self.write("kernstart.so", fx.loader_elf(fx.fake_loader(), [("_kernstart_end", 0x2130)]))
        cases = [
            ((), {}, fx.OWN_END),
            (("--loader-elf", self.path("kernstart.so")), {}, 0x2130),
            ((), {"relocs": False}, fx.DATA_RVA + fx.DATA_RAW),
        ]
        for extra, kw, want in cases:
            with self.subTest(extra=extra, kw=kw):
                self.write("kernstart.efi", fx.fake_loader(**kw))
                img = self.build(*extra)
                self.assertEqual(struct.unpack_from("<Q", img, fx.INFO_RVA + 0x38)[0], want)

    def test_module_options_equal_manifest(self):
        a = self.build()
        os.chdir(self.dir)
        b = self.build("--module", "loader kernstart -modaddr 0x1100000",
                       "--module", "kernel sample/kernel.elf -- kernel -nokdx",
                       "--module", "pager0 sample/pager.elf",
                       "--module", "roottask sample/roottask.elf reloc=y nodes=0 -- roottask rom/hello",
                       "--module", "module sample/hello.txt name=hello", manifest=None)
        self.assertEqual(a, b)

    def test_reproducible(self):
        a = self.build()
        b = self.build()
        self.assertEqual(a, b)
        c = self.build(epoch="1700000001")
        diff = [i for i in range(len(a)) if a[i] != c[i]]
        self.assertEqual(len(a), len(c))
        # Only the last digit of the two dates changes.
        self.assertEqual(len(diff), 2)
        self.assertEqual({a[i] for i in diff}, {ord("0")})
        self.assertEqual({c[i] for i in diff}, {ord("1")})


class InspectTest(Fixture):
    def small(self):
        self.write("one.manifest", b"kernel sample/hello.txt nodes=1-3: -- k \"x\"\n")
        self.build(manifest="one.manifest", out="one.efi", epoch="0")
        return self.path("one.efi")

    def test_text(self):
        p = run(["inspect", self.small()])
        self.assertEqual(p.returncode, 0, p.stderr)
        host = user = "unknown"
        date = "1970-01-01 00:00:00"
        header = 0x3000 + len(fx.attr_block(image_attrs(date=date)))
        header += -header % 8
        want = (
            "Image_info at 0x2010:\n"
            "  0x20 value          0x0\n"
            "  0x24 filled in      0x1\n"
            "  0x28 value          0x0\n"
            "  0x30 base           0x0\n"
            "  0x38 own end        0x2140\n"
            "  0x40 module area    0x3000\n"
            "  0x48 address        0x0\n"
            f"  0x50 module header  {header:#x}\n"
            "  0x58 attributes     0x3000\n"
            "Image attributes:\n"
            '  q7i:PT = "rpi"\n'
            f'  q7i:creation-date = "{date}"\n'
            f'  q7i:creation-host = "{host}"\n'
            '  q7i:creation-name = "unknown"\n'
            f'  q7i:creation-user = "{user}"\n'
            '  q7i:loadaddr = ""\n'
            f'  q7i:modification-date = "{date}"\n'
            f'  q7i:modification-host = "{host}"\n'
            '  q7i:modification-name = "unknown"\n'
            f'  q7i:modification-user = "{user}"\n'
            '  q7i:rambase = "0x0"\n'
            '  q7i:uefi = "y"\n'
            'Loader command line: "kernstart"\n'
            "Modules: 1\n"
            '  0 kernel "hello.txt"\n'
            '    command line "k \\"x\\""\n'
            "    size 6 at 0x4000\n"
            "    md5 b1946ac92492d2347c6235b4d2611184 ok\n"
            '    attributes nodes="1-3:"\n'
            "Secure Boot signatures: none\n")
        self.assertEqual(p.stdout.decode(), want)

    def test_json_and_digest_mismatch(self):
        path = self.small()
        with open(path, "r+b") as f:
            f.seek(0x4000)
            f.write(b"J")
        p = run(["inspect", "--json", path])
        self.assertEqual(p.returncode, 0, p.stderr)
        j = json.loads(p.stdout)
        self.assertEqual(j["schema_version"], 2)
        self.assertEqual(j["image_info"]["module_area"], 0x3000)
        self.assertEqual(j["image_info"]["own_end"], fx.OWN_END)
        self.assertEqual(j["image_info"]["field_offsets"],
                         {"value_0x20": 0x20, "filled_in": 0x24, "value_0x28": 0x28, "base": 0x30,
                          "own_end": 0x38, "module_area": 0x40, "address_0x48": 0x48,
                          "module_header": 0x50, "image_attribute_block": 0x58})
        self.assertEqual(j["loader_command_line"], "kernstart")
        self.assertEqual({a["key"]: a["value"] for a in j["image_attributes"]}["q7i:uefi"], "y")
        m, = j["modules"]
        self.assertEqual((m["index"], m["kind"], m["kind_name"], m["name"], m["command_line"]),
                         (0, 1, "kernel", "hello.txt", 'k "x"'))
        self.assertEqual((m["size"], m["offset"], m["md5_compressed"]),
                         (6, 0x4000, fx.MD5_EMPTY.decode()))
        self.assertEqual(m["md5"], hashlib.md5(b"hello\n").hexdigest())
        self.assertFalse(m["md5_ok"])
        self.assertEqual(m["md5_actual"], hashlib.md5(b"Jello\n").hexdigest())
        self.assertEqual((m["file_offset"], m["has_attribute_block"]), (0x4000, True))
        self.assertEqual(j["digest_mismatches"], 1)
        self.assertEqual(m["attributes"], [{"key": "nodes", "value": "1-3:"}])

    def test_refuses_unfilled_and_damaged(self):
        p = run(["inspect", self.path("kernstart.efi")])
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"Image_info not filled in", p.stderr)
        path = self.small()
        with open(path, "rb") as f:
            img = bytearray(f.read())
        struct.pack_into("<Q", img, fx.INFO_RVA + 0x50, 0x7FFF0000)
        self.write("bad.efi", bytes(img))
        p = run(["inspect", self.path("bad.efi")])
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"the module header at image position 0x7fff0000 lies outside the file",
                      p.stderr)


class RefusalTest(Fixture):
    def test_bad_inputs(self):
        self.write("empty.bin", b"")
        self.write("nul.manifest", b"kernel sample/kernel.elf name=a\0b\n")
        self.write("nulcmd.manifest", b"kernel sample/kernel.elf -- ker\0nel\n")
        self.write("many.manifest", b"module sample/hello.txt\n" * 257)
        self.write("notpe.efi", b"MZ" + bytes(200))
        self.write("nomagic.efi", fx.fake_loader(magic=False))
        self.write("filled.efi", fx.fake_loader(filled=True))
        m = self.path("boot.manifest")
        cases = [
            ("not a PE image", ["--loader", self.path("notpe.efi"), "--manifest", m],
             "notpe.efi: no PE signature \"PE\\0\\0\" at 0x0, where the MZ header's field at "
             "0x3c points: the firmware refuses to load it"),
            ("no Image_info", ["--loader", self.path("nomagic.efi"), "--manifest", m],
             "nomagic.efi: no Image_info block (magic \"<< Vesk Kernstart Image Info >>\"): "
             "not a kernstart loader image"),
            ("filled in", ["--loader", self.path("filled.efi"), "--manifest", m],
             "filled.efi: Image_info already filled in"),
            ("missing file", ["--module", "kernel " + self.path("nothere.elf")],
             "nothere.elf: cannot open: No such file or directory"),
            ("empty file", ["--module", "kernel " + self.path("empty.bin")],
             "empty.bin: module file is empty (the loader refuses empty modules)"),
            ("257 modules", ["--manifest", self.path("many.manifest")],
             "257 modules given; the loader packs at most 256"),
            ("bad nodes", ["--module", "kernel x nodes=1-x"],
             "malformed \"nodes\" value '1-x'"),
            ("bad nodes item", ["--module", "kernel x nodes=1::2"],
             "malformed \"nodes\" value '1::2'"),
            ("NUL in name", ["--manifest", self.path("nul.manifest")],
             "nul.manifest:1: the module name contains a NUL byte"),
            ("NUL in cmdline", ["--manifest", self.path("nulcmd.manifest")],
             "nulcmd.manifest:1: the command line contains a NUL byte"),
            ("unknown kind", ["--module", "kernal x"], "unknown kind 'kernal'"),
            ("not key=value", ["--module", "kernel x reloc"], "'reloc' is not KEY=VALUE"),
        ]
        out = self.path("out.efi")
        for what, args, msg in cases:
            with self.subTest(what):
                full = ["build", "--unchecked", "-o", out] + args
                if "--loader" not in args:
                    full += ["--loader", self.path("kernstart.efi")]
                p = run(full)
                self.assertEqual(p.returncode, 1)
                self.assertIn(msg, p.stderr.decode())
                self.assertTrue(p.stderr.decode().startswith("kernstart-image: "))
                self.assertEqual(p.stdout, b"")
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 sorted(["boot.manifest", "empty.bin", "filled.efi",
                                         "kernstart.efi", "many.manifest", "nomagic.efi",
                                         "notpe.efi", "nul.manifest", "nulcmd.manifest",
                                         "sample"]))


if __name__ == "__main__":
    ksboot.need(TOOL, "the image tool (run make host)")
    unittest.main(argv=[sys.argv[0], "-v"])
