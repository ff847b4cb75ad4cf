"""kernstart-image verify, list and extract on an image the tool built and
on one written by hand; --help, --version and usage errors of every verb;
"-" as standard output; an image carrying the Image_info magic inside a
module; sign's reports; interrupted build and sign."""

import hashlib
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import image_fixtures as fx  # noqa: E402
import ksboot  # noqa: E402

TOOL = os.path.join(ksboot.BIN, "kernstart-image")
VERBS = ["build", "inspect", "verify", "list", "extract", "sign"]


def run(args, **kw):
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    env.update(kw.pop("env", {}))
    return subprocess.run([TOOL] + args, capture_output=True, env=env, **kw)


class Verbs(fx.Folder, unittest.TestCase):
    def setUp(self):
        self.make_folder()
        self.kernel = fx.elf_program()
        self.root = fx.elf_program(paddr=0x400000, kip=False, dynamic=True)
        self.data = bytes(range(256)) * 20 + b"tail"
        for name, data in (("kernstart.efi", fx.fake_loader()), ("kernel.elf", self.kernel),
                           ("root.elf", self.root), ("data.bin", self.data),
                           ("dup.bin", b"second\n")):
            self.write(name, data)
        self.write("boot.manifest", b"kernel kernel.elf -- kernel -x\n"
                   b"roottask root.elf reloc=y nodes=0:2 -- root\n"
                   b"module data.bin name=blob -- rom/blob\n"
                   b"module dup.bin name=blob\n"
                   b"module dup.bin name=\xc3\xbcn\xc3\xaf\n")

    def build(self, out="boot.efi", *extra):
        p = run(["build", "--board", "rpi3,rpi4", "--loader", self.path("kernstart.efi"), "--manifest",
                 self.path("boot.manifest"), "-o", self.path(out) if out != "-" else out,
                 *extra])
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        return p

    def hand_made(self):
        mods = [(1, b"kernel.elf", b"kernel", None, self.kernel),
                (0, b"blob", b"rom/blob", [(b"nodes", b"1-3:")], self.data)]
        self.write("hand.efi", fx.hand_made_image(mods))
        return self.path("hand.efi")

    def test_list(self):
        self.build()
        p = run(["list", self.path("boot.efi")])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.decode(), (
            f'0 kernel "kernel.elf" {len(self.kernel)} nodes all\n'
            f'1 roottask "root.elf" {len(self.root)} nodes 0:2\n'
            f'2 module "blob" {len(self.data)} nodes all\n'
            '3 module "blob" 7 nodes all\n'
            '4 module "\\xc3\\xbcn\\xc3\\xaf" 7 nodes all\n'))
        p = run(["list", self.hand_made()])
        self.assertEqual(p.stdout.decode(), f'0 kernel "kernel.elf" {len(self.kernel)} nodes all\n'
                         f'1 module "blob" {len(self.data)} nodes 1-3:\n')

    def test_extract_round_trip(self):
        self.build()
        img = self.path("boot.efi")
        for which, want in (("0", self.kernel), ("kernel.elf", self.kernel), ("1", self.root),
                            ("2", self.data), ("3", b"second\n"), ("\xfcn\xef", b"second\n")):
            with self.subTest(which):
                arg = which.encode("latin-1").decode("utf-8", "surrogateescape") \
                    if which.startswith("\xfc") else which
                arg = "\u00fcn\u00ef" if which.startswith("\xfc") else arg
                p = run(["extract", img, arg, "-o", self.path("out.bin")])
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(self.read("out.bin"), want)
        p = run(["extract", img, "root.elf", "-o", "-"])
        self.assertEqual((p.returncode, p.stdout), (0, self.root))
        p = run(["extract", self.hand_made(), "blob", "-o", "-"])
        self.assertEqual((p.returncode, p.stdout), (0, self.data))

    def test_extract_refusals(self):
        self.build()
        img = self.path("boot.efi")
        for which, msg in (
                ("blob", f'{img}: several modules are named "blob" (indices 2, 3): give the index'),
                ("nothere", f'{img}: no module named "nothere"'),
                ("9", f'{img}: no module named "9" and no module of that index (the image has 5)')):
            with self.subTest(which):
                p = run(["extract", img, which, "-o", self.path("x.bin")])
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr.decode(), f"kernstart-image: {msg}\n")
                self.assertFalse(os.path.exists(self.path("x.bin")))
        p = run(["extract", img, "0", "-o", img])
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"the output is an input, the image", p.stderr)

    def test_verify_good_images(self):
        self.build()
        for img in (self.path("boot.efi"), self.hand_made()):
            with self.subTest(img):
                p = run(["verify", "--board", "rpi3,rpi4", img])
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                out = p.stdout.decode()
                self.assertIn(f"{img}: rpi3: boots: the kernel is entered at 0x200000\n", out)
                self.assertIn(f"{img}: rpi4: boots: the kernel is entered at 0x200000\n", out)
                self.assertEqual(fx.checks_only(out, img),
                                 f"{img}: all checks hold, and it boots on every board checked\n")

    def test_verify_finds_each_problem(self):
        self.build()
        good = self.read("boot.efi")
        j = __import__("json").loads(run(["inspect", "--json", self.path("boot.efi")]).stdout)
        mods = j["modules"]
        header = j["image_info"]["module_header"]
        img = bytearray(good)
        # Damage the blob's data, zero a module size, misplace a module over
        # the loader, and give a 32-bit kernel.
        img[mods[2]["file_offset"] + 5] ^= 0xFF
        struct.pack_into("<I", img, mods[3]["record"] + 0x30, 0)
        struct.pack_into("<q", img, mods[4]["record"] + 0x28, 0x2000 - mods[4]["record"])
        img[mods[0]["file_offset"] + 4] = 1
        self.write("bad.efi", bytes(img))
        bad = self.path("bad.efi")
        p = run(["verify", "--board", "rpi3", bad])
        self.assertEqual(p.returncode, 1)
        # The loader on the board stops at the module that overlaps its own part.
        self.assertIn(f"{bad}: rpi3: the loader stops: ", p.stdout.decode(errors="replace"))
        p.stdout = fx.checks_only(p.stdout.decode("utf-8", "surrogateescape"), bad).encode(
            "utf-8", "surrogateescape")
        actual = hashlib.md5(bytes(img[mods[2]["file_offset"]:mods[2]["file_offset"]
                                      + mods[2]["size"]])).hexdigest()
        kernel = bytes(img[mods[0]["file_offset"]:mods[0]["file_offset"] + mods[0]["size"]])
        self.assertEqual(p.stdout, (
            f'{bad}: module 0 "kernel.elf": the data\'s MD5 digest is '
            f'{hashlib.md5(kernel).hexdigest()}, its record says {mods[0]["md5"]}\n'
            f'{bad}: module 2 "blob": the data\'s MD5 digest is {actual}, its record says '
            f'{mods[2]["md5"]}\n'
            f'{bad}: module 3 "blob": empty (the loader stops with "Module 3 \'blob\' empty, '
            'modules must not have zero size.")\n'
            f'{bad}: module 3 "blob": the data\'s MD5 digest is {fx.MD5_EMPTY.decode()}, its '
            f'record says {mods[3]["md5"]}\n'
            f'{bad}: module 4 "\xfcn\xef": the data\'s MD5 digest is '
            f'{hashlib.md5(bytes(img[0x2000:0x2007])).hexdigest()}, its record says '
            f'{mods[4]["md5"]}\n'
            f'{bad}: module 4 "\xfcn\xef"\'s data 0x2000-0x2006 overlaps the loader\'s own part '
            f'0x0-{fx.OWN_END - 1:#x} (the boot would stop with "region overlap")\n'
            f'{bad}: module 4 "\xfcn\xef"\'s data at 0x2000 lies before the module area\'s start '
            f'0x3000 (Image_info 0x40): the boot would stop with "... lies outside the module '
            f'area ..."\n'
            f'{bad}: module 0: "kernel.elf": not a 64-bit little-endian AArch64 ELF file: a 32-bit '
            'little-endian file for AArch64 (class 1, data encoding 1, machine 183); the loader takes the kernel as a 64-bit little-endian '
            'AArch64 ELF executable\n').encode("utf-8"))
        self.assertEqual(header % 8, 0)

    def test_verify_a_malformed_nodes_value(self):
        mods = [(1, b"kernel.elf", b"kernel", None, self.kernel),
                (0, b"blob", b"rom/blob", [(b"nodes", b"1:x")], self.data)]
        self.write("hand.efi", fx.hand_made_image(mods))
        p = run(["verify", "--board", "rpi3", self.path("hand.efi")])
        # The loader skips the module and boots.
        self.assertIn(self.path("hand.efi") + ": rpi3: boots: ", p.stdout.decode())
        self.assertEqual((p.returncode, fx.checks_only(p.stdout.decode(), self.path("hand.efi"))),
                         (1, self.path("hand.efi") + (
            ': module 1 "blob": malformed "nodes" value \'1:x\' (the loader prints "Invalid '
            '\'nodes\' range" and skips the module)\n')))

    def test_verify_and_inspect_refuse_damaged_structure(self):
        self.build()
        img = bytearray(self.read("boot.efi"))
        struct.pack_into("<Q", img, fx.INFO_RVA + 0x50, 0x7FFF0000)
        self.write("bad.efi", bytes(img))
        p = run(["verify", self.path("bad.efi")])
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout.decode(), self.path("bad.efi") + ": the module header at image "
                         "position 0x7fff0000 lies outside the file\n")
        p = run(["verify", self.path("kernstart.efi")])
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"Image_info not filled in", p.stdout)

    def test_inspect_says_a_digest_mismatch(self):
        self.build()
        j = __import__("json").loads(run(["inspect", "--json", self.path("boot.efi")]).stdout)
        img = bytearray(self.read("boot.efi"))
        img[j["modules"][2]["file_offset"]] ^= 1
        self.write("bad.efi", bytes(img))
        p = run(["inspect", self.path("bad.efi")])
        self.assertEqual(p.returncode, 0)
        text = p.stdout.decode()
        actual = hashlib.md5(bytes([self.data[0] ^ 1]) + self.data[1:]).hexdigest()
        self.assertIn(f"    md5 {j['modules'][2]['md5']} MISMATCH: the data's digest is {actual}\n",
                      text)
        self.assertTrue(text.endswith("Digest mismatches: 1 (the image is damaged; "
                                      "kernstart-image verify lists every problem)\n"))

    def test_json_is_utf8_and_lists_are_lists(self):
        self.build()
        p = run(["inspect", "--json", self.path("boot.efi")])
        self.assertIn("\"name\": \"\u00fcn\u00ef\"".encode(), p.stdout)
        j = __import__("json").loads(p.stdout)
        self.assertEqual(j["modules"][4]["name"], "\u00fcn\u00ef")
        self.assertEqual(j["modules"][0]["attributes"], [])
        self.assertFalse(j["modules"][0]["has_attribute_block"])
        self.assertEqual(j["modules"][1]["attributes"], [{"key": "reloc", "value": "y"},
                                                         {"key": "nodes", "value": "0:2"}])

    def test_build_to_stdout(self):
        a = self.build().stdout
        self.assertEqual(a, b"")
        tmp = os.path.join(self.dir, "tmp")
        os.mkdir(tmp)
        p = run(["build", "--board", "rpi3,rpi4", "--loader", self.path("kernstart.efi"), "--manifest",
                 self.path("boot.manifest"), "-o", "-"], env={"TMPDIR": tmp})
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(p.stdout, self.read("boot.efi"))
        # A reader that stops early: nothing is left behind.
        r, w = os.pipe()
        os.close(r)
        p = subprocess.run([TOOL, "build", "--board", "rpi3,rpi4", "--loader", self.path("kernstart.efi"), "--manifest",
                            self.path("boot.manifest"), "-o", "-"], stdout=w,
                           stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=tmp))
        os.close(w)
        self.assertEqual(p.returncode, -signal.SIGPIPE)
        self.assertEqual(os.listdir(tmp), [])

    def test_help_and_version(self):
        p = run(["--version"])
        self.assertEqual(p.returncode, 0)
        self.assertRegex(p.stdout.decode(), r"^kernstart-image \S.*\n$")
        p = run(["--help"])
        self.assertEqual(p.returncode, 0)
        for verb in VERBS:
            self.assertIn(f"  {verb} ", p.stdout.decode())
            with self.subTest(verb):
                h = run([verb, "--help"])
                self.assertEqual((h.returncode, h.stderr), (0, b""))
                self.assertIn(f"Usage: kernstart-image {verb} [OPTIONS]", h.stdout.decode())

    def test_usage_errors(self):
        cases = [
            ([], "kernstart-image: A subcommand is required\n(see kernstart-image --help)\n"),
            (["frob"], "kernstart-image: unknown command 'frob'\n(see kernstart-image --help)\n"),
            (["build", "-o", "x"], "kernstart-image: --loader is required\n"
             "(see kernstart-image build --help)\n"),
            (["build", "--loader", "l", "-o", "x"], "kernstart-image: build needs --manifest or "
             "--module\n(see kernstart-image build --help)\n"),
            (["extract", "img", "0"], "kernstart-image: -o is required\n"
             "(see kernstart-image extract --help)\n"),
            (["list", "a", "b"], "kernstart-image: The following argument was not expected: b\n"
             "(see kernstart-image list --help)\n"),
        ]
        for args, msg in cases:
            with self.subTest(args):
                p = run(args)
                self.assertEqual((p.returncode, p.stderr.decode(), p.stdout), (2, msg, b""))


