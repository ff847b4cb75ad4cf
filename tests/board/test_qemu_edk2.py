"""A second UEFI implementation: edk2 on QEMU's virt machine, which is no
Raspberry Pi, so the generic UEFI platform takes it. The bare image stops
(no boot image) and resets through the firmware, which ends QEMU under
-no-reboot; the sample system boots on a Cortex-A53, A72 and A76 to the
sample kernel's "hand-over OK" after boot services were left, with the
kernel checking its memory descriptors against the firmware's final memory
map; a frame buffer reaches the module information record; "-presetmem="
fills only memory that is free."""

import os
import re
import tempfile
import unittest

from ksboot import BUILD, Edk2, need, sample_image_with

VIRT_IMAGE = os.path.join(BUILD, "sample/boot-virt-semihost.efi")
CONSOLE_LINE = "  UEFI machine, console UART PL011 at 9000000, irq 33 (SPCR)"


def boot_sample(efi, cpu, extra=()):
    """Boots efi to the sample kernel's end; returns the transcript."""
    return Edk2(efi, cpu=cpu, extra=extra).run_to_hand_over([
        "EFI Q7::Kernstart", CONSOLE_LINE, "Regions of list 'regions'",
        "  Starting kernel kernel at 40200000", "KERNEL: module command lines match the manifest",
        "KERNEL: UEFI boot services gone", "KERNEL: UEFI memory map: ",
        " descriptors match the hand-over",
        "ROOTTASK: rom/hello (other) says: Hello from a boot module!"])


class BareImage(unittest.TestCase):
    def test_stop_and_firmware_reset(self):
        qemu = Edk2(os.path.join(BUILD, "kernstart.efi"), cpu="cortex-a57")
        try:
            # edk2's text console would show an escape character as "?":
            # the prompt comes without attribute codes.
            for text in ("EFI Q7::Kernstart", "kernstart ELF file post-processing did not run",
                         "Key press reboots..."):
                qemu.expect(text)
            qemu.send(b"k")
            qemu.expect("Rebooting.")
            status = qemu.wait_exit()
        finally:
            qemu.close()
        self.assertEqual(status, 0)
        self.assertNotIn("No RSDP found", qemu.transcript())
        # edk2 sends control sequences of its own; the loader's are gone.
        self.assertNotIn("?[1m", qemu.transcript())
        self.assertNotIn("\x1b[1mKey", qemu.transcript())
        self.assertIn("\nKey press reboots...\n", qemu.transcript().replace("\r", ""))


class SampleOnEdk2(unittest.TestCase):
    def test_cortex_a53(self):
        boot_sample(need(VIRT_IMAGE, "the virt sample image (run make)"), "cortex-a53")

    def test_cortex_a72(self):
        boot_sample(need(VIRT_IMAGE, "the virt sample image (run make)"), "cortex-a72")

    def test_cortex_a76(self):
        boot_sample(need(VIRT_IMAGE, "the virt sample image (run make)"), "cortex-a76")

    def test_frame_buffer(self):
        # QEMU's ramfb gives edk2 a graphics output protocol.
        text = boot_sample(need(VIRT_IMAGE, "the virt sample image (run make)"),
                           "cortex-a72", extra=["-device", "ramfb"])
        self.assertIn("KERNEL: video 800x600, 32 bits a pixel, 3200 bytes a line, frame buffer at ",
                      text)
        self.assertRegex(text, r"\[ *[0-9a-f]+, +[0-9a-f]+\] \{ +300\} Root   vbe")
        self.assertNotIn("No Graphics", text)

    def test_presetting_fills_only_free_memory(self):
        with tempfile.TemporaryDirectory() as d:
            image = sample_image_with("boot-virt-semihost.manifest",
                                      "loader   kernstart -modaddr 0x1100000 -presetmem=0x1CC",
                                      os.path.join(d, "boot.efi"), checks=("--board", "uefi"))
            text = boot_sample(image, "cortex-a72")
        text = text.replace("\r", "")
        filled = [(int(b, 16), int(e, 16)) for b, e in
                  re.findall(r"Presetting memory +([0-9a-f]+) - +([0-9a-f]+) to '0xcc'", text)]
        self.assertTrue(filled, text)
        dump = text[text.index("Regions of list 'regions'"):text.index("  Starting kernel")]
        taken = [(int(b, 16), int(e, 16)) for b, e in
                 re.findall(r"\[ *([0-9a-f]+), +([0-9a-f]+)\]", dump)]
        self.assertTrue(taken, text)
        # Nothing the kernel is handed as taken was overwritten, and the
        # firmware's memory is among it.
        for fb, fe in filled:
            for tb, te in taken:
                self.assertFalse(fb <= te and tb <= fe,
                                 f"filled {fb:x}-{fe:x} overlaps {tb:x}-{te:x}\n{text}")
        self.assertIn("Arch   uefi", dump)


if __name__ == "__main__":
    unittest.main()
