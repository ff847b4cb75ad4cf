"""The plain start on a Cortex-A76, the Raspberry Pi 5's path, on QEMU's
board-less "none" machine. The loader owns the exception vectors of the
level it runs at, so a stand-in firmware that completes the console UART's
accesses (a76_stub.S) stays at EL2 and enters the plain image at EL1,
watching the UART through stage 2 translation; the loader's reset goes to
QEMU's own PSCI. There the loader's console shows: it runs with MMU and
caches on (its reads of the tree need not be aligned), it prints with FP
and SIMD trapped at entry, and a fault of its own is reported with the key
prompt. The sample kernel asks for EL2, so its hand-over is checked in a
run at EL2 (a76_el2_entry.S), where nothing can stand in for the UART: the
kernel's semihosting exit status says whether every check passed."""

import os
import re
import struct
import subprocess
import tempfile
import unittest

from ksboot import BUILD, SOURCE, need

PLAIN_IMAGE = os.path.join(BUILD, "sample/boot-semihost.bin")
HERE = os.path.join(SOURCE, "tests/board")
CROSS = "aarch64-linux-gnu-"
TREE_ADDR, STUB_ADDR = 0x08000000, 0x40000
RAM_END = 0x80000000
# The PL011 page of the Pi 5 lies at 0x107d001000: RAM up to past it, for
# the run at EL2. Not reserved: only the pages touched take host memory.
RAM_TO_UART = "66G"
PROMPT = "\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n"
EL2_REFUSED = "Kernel requires EL2 (virtualization) but running in EL1.\n" + PROMPT


def build_stub(d, source="a76_stub.S", defines=()):
    obj, elf, binary = (os.path.join(d, "stub" + e) for e in (".o", ".elf", ".bin"))
    subprocess.run([CROSS + "gcc"] + [f"-D{x}" for x in defines]
                   + ["-c", os.path.join(HERE, source), "-o", obj], check=True)
    subprocess.run([CROSS + "ld", f"-Ttext={STUB_ADDR:#x}", obj, "-o", elf], check=True)
    subprocess.run([CROSS + "objcopy", "-O", "binary", elf, binary], check=True)
    return binary


def tree_with_shifted_reservations(d):
    """The test's tree with its reservation block 4 bytes further on: the
    8-byte entries are then only 4-byte aligned, and libfdt reads them with
    8-byte loads."""
    path = os.path.join(d, "a76.dtb")
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", path,
                    os.path.join(HERE, "a76_plain.dts")], check=True)
    with open(path, "rb") as f:
        blob = bytearray(f.read())
    total, off_struct, off_strings, off_rsv = struct.unpack(">4I", blob[4:20])
    blob[off_rsv:off_rsv] = bytes(4)
    struct.pack_into(">4I", blob, 4, total + 4, off_struct + 4, off_strings + 4, off_rsv + 4)
    with open(path, "wb") as f:
        f.write(blob)
    return path


def run_plain(image, tree, tree_addr, stub, at_el2=False):
    """Runs QEMU; returns its exit status (None if it still ran after a
    minute) and what came out (the console and the stand-in's reports
    arrive through semihosting)."""
    qemu = need("/usr/bin/qemu-system-aarch64", "qemu-system-aarch64")
    if at_el2:
        machine = ["-M", "none,memory-backend=ram", "-m", RAM_TO_UART, "-object",
                   f"memory-backend-ram,id=ram,size={RAM_TO_UART},reserve=off"]
    else:
        machine = ["-M", "none", "-m", "2G", "-no-reboot"]
    cmd = [qemu] + machine + [
        "-cpu", "cortex-a76,has_el3=off", "-global", "cortex-a76-arm-cpu.psci-conduit=1",
        "-display", "none", "-monitor", "none", "-serial", "null",
        "-semihosting-config", "enable=on,target=native",
        "-device", f"loader,file={image},addr=0x80000,force-raw=on",
        "-device", f"loader,file={tree},addr={tree_addr:#x},force-raw=on",
        "-device", f"loader,file={stub},addr={STUB_ADDR:#x},force-raw=on",
        "-device", f"loader,addr={STUB_ADDR:#x},cpu-num=0"]
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=60)
        status, out = p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired as e:
        # A loader that hangs: what it printed up to then, and no status.
        status, out = None, (e.stdout or b"") + (e.stderr or b"") + b"\n[still running after 60 s]"
    return status, out.decode(errors="replace").replace("\r\n", "\n")


class PlainStartOnCortexA76(unittest.TestCase):
    def setUp(self):
        self.image = need(PLAIN_IMAGE, "the plain sample image (run make)")
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def at_el1(self, tree, tree_addr=TREE_ADDR, defines=("FP_ENABLED",)):
        return run_plain(self.image, tree, tree_addr, build_stub(self.dir.name, defines=defines))

    def test_reads_an_unaligned_reservation_block(self):
        status, out = self.at_el1(tree_with_shifted_reservations(self.dir.name))
        self.assertNotIn("STUB: exception", out)
        for line in ("\nQ7 Kernstarter\n",
                     "\n  RAM: 0000000000000000 - 000000007fffffff: 2097152kB\n",
                     "\n  Loading kernel.elf\n  found node 0 kernel info page (via ELF) at 0x",
                     "\n" + EL2_REFUSED):
            self.assertIn(line, out)
        self.assertNotIn("Unexpected", out)
        self.assertEqual(status, 0, out)

    def test_prints_with_fp_trapped_at_entry(self):
        # CPACR_EL1.FPEN 0: the first formatted output saves q0 to q7.
        status, out = self.at_el1(tree_with_shifted_reservations(self.dir.name), defines=())
        self.assertNotIn("STUB: exception", out)
        self.assertIn("\nQ7 Kernstarter\n", out)
        self.assertTrue(out.endswith("\n" + EL2_REFUSED), out)
        self.assertNotIn("Unexpected", out)
        self.assertEqual(status, 0, out)

    def test_reports_its_own_fault_and_resets(self):
        # x0 points at a tree header in the last 16 bytes of RAM: the
        # header's magic and size are there, its version field already lies
        # where no memory is. Reading it ends in an external abort.
        header = os.path.join(self.dir.name, "header.dtb")
        with open(header, "wb") as f:
            f.write(struct.pack(">4I", 0xd00dfeed, 0x1000, 0x38, 0x100))
        addr = RAM_END - 16
        status, out = self.at_el1(header, addr, ("FP_ENABLED", f"TREE={addr:#x}"))
        self.assertNotIn("STUB: exception", out)
        report = re.search(r"\nUnexpected .*", out, re.S)
        self.assertIsNotNone(report, out)
        self.assertRegex(report.group(0),
                         r"^\nUnexpected synchronous exception at EL1 \(current level, SP_ELx\)\n"
                         r"  class 0x25: data abort\n"
                         r"  ESR 0000000096000010  ELR 00000000000[89a-f][0-9a-f]{4}"
                         r"  FAR 0000000080000004\n" + re.escape(PROMPT) + "$")
        self.assertEqual(status, 0, out)

    def test_sample_hand_over_at_el2(self):
        tree = tree_with_shifted_reservations(self.dir.name)
        stub = build_stub(self.dir.name, "a76_el2_entry.S")
        status, out = run_plain(self.image, tree, TREE_ADDR, stub, at_el2=True)
        # 0x52: the loader reset the machine; 1: a check of the kernel failed.
        self.assertEqual(status, 0, out)


if __name__ == "__main__":
    unittest.main()