class MagicInAModule(unittest.TestCase):
    """A module that is a loader itself (its Image_info magic inside the
    module area) is no second block of the image."""

    def test_inspect_verify_and_sign_see_one_block(self):
        with tempfile.TemporaryDirectory() as d:
            for name, data in (("kernstart.efi", fx.fake_loader()),
                               ("kernel.elf", fx.elf_program()),
                               ("inner.efi", fx.fake_loader())):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
            img = os.path.join(d, "boot.efi")
            p = run(["build", "--board", "rpi3,rpi4", "--loader", os.path.join(d, "kernstart.efi"),
                     "--module", f"kernel {d}/kernel.elf", "--module", f"module {d}/inner.efi",
                     "-o", img])
            self.assertEqual((p.returncode, p.stderr), (0, b""))
            p = run(["inspect", img])
            self.assertEqual((p.returncode, p.stderr), (0, b""))
            self.assertIn(b"Image_info at 0x2010:\n", p.stdout)
            self.assertEqual(run(["verify", "--board", "rpi3,rpi4", img]).returncode, 0)
            # sign gets past its checks and reaches sbsign (here one that
            # only tells that it ran).
            fake = os.path.join(d, "bin")
            os.mkdir(fake)
            with open(os.path.join(fake, "sbsign"), "w") as f:
                f.write("#!/bin/sh\necho 'sbsign: ran' >&2\nexit 3\n")
            os.chmod(os.path.join(fake, "sbsign"), 0o755)
            p = run(["sign", "--key", "k", "--cert", "c", "-o", os.path.join(d, "s.efi"), img],
                    env={"PATH": fake + ":" + os.environ["PATH"]})
            self.assertEqual(p.returncode, 1)
            self.assertEqual(p.stderr.decode(), f"kernstart-image: sbsign failed to sign {img} "
                             "(exit status 3): sbsign: ran\n")
            self.assertEqual(sorted(os.listdir(d)),
                             ["bin", "boot.efi", "inner.efi", "kernel.elf", "kernstart.efi"])


