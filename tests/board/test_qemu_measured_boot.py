"""Measured boot and the boot seed under edk2 on QEMU's virt machine with a
software TPM (swtpm on tpm-tis-device) and a virtio RNG: the sample kernel
reads PCR 11 back from the TPM over its FIFO interface, and it equals the
event log's replay, the value computed here from the image's records and
kernstart-image pcr; a changed module byte changes the prediction and the
PCR alike; the seed differs from boot to boot and is absent where QEMU
gives no RNG, and without a TPM the loader says once that nothing was
measured."""

import os
import re
import subprocess
import tempfile
import unittest

from boot_image import REC_DATA, Image
from ksboot import BIN, BUILD, Edk2, need
from measured_boot import expected_pcr
from swtpm import Swtpm

VIRT_IMAGE = os.path.join(BUILD, "sample/boot-virt-semihost.efi")
TOOL = os.path.join(BIN, "kernstart-image")
RNG = ["-device", "virtio-rng-device"]


def predicted(image):
    return subprocess.run([TOOL, "pcr", image], check=True, capture_output=True,
                          text=True).stdout.strip()


def boot(efi, extra, lines):
    """Boots efi to the kernel's end, matching lines on the way; returns the
    transcript."""
    qemu = Edk2(efi, cpu="cortex-a72", extra=extra)
    return qemu.run_to_hand_over(["EFI Q7::Kernstart", *lines]).replace("\r", "")


def found(pattern, text):
    m = re.search(pattern, text)
    assert m, f"{pattern!r} not in\n{text}"
    return m[1]


MEASURED = ["  TPM: 19 events measured into PCR 11 (EV_IPL)",
            "  Boot seed: 256 bits from the firmware's EFI RNG protocol",
            "KERNEL: TPM PCR 11 matches the event log", "KERNEL: boot seed: 256 bits"]


class MeasuredOnEdk2(unittest.TestCase):
    def boot_measured(self, efi):
        with Swtpm() as tpm:
            text = boot(efi, tpm.qemu_args() + RNG, MEASURED)
        read = found(r"KERNEL: TPM PCR 11 \(sha256\) read from the TPM: ([0-9a-f]{64})\n", text)
        replayed = found(r"KERNEL: TPM event log replays PCR 11 \(sha256\) to ([0-9a-f]{64})\n",
                         text)
        seed = found(r"KERNEL: boot seed: 256 bits, beginning ([0-9a-f]{16})\n", text)
        self.assertEqual(replayed, read)
        return read, seed

    def test_pcr_prediction_and_seed(self):
        image = need(VIRT_IMAGE, "the virt sample image (run make)")
        first, seed1 = self.boot_measured(image)
        self.assertEqual(first, predicted(image))
        self.assertEqual(first, expected_pcr(image))
        second, seed2 = self.boot_measured(image)
        # The TPM starts from zero on each boot: the same image, the same PCR.
        self.assertEqual(second, first)
        self.assertNotEqual(seed2, seed1)

        with tempfile.TemporaryDirectory() as d:
            img = Image(image)
            img.data[img.ref(4, REC_DATA)] ^= 0x20
            changed = img.write(os.path.join(d, "changed.efi"))
            read, _ = self.boot_measured(changed)
            self.assertNotEqual(predicted(changed), first)
            self.assertEqual(read, predicted(changed))
            self.assertEqual(read, expected_pcr(changed))

    def test_without_tpm_or_rng(self):
        text = boot(need(VIRT_IMAGE, "the virt sample image (run make)"), [],
                    ["  TPM: the firmware offers no EFI TCG2 protocol: nothing is measured",
                     "  No boot seed: the firmware offers no EFI RNG protocol",
                     "KERNEL: no TPM event log", "KERNEL: no boot seed"])
        self.assertEqual(text.count("nothing is measured"), 1)
        self.assertNotIn("boot-seed", text)


if __name__ == "__main__":
    unittest.main()
