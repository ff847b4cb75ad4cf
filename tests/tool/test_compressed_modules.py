"""Modules stored compressed (compress=zstd): what build writes into the
record (read back from the image's bytes, the stream decompressed with the
zstd program), what verify says of a damaged stream or digest, what build
refuses; and in kernstart-sim the module the kernel receives, byte for
byte from the memory image, and the stop on a damaged stream."""

import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from boot_image import (REC_DATA, REC_MD5_COMPRESSED, REC_MD5_DATA, REC_SIZE, REC_UNCOMP_SIZE,
                        Image)
from ksboot import BIN, BUILD, need, sim

SAMPLE = os.path.join(BUILD, "sample")
TOOL = os.path.join(BIN, "kernstart-image")
LOADER = os.path.join(BUILD, "kernstart.efi")
LOADER_ELF = os.path.join(BUILD, "board/kernstart.so")
MD5_EMPTY = "d41d8cd98f00b204e9800998ecf8427e"
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"
INFO_MAGIC = b"<< Vesk Kernstart Image Info >>\0"


def text_data(size):
    """Compressible data that is not all one byte: numbered lines."""
    out, i = [], 0
    n = 0
    while n < size:
        line = b"%d: the quick brown fox %x\n" % (i, (i * 2654435761) & 0xFFFF)
        out.append(line)
        n += len(line)
        i += 1
    return b"".join(out)[:size]


def cstring(data, pos):
    return bytes(data[pos:data.index(b"\0", pos)]).decode()


