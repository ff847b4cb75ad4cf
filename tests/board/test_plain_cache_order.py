"""The plain start's cache maintenance in the order that keeps what the
loader writes (QEMU models no data cache, so the order is read from the
plain image's code): the entry cleans and invalidates the data caches by
set/way before its first write to memory and before the first call, so
no dirty line of the firmware can later be written back over the stack,
the zero-initialised data or the translation tables; turning the caches
on only invalidates them, writing nothing back."""

import os
import re
import subprocess
import unittest

from ksboot import BUILD, need

PLAIN_ELF = os.path.join(BUILD, "board-plain/kernstart-plain.elf")
# Whatever writes memory, or calls code that may.
WRITES = re.compile(r"^(st[a-z0-9]*|dc\s+zva|bl|blr)\b")


def function(name):
    elf = need(PLAIN_ELF, "the plain board image (run make)")
    out = subprocess.run(["aarch64-linux-gnu-objdump", "-d", "--no-show-raw-insn", elf],
                         capture_output=True, text=True, check=True).stdout
    m = re.search(r"\n[0-9a-f]+ <%s>:\n(.*?)(?:\n\n|\Z)" % re.escape(name), out, re.S)
    if not m:
        raise AssertionError(f"{name} not found in {PLAIN_ELF}")
    # "   80088:\tdc\tcisw, x13" -> "dc cisw, x13"
    return [" ".join(line.split("\t", 1)[1].split()) for line in m.group(1).splitlines()
            if "\t" in line]


class PlainCacheOrder(unittest.TestCase):
    def test_entry_cleans_before_it_writes(self):
        code = function("_plain_entry")
        clean = next((i for i, insn in enumerate(code) if insn.startswith("dc cisw")), None)
        self.assertIsNotNone(clean, code)
        first_write = next(i for i, insn in enumerate(code) if WRITES.match(insn))
        self.assertLess(clean, first_write, code[first_write])

    def test_turning_caches_on_writes_nothing_back(self):
        code = function("_ZN4Arch21enable_caches_and_mmuEmm")
        ops = [insn.split(",")[0] for insn in code if insn.startswith("dc ")]
        self.assertEqual(ops, ["dc isw"], code)


if __name__ == "__main__":
    unittest.main()
