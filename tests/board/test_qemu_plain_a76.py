"""The plain start on a Cortex-A76, the Raspberry Pi 5's path, on QEMU's
board-less "none" machine: a small stand-in firmware (a76_stub.S) enters
the sample boot image at 0x80000 with a device tree, as the Pi 5's
firmware does, and completes the console UART's accesses. The loader runs
with MMU and caches on, so its reads of the tree need not be aligned; the
sample kernel checks its hand-over and its entry state (MMU and caches
off) and ends QEMU through semihosting."""

import os
import struct
import subprocess
import tempfile
import unittest

from ksboot import BUILD, SOURCE, need

PLAIN_IMAGE = os.path.join(BUILD, "sample/boot-semihost.bin")
HERE = os.path.join(SOURCE, "tests/board")
CROSS = "aarch64-linux-gnu-"
TREE_ADDR, STUB_ADDR = 0x08000000, 0x40000


def build_stub(d):
    obj, elf, binary = (os.path.join(d, "stub" + e) for e in (".o", ".elf", ".bin"))
    subprocess.run([CROSS + "gcc", "-c", os.path.join(HERE, "a76_stub.S"), "-o", obj], check=True)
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


def run_plain(image, tree, stub):
    cmd = [need("/usr/bin/qemu-system-aarch64", "qemu-system-aarch64"), "-M", "none", "-m", "2G",
           "-cpu", "cortex-a76,has_el3=off", "-display", "none", "-monitor", "none",
           "-serial", "null", "-semihosting-config", "enable=on,target=native",
           "-device", f"loader,file={image},addr=0x80000,force-raw=on",
           "-device", f"loader,file={tree},addr={TREE_ADDR:#x},force-raw=on",
           "-device", f"loader,file={stub},addr={STUB_ADDR:#x},force-raw=on",
           "-device", f"loader,addr={STUB_ADDR:#x},cpu-num=0"]
    p = subprocess.run(cmd, capture_output=True, timeout=120)
    # The console and the stand-in's reports arrive through semihosting.
    return p.returncode, (p.stdout + p.stderr).decode(errors="replace").replace("\r\n", "\n")


class PlainStartOnCortexA76(unittest.TestCase):
    def test_sample_with_unaligned_reservation_block(self):
        image = need(PLAIN_IMAGE, "the plain sample image (run make)")
        with tempfile.TemporaryDirectory() as d:
            status, out = run_plain(image, tree_with_shifted_reservations(d), build_stub(d))
        self.assertNotIn("STUB: exception", out)
        for line in ("\nQ7 Kernstarter\n",
                     "\n  RAM: 0000000000000000 - 000000007fffffff: 2097152kB\n",
                     "\n    [        0,       fff] {     1000} Arch   memreserve\n",
                     "\n    [    40000,     4ffff] {    10000} Arch   stub@40000\n",
                     "\n  Starting kernel kernel at 00200000\n",
                     "\nKERNEL: entry state: MMU off, data cache off, instruction cache off\n",
                     "\nKERNEL: module command lines match the manifest\n",
                     "\nKERNEL: hand-over OK\n"):
            self.assertIn(line, out)
        self.assertNotIn("KERNEL: FAIL", out)
        self.assertEqual(status, 0, out)


if __name__ == "__main__":
    unittest.main()