class Signed(unittest.TestCase):
    """sign with Debian's sbsign and a key made here; verify --cert checks
    the signature; sign -o - writes the same bytes to standard output."""

    def test_sign_and_verify(self):
        with tempfile.TemporaryDirectory() as d:
            def p(name):
                return os.path.join(d, name)
            for name, data in (("kernstart.efi", fx.fake_loader()),
                               ("kernel.elf", fx.elf_program())):
                with open(p(name), "wb") as f:
                    f.write(data)
            subprocess.run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes",
                            "-sha256", "-days", "30", "-subj", "/CN=test/", "-keyout", p("db.key"),
                            "-out", p("db.crt")], check=True, capture_output=True)
            self.assertEqual(run(["build", "--board", "rpi3,rpi4", "--loader", p("kernstart.efi"), "--module",
                                  f"kernel {p('kernel.elf')}", "-o", p("boot.efi")]).returncode, 0)
            r = run(["sign", "--key", p("db.key"), "--cert", p("db.crt"), "-o", p("signed.efi"),
                     p("boot.efi")])
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            r = run(["verify", "--board", "rpi3", "--cert", p("db.crt"), p("signed.efi")])
            self.assertEqual((r.returncode, fx.checks_only(r.stdout.decode(), p("signed.efi"))),
                             (0, p("signed.efi") + ": all checks hold, the signature included, "
                              "and it boots on every board checked\n"))
            # The signature carries its signing time: compare what it covers.
            r = run(["sign", "--key", p("db.key"), "--cert", p("db.crt"), "-o", "-",
                     p("boot.efi")])
            self.assertEqual(r.returncode, 0)
            self.assertEqual(sorted(os.listdir(d)), ["boot.efi", "db.crt", "db.key", "kernel.elf",
                                                     "kernstart.efi", "signed.efi"])
            with open(p("stdout.efi"), "wb") as f:
                f.write(r.stdout)
            r = run(["verify", "--board", "rpi3", "--cert", p("db.crt"), p("stdout.efi")])
            self.assertEqual(r.returncode, 0, r.stdout)
            self.assertEqual(run(["inspect", p("stdout.efi")]).stdout,
                             run(["inspect", p("signed.efi")]).stdout)
            r = run(["verify", "--board", "rpi3", "--cert", p("db.crt"), p("boot.efi")])
            self.assertEqual((r.returncode, fx.checks_only(r.stdout.decode(), p("boot.efi"))),
                             (1, p("boot.efi") + ": the "
                             "signature does not verify against " + p("db.crt") + " (sbverify: "
                             "Signature verification failed)\n"))


