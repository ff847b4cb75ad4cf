"""A second UEFI implementation: edk2 on QEMU's virt machine loads and
relocates the same board image. It has an ACPI root pointer (so no "No
RSDP" line), and the Raspberry Pi platform stops on the unknown CPU before
it knows the board's devices: the reboot goes through the firmware's reset,
which ends QEMU under -no-reboot."""

import os
import shutil
import tempfile
import unittest

import pexpect

from ksboot import BUILD, need

FIRMWARE = "/usr/share/qemu-efi-aarch64/QEMU_EFI.fd"


class Edk2(unittest.TestCase):
    def test_banner_acpi_and_unexpected_cpu(self):
        efi = need(os.path.join(BUILD, "kernstart.efi"), "the board image (run make)")
        need(FIRMWARE, "edk2 for AArch64")
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "EFI/BOOT"))
            shutil.copy(efi, os.path.join(d, "EFI/BOOT/BOOTAA64.EFI"))
            cmd = ["-M", "virt", "-cpu", "cortex-a57", "-m", "1G", "-bios", FIRMWARE,
                   "-drive", f"file=fat:rw:{d},format=raw,if=virtio", "-nic", "none",
                   "-nographic", "-monitor", "none", "-serial", "stdio", "-no-reboot"]
            child = pexpect.spawn("qemu-system-aarch64", cmd, timeout=120)
            log = bytearray()
            child.logfile_read = type("Sink", (), {"write": lambda s, b: log.extend(b),
                                                   "flush": lambda s: None})()
            try:
                # edk2's text console shows the escape character as "?", so
                # the prompt is matched without its attribute codes.
                for text in ("EFI Q7::Kernstart", "Unexpected CPU type", "Key press reboots..."):
                    try:
                        child.expect_exact(text.encode())
                    except (pexpect.TIMEOUT, pexpect.EOF):
                        self.fail(f"no {text!r} in the console transcript:\n"
                                  + log.decode(errors="replace"))
                child.send(b"k")
                child.expect_exact(b"Rebooting.")
                try:
                    child.expect(pexpect.EOF, timeout=30)
                except pexpect.TIMEOUT:
                    self.fail("QEMU did not exit after the reboot:\n"
                              + log.decode(errors="replace"))
                child.close()
                status = child.exitstatus
            finally:
                child.terminate(force=True)
        self.assertEqual(status, 0)
        text = log.decode(errors="replace")
        self.assertNotIn("No RSDP found", text)


if __name__ == "__main__":
    unittest.main()