class Compressed(unittest.TestCase):
    def setUp(self):
        need(TOOL, "the image tool (run make)")
        self.tmp = tempfile.mkdtemp(prefix="ks-zstd-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        for name in ("kernel.elf", "pager.elf", "roottask.elf"):
            os.symlink(need(os.path.join(SAMPLE, name), "the sample build (run make)"),
                       os.path.join(self.tmp, name))
        self.big = text_data(1 << 20)
        with open(os.path.join(self.tmp, "big.txt"), "wb") as f:
            f.write(self.big)
        with open(os.path.join(self.tmp, "small.txt"), "wb") as f:
            f.write(b"stored as is\n")

    def manifest(self, big_line="module big.txt name=big compress=zstd -- rom/big"):
        path = os.path.join(self.tmp, "m.manifest")
        with open(path, "w") as f:
            f.write("loader kernstart -modaddr 0x1100000\n"
                    "kernel kernel.elf -- kernel -nokdx\n"
                    "pager0 pager.elf\n"
                    "roottask roottask.elf reloc=y -- roottask rom/big\n"
                    "module small.txt name=small -- rom/small\n"
                    f"{big_line}\n")
        return path

    def build(self, loader=LOADER, loader_elf=LOADER_ELF, manifest=None, check=True):
        out = os.path.join(self.tmp, "z.efi")
        elf = ["--loader-elf", loader_elf] if loader_elf else []
        p = subprocess.run([TOOL, "build", "--board", "rpi3,rpi4", "--loader", loader, *elf,
                            "--manifest", manifest or self.manifest(), "-o", out],
                           capture_output=True, text=True)
        if check:
            self.assertEqual(p.returncode, 0, p.stderr)
        return out, p

    def test_record_holds_the_stream_and_describes_the_data(self):
        path, _ = self.build()
        img = Image(path)
        data = img.data
        r = img.records[4]
        size, unpacked = struct.unpack_from("<II", data, r + REC_SIZE)
        stream = bytes(data[img.ref(4, REC_DATA):img.ref(4, REC_DATA) + size])
        self.assertEqual(stream[:4], ZSTD_MAGIC)
        self.assertEqual(unpacked, len(self.big))
        self.assertLess(size, len(self.big) // 3)
        self.assertEqual(cstring(data, img.ref(4, REC_MD5_COMPRESSED)),
                         hashlib.md5(stream).hexdigest())
        self.assertEqual(cstring(data, img.ref(4, REC_MD5_DATA)),
                         hashlib.md5(self.big).hexdigest())
        # An independent decompressor gives the data back.
        p = subprocess.run(["zstd", "-d", "-c"], input=stream, capture_output=True, check=True)
        self.assertEqual(p.stdout, self.big)
        # The module stored as is keeps the digest of zero bytes.
        r3 = img.records[3]
        self.assertEqual(struct.unpack_from("<II", data, r3 + REC_SIZE), (13, 13))
        self.assertEqual(cstring(data, img.ref(3, REC_MD5_COMPRESSED)), MD5_EMPTY)

        p = subprocess.run([TOOL, "verify", "--board", "rpi3,rpi4", path], capture_output=True,
                           text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        # extract gives the data, as the kernel receives it.
        p = subprocess.run([TOOL, "extract", path, "big", "-o", "-"], capture_output=True)
        self.assertEqual((p.returncode, p.stdout), (0, self.big), p.stderr)
        m = json.loads(subprocess.run([TOOL, "inspect", "--json", path], capture_output=True,
                                      check=True).stdout)["modules"][4]
        self.assertEqual((m["compressed"], m["size"], m["uncompressed_size"], m["md5_ok"],
                          m["unpack_error"]), (True, size, len(self.big), True, ""))

    def test_verify_checks_the_compressed_form(self):
        path, _ = self.build()
        img = Image(path)
        at = img.ref(4, REC_DATA)
        size = struct.unpack_from("<I", img.data, img.records[4] + REC_SIZE)[0]
        recorded = cstring(img.data, img.ref(4, REC_MD5_COMPRESSED))
        img.data[at + size // 2] ^= 0x40
        damaged = hashlib.md5(bytes(img.data[at:at + size])).hexdigest()
        bad = img.write(os.path.join(self.tmp, "bad.efi"))
        p = subprocess.run([TOOL, "verify", "--board", "rpi4", bad], capture_output=True, text=True)
        self.assertEqual(p.returncode, 1)
        lines = p.stdout.splitlines() + p.stderr.splitlines()
        self.assertIn(f'{bad}: module 4 "big": the compressed form\'s MD5 digest is {damaged}, '
                      f"its record says {recorded}", lines)
        self.assertTrue(any(re.fullmatch(re.escape(f'{bad}: module 4 "big": the compressed form '
                                                   "does not unpack: damaged (zstd: ") + r".+\) "
                                         r"\(the loader stops the boot naming the module\)", l)
                            for l in lines), lines)

        # Only the recorded digest changed: that one line.
        img = Image(path)
        pos = img.ref(4, REC_MD5_COMPRESSED)
        img.data[pos:pos + 32] = b"0" * 32
        bad = img.write(os.path.join(self.tmp, "bad2.efi"))
        p = subprocess.run([TOOL, "verify", "--board", "rpi4", bad], capture_output=True,
                           text=True)
        problems = [l for l in p.stdout.splitlines() + p.stderr.splitlines() if 'module 4 "big":' in l]
        self.assertEqual(problems, [f'{bad}: module 4 "big": the compressed form\'s MD5 digest is '
                                    f"{recorded}, its record says {'0' * 32}"])

    def test_verify_refuses_a_stream_larger_than_its_record(self):
        path, _ = self.build()
        img = Image(path)
        struct.pack_into("<I", img.data, img.records[4] + REC_UNCOMP_SIZE, 1000)
        bad = img.write(os.path.join(self.tmp, "small.efi"))
        p = subprocess.run([TOOL, "verify", "--board", "rpi4", bad], capture_output=True,
                           text=True)
        self.assertEqual(p.returncode, 1)
        lines = p.stdout.splitlines() + p.stderr.splitlines()
        self.assertIn(f'{bad}: module 4 "big": the compressed form does not unpack: the stream '
                      f"holds {len(self.big)} bytes, more than the 1000 its record says (the "
                      "loader stops the boot naming the module)", lines)
        # The board run stops where the loader does.
        self.assertIn(f"{bad}: rpi4: the loader stops: Module 4 'big': the compressed stream "
                      f"holds {len(self.big)} bytes, more than the 1000 its record says", lines)

    def test_no_compressed_form_digest_means_stored_as_is(self):
        # A compressed-form digest reference of 0 names no digest: the
        # loader takes the data as stored, and so do inspect and verify.
        path, _ = self.build()
        img = Image(path)
        img.point(3, REC_MD5_COMPRESSED, img.records[3])
        bare = img.write(os.path.join(self.tmp, "bare.efi"))
        m = json.loads(subprocess.run([TOOL, "inspect", "--json", bare], capture_output=True,
                                      check=True).stdout)["modules"][3]
        self.assertEqual((m["name"], m["compressed"], m["md5_ok"], m["unpack_error"]),
                         ("small", False, True, ""))
        p = subprocess.run([TOOL, "verify", "--board", "rpi4", bare], capture_output=True,
                           text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_build_refuses(self):
        with open(LOADER, "rb") as f:
            old = bytearray(f.read())
        info = old.index(INFO_MAGIC)
        self.assertEqual(struct.unpack_from("<I", old, info + 0x20)[0], 1)
        struct.pack_into("<I", old, info + 0x20, 0)
        old_loader = os.path.join(self.tmp, "old.efi")
        with open(old_loader, "wb") as f:
            f.write(old)
        where = os.path.join(self.tmp, "m.manifest")
        cases = [
            ({"loader": old_loader, "loader_elf": None},
             f"kernstart-image: {where}:6: {old_loader} does not unpack compressed modules (its "
             "Image_info has no bit 0x1 at 0x20): store big as is or use a newer loader"),
            ({"big_line": "module big.txt compress=lz4"},
             f"kernstart-image: {where}:6: compress=lz4: expected zstd or zstd:N with N from 1 "
             "to 19"),
            ({"big_line": "module big.txt compress=zstd:20"},
             f"kernstart-image: {where}:6: compress=zstd:20: expected zstd or zstd:N with N "
             "from 1 to 19"),
        ]
        for kw, message in cases:
            with self.subTest(message):
                line = kw.pop("big_line", None)
                if line:
                    kw["manifest"] = self.manifest(line)
                out, p = self.build(check=False, **kw)
                self.assertEqual((p.returncode, p.stderr.strip()), (1, message))
                self.assertFalse(os.path.exists(out))
        path = self.manifest()
        with open(path) as f:
            text = f.read().replace("kernel kernel.elf", "kernel kernel.elf compress=zstd")
        with open(path, "w") as f:
            f.write(text)
        out, p = self.build(check=False, manifest=path)
        self.assertEqual((p.returncode, p.stderr.strip()),
                         (1, f"kernstart-image: {where}:2: compress= is for modules of kind "
                             "module: the loader reads a kernel in place, before it unpacks "
                             "anything"))

    def sim_boot(self, image):
        jpath, cpath = os.path.join(self.tmp, "h.json"), os.path.join(self.tmp, "mem.core")
        rc, out, err = sim(["--json", jpath, "--core", cpath, image])
        return rc, out.decode().replace("\r\n", "\n"), err, jpath, cpath

    def test_kernel_receives_the_decompressed_module(self):
        from elftools.elf.elffile import ELFFile

        path, _ = self.build()
        rc, text, err, jpath, cpath = self.sim_boot(path)
        self.assertEqual(rc, 0, text + err)
        self.assertRegex(text, r"\n  unpacking module 04 \{ [0-9a-f]+-[0-9a-f]+ \} -> "
                               r"\{ [0-9a-f]+-[0-9a-f]+ \} \[%d\]\n" % len(self.big))
        with open(jpath) as f:
            mbi = json.load(f)["mbi"]
        with open(cpath, "rb") as f:
            loads = [s.header for s in ELFFile(f).iter_segments() if s["p_type"] == "PT_LOAD"]

            def read(addr, n):
                for h in loads:
                    if h.p_paddr <= addr and addr + n <= h.p_paddr + h.p_filesz:
                        f.seek(h.p_offset + addr - h.p_paddr)
                        return f.read(n)
                raise AssertionError("%#x not in the core file" % addr)

            mods, count = struct.unpack("<QI", read(mbi + 0x10, 12))
            got = {}
            for j in range(count):
                kind, start, end, cl = struct.unpack("<QQQQ", read(mods + 32 * j, 32))
                name = read(cl, 64).split(b"\0")[0].decode()
                got[name] = read(start, end - start)
                if name == "rom/big":
                    # The slot's rest is zero.
                    pad = (-(end - start)) % 4096
                    self.assertEqual(read(end, pad), bytes(pad))
        self.assertEqual(got["rom/big"], self.big)
        self.assertEqual(got["rom/small"], b"stored as is\n")

    def test_damaged_stream_stops_the_boot_naming_the_module(self):
        path, _ = self.build()
        img = Image(path)
        at = img.ref(4, REC_DATA)
        size = struct.unpack_from("<I", img.data, img.records[4] + REC_SIZE)[0]
        img.data[at + size - 1] ^= 1  # in the frame's checksum
        bad = img.write(os.path.join(self.tmp, "bad.efi"))
        rc, text, err, _, _ = self.sim_boot(bad)
        self.assertIn("\n  unpacking module 04 ", text)
        self.assertIn("\nModule 4 'big': the compressed stream is damaged (zstd: Restored data "
                      "doesn't match checksum)\n", text)
        self.assertNotIn("Starting kernel", text)


if __name__ == "__main__":
    unittest.main()