class Interrupted(unittest.TestCase):
    """SIGINT or SIGTERM during build or sign: the temporary file goes, a
    previous output stays."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name
        for name, data in (("kernstart.efi", fx.fake_loader()), ("kernel.elf", fx.elf_program()),
                           ("old.efi", b"the previous output\n")):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)

    def temporaries(self):
        return [n for n in os.listdir(self.dir) if n.startswith(".old.efi.")]

    def interrupt_when_temporary_appears(self, args, sig, env=None):
        p = subprocess.Popen([TOOL] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=dict(os.environ, **(env or {})))
        deadline = time.monotonic() + 60
        while not self.temporaries():
            if p.poll() is not None or time.monotonic() > deadline:
                p.kill()
                self.fail("no temporary file seen: " + p.stderr.read().decode())
        p.send_signal(sig)
        p.wait(timeout=60)
        p.stderr.close()
        return p.returncode

    def test_build(self):
        # A large module keeps the temporary file there long enough.
        big = os.path.join(self.dir, "big.bin")
        with open(big, "wb") as f:
            f.truncate(32 << 20)
            f.write(b"x")
        old = os.path.join(self.dir, "old.efi")
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig=sig):
                # A machine busy enough may let the build finish before the
                # signal lands: then it is tried again.
                for _ in range(5):
                    rc = self.interrupt_when_temporary_appears(
                        ["build", "--board", "rpi3,rpi4", "--loader", os.path.join(self.dir, "kernstart.efi"),
                         "--module", f"kernel {self.dir}/kernel.elf", "--module",
                         f"module {big}", "-o", old], sig)
                    if rc != 0:
                        break
                    with open(old, "wb") as f:
                        f.write(b"the previous output\n")
                self.assertEqual(rc, -sig)
                self.assertEqual(self.temporaries(), [])
                with open(os.path.join(self.dir, "old.efi"), "rb") as f:
                    self.assertEqual(f.read(), b"the previous output\n")

    def test_sign(self):
        img = os.path.join(self.dir, "boot.efi")
        p = run(["build", "--board", "rpi3,rpi4", "--loader", os.path.join(self.dir, "kernstart.efi"),
                 "--module", f"kernel {self.dir}/kernel.elf", "-o", img])
        self.assertEqual(p.returncode, 0, p.stderr)
        fake = os.path.join(self.dir, "bin")
        os.mkdir(fake)
        with open(os.path.join(fake, "sbsign"), "w") as f:
            f.write("#!/bin/sh\nexec sleep 30\n")
        os.chmod(os.path.join(fake, "sbsign"), 0o755)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig=sig):
                rc = self.interrupt_when_temporary_appears(
                    ["sign", "--key", "k", "--cert", "c", "-o", os.path.join(self.dir, "old.efi"),
                     img], sig, env={"PATH": fake + ":" + os.environ["PATH"]})
                self.assertEqual(rc, -sig)
                self.assertEqual(self.temporaries(), [])
                with open(os.path.join(self.dir, "old.efi"), "rb") as f:
                    self.assertEqual(f.read(), b"the previous output\n")

    def test_sign_checks_its_output_first(self):
        img = os.path.join(self.dir, "boot.efi")
        run(["build", "--board", "rpi3,rpi4", "--loader", os.path.join(self.dir, "kernstart.efi"),
             "--module", f"kernel {self.dir}/kernel.elf", "-o", img])
        marker = os.path.join(self.dir, "ran")
        fake = os.path.join(self.dir, "bin")
        os.mkdir(fake)
        with open(os.path.join(fake, "sbsign"), "w") as f:
            f.write(f"#!/bin/sh\ntouch {marker}\n")
        os.chmod(os.path.join(fake, "sbsign"), 0o755)
        os.mkdir(os.path.join(self.dir, "adir"))
        for out, msg in (("nodir/s.efi", "its folder {d}/nodir does not exist"),
                         ("adir", "not a regular file")):
            with self.subTest(out):
                out = os.path.join(self.dir, out)
                p = run(["sign", "--key", "k", "--cert", "c", "-o", out, img],
                        env={"PATH": fake + ":" + os.environ["PATH"]})
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr.decode(),
                                 f"kernstart-image: {out}: " + msg.format(d=self.dir) + "\n")
                self.assertFalse(os.path.exists(marker))


if __name__ == "__main__":
    ksboot.need(TOOL, "the image tool (run make host)")
    unittest.main()
