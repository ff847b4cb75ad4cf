"""The first `make test` and `make demo` on a machine without the packages:
make must not run the compilers or any other tool that tools/install-deps
installs before the deps step has run. Checked by parsing the build with a
PATH on which every such tool is a stub that records its call."""

import os
import stat
import tempfile
import unittest

from ksboot import SOURCE, make

# The tools of the packages that tools/install-deps installs, as make could
# call them (make itself and git stay: the clone needs them).
STUB_PREFIXES = ("aarch64-linux-gnu-", "gcc", "g++", "cpp", "clang", "llvm", "qemu-", "python3",
                 "cmake", "ctest", "ninja", "dtc", "mkenvimage", "sbsign", "openssl", "mcopy",
                 "mformat", "mmd", "mdir", "mkfs.", "sfdisk")
STUB_NAMES = ("cc", "c++", "ld", "as", "nm", "objcopy")
BIN_DIRS = ("/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin")


def stubbed(name):
    return name in STUB_NAMES or name.startswith(STUB_PREFIXES)


class FreshMachine(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.bin = os.path.join(cls.tmp.name, "bin")
        cls.log = os.path.join(cls.tmp.name, "calls")
        os.mkdir(cls.bin)
        for d in BIN_DIRS:
            if not os.path.isdir(d):
                continue
            for name in os.listdir(d):
                target = os.path.join(cls.bin, name)
                if os.path.lexists(target):
                    continue
                if stubbed(name):
                    with open(target, "w") as f:
                        f.write(f'#!/bin/sh\necho "{name} $*" >>{cls.log}\nexit 127\n')
                    os.chmod(target, stat.S_IRWXU)
                elif os.access(os.path.join(d, name), os.X_OK):
                    os.symlink(os.path.join(d, name), target)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def make_n(self, *args):
        """`make -n ARGS` of a build folder of its own on the stubbed PATH;
        returns (stdout lines, stderr, the stubs' calls)."""
        if os.path.exists(self.log):
            os.remove(self.log)
        # No CACHE=: a fresh machine has no downloads but those of its build.
        p = make("-n", *args, build=os.path.join(self.tmp.name, "build"), cache=None,
                 env={"PATH": self.bin}, capture_output=True, text=True, timeout=120)
        calls = self.calls()
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout.splitlines(), p.stderr, calls

    def test_parsing_asks_no_tool(self):
        for goal in ("deps", "help"):
            with self.subTest(goal=goal):
                _, err, calls = self.make_n(goal)
                self.assertEqual(calls, [])
                self.assertEqual(err, "")

    def test_test_and_demo_install_before_they_build(self):
        # MAKE=true stands in for the make that builds after deps.
        for goal in ("test", "demo"):
            with self.subTest(goal=goal):
                out, err, calls = self.make_n(goal, "MAKE=true")
                self.assertEqual(calls, [])
                self.assertEqual(err, "")
                self.assertEqual(out[0], f"{SOURCE}/tools/check-deps || {SOURCE}/tools/install-deps")
                self.assertRegex(out[1], r"^true -j[0-9]+ --no-print-directory all$")

    def test_the_stubs_see_the_build_asking(self):
        # The board build does ask the cross compiler, in its recipes.
        _, _, calls = self.make_n("board")
        self.assertIn("aarch64-linux-gnu-gcc -print-file-name=include", calls)


if __name__ == "__main__":
    unittest.main()
