"""The qemu rows' instruction counter (bench/qemu_insn_count.cc), a TCG
plugin, loaded into Debian's QEMU: on a hand-assembled program of known
blocks it counts each block's instructions exactly, per start address."""

import os
import struct
import subprocess
import tempfile
import unittest

from ksboot import BUILD, need

QEMU = "/usr/bin/qemu-system-aarch64"
# Built with the benchmarks, in the release build: a plugin loaded into
# QEMU cannot carry the test build's sanitizers.
PLUGIN = os.path.join(BUILD, "release/kernstart-insn-count.so")
LOAD = 0x80000
LOOPS = 1000
EXIT_CODE = 3

# A loop of LOOPS rounds, then a semihosting SYS_EXIT with EXIT_CODE.
PROGRAM = [
    0xD2800002 | LOOPS << 5,  # 80000: mov  x2, #LOOPS
    0xF1000442,               # 80004: subs x2, x2, #1
    0x54FFFFE1,               # 80008: b.ne 80004
    0x10000061,               # 8000c: adr  x1, 80018
    0xD2800300,               # 80010: mov  x0, #0x18 (SYS_EXIT)
    0xD45E0000,               # 80014: hlt  #0xf000
]
# 80018: ADP_Stopped_ApplicationExit and the exit code.
DATA = struct.pack("<QQ", 0x20026, EXIT_CODE)

# The blocks QEMU makes of it: a block ends at each branch, and a branch
# into the middle of one starts another. What each runs, by its start.
EXPECTED = {
    0x80000: 3,                  # mov, subs, b.ne: once
    0x80004: 2 * (LOOPS - 1),    # subs, b.ne: the other rounds
    0x8000C: 3,                  # adr, mov, hlt: once
}


def run(tmp, plugin_args):
    binary = os.path.join(tmp, "program.bin")
    with open(binary, "wb") as f:
        f.write(b"".join(struct.pack("<I", i) for i in PROGRAM) + DATA)
    cmd = [need(QEMU, "qemu-system-aarch64"), "-M", "none", "-cpu", "cortex-a53", "-m", "16M",
           "-display", "none", "-monitor", "none", "-serial", "none",
           "-semihosting-config", "enable=on,target=native",
           "-device", f"loader,file={binary},addr={LOAD:#x},force-raw=on",
           "-device", f"loader,addr={LOAD:#x},cpu-num=0",
           "-plugin", ",".join([need(PLUGIN, "the QEMU plugin (run make)")] + plugin_args)]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60)


class InsnCount(unittest.TestCase):
    def test_counts_each_block_exactly(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "counts.txt")
            p = run(tmp, [f"out={out}"])
            self.assertEqual(p.returncode, EXIT_CODE, p.stderr)
            with open(out) as f:
                lines = f.read().splitlines()
            # Written whole: no partial file is left beside it.
            self.assertEqual(sorted(os.listdir(tmp)), ["counts.txt", "program.bin"])
        counts = {int(a, 16): int(n) for a, n in (l.split() for l in lines)}
        self.assertEqual(counts, EXPECTED)
        self.assertEqual(lines, sorted(lines, key=lambda l: int(l.split()[0], 16)))

    def test_refuses_bad_arguments(self):
        for args, message in (([], "kernstart-insn-count: needs out=FILE"),
                              (["out=x", "every=1"], "kernstart-insn-count: unknown argument every=1")):
            with self.subTest(args=args), tempfile.TemporaryDirectory() as tmp:
                p = run(tmp, args)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(message, p.stderr)


if __name__ == "__main__":
    unittest.main()
