"""The sample system end to end on emulated boards: U-Boot's UEFI starts the
sample boot image, the loader lays it out and enters the sample kernel,
which checks its hand-over, runs the root pager and root task, and ends
QEMU through semihosting with the result as exit status."""

import os
import subprocess
import tempfile
import unittest

from ksboot import BIN, BOARDS, BUILD, Console, need, sample_image_with, sim

SEMIHOST_IMAGE = os.path.join(BUILD, "sample/boot-semihost.efi")
PLAIN_IMAGE = os.path.join(BUILD, "sample/boot-semihost.bin")


# The kernel's entry state: under UEFI the firmware's mapping and caches
# are still on; the plain start turns its own off again before the kernel.
UEFI_ENTRY = "KERNEL: entry state: MMU on, data cache on, instruction cache on"
PLAIN_ENTRY = "KERNEL: entry state: MMU off, data cache off, instruction cache off"


def memory_lines(text):
    """The RAM lines and the final region dump of a transcript, the region
    of U-Boot's copy of its device tree left out: U-Boot keeps a tree of its
    own on the Pi 3 and amends the Pi 4's, so only that copy's size is not
    the simulator's."""
    text = text.replace("\r", "")
    ram = [l for l in text.split("\n") if l.startswith("  RAM: ")]
    dump = text[text.rindex("Regions of list 'regions'\n"):text.rindex("  Starting kernel ")]
    regions = [l for l in dump.split("\n")[1:] if l and not l.startswith("    [  7f00000, ")]
    return ram, regions


def boot_sample(test, board, board_lines, ram_lines, plain=False):
    image = PLAIN_IMAGE if plain else SEMIHOST_IMAGE
    con = Console(board, image, semihosting=True, plain=plain)
    try:
        if not plain:
            con.expect("EFI Q7::Kernstart")
        con.expect("Q7 Kernstarter")
        for line in board_lines + ram_lines:
            con.expect(line)
        con.expect("Regions of list 'regions'")
        con.expect("  Starting kernel kernel at 00200000")
        con.expect(PLAIN_ENTRY if plain else UEFI_ENTRY)
        con.expect("KERNEL: module command lines match the manifest")
        # Under UEFI the kernel asks the firmware's memory map whether the
        # firmware's own memory was handed over as taken.
        con.expect("KERNEL: no UEFI system table: firmware memory not checked" if plain
                   else "KERNEL: UEFI memory map: ")
        con.expect("ROOTTASK: rom/hello (other) says: Hello from a boot module!")
        con.expect("KERNEL: hand-over OK")
        status = con.wait_exit()
    finally:
        con.close()
    test.assertNotIn("KERNEL: FAIL", con.transcript())
    test.assertEqual(status, 0, con.transcript())
    # The simulator's model of the board is the board: the same RAM and
    # the same regions, line for line.
    sim_args = ["--board", {"raspi3b": "rpi3", "raspi4b": "rpi4"}[board]]
    if BOARDS[board]["dtb"] and not plain:
        sim_args += ["--dtb", BOARDS[board]["dtb"]]
    rc, out, err = sim(sim_args + [image])
    test.assertEqual(rc, 0, err)
    test.assertEqual(memory_lines(out.decode()),
                     memory_lines(con.transcript()))


class SampleOnUefi(unittest.TestCase):
    def test_raspi3b(self):
        boot_sample(self, "raspi3b",
                    ["  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [a02082]",
                     "  Warranty intact, OTP reading allowed, OTP programming allowed,"
                     " Overvoltage allowed"],
                    ["  RAM: 0000000000000000 - 000000003bffffff: 983040kB",
                     "  Total RAM: 960MB"])

    def test_raspi4b(self):
        # Revision 0xB03115 means 2 GiB: the high RAM above 1 GiB is added.
        boot_sample(self, "raspi4b",
                    ["  Raspberry Pi Model 4B, Rev 1.5, 2048MB, SoC BCM2711 [b03115]"],
                    ["  RAM: 0000000000000000 - 000000003bffffff: 983040kB",
                     "  RAM: 0000000040200000 - 000000007fffffff: 1046528kB",
                     "  Total RAM: 1982MB"])


class SampleOnPlainStart(unittest.TestCase):
    def test_raspi3b(self):
        # Entered by the board's own firmware stub at 0x80000, MMU off.
        boot_sample(self, "raspi3b",
                    ["  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [a02082]"],
                    ["  RAM: 0000000000000000 - 000000003bffffff: 983040kB"], plain=True)


class FirmwareMemory(unittest.TestCase):
    def test_modules_are_not_packed_over_the_firmware(self):
        # U-Boot runs at the top of the Pi 3's RAM, its stack below it:
        # above 0x3bb40000 nothing is free for the modules.
        with tempfile.TemporaryDirectory() as d:
            image = sample_image_with("boot-semihost.manifest",
                                      "loader   kernstart -modaddr 0x3bb40000",
                                      os.path.join(d, "boot.efi"), checks=("--unchecked",))
            con = Console("raspi3b", image)
            try:
                con.expect("  Moving up to 6 modules behind 3bb40000")
                con.expect("fatal: could not find free RAM region for modules")
                con.expect(" bytes above 3bb40000")
                con.expect("Regions of list 'regions'")
                con.expect("\x1b[1mKey press reboots...\x1b[m")
            finally:
                con.close()
        self.assertRegex(con.transcript(), r"\[ *[0-9a-f]+, +3bffffff\] \{ *[0-9a-f]+\} Arch   uefi")


class DigestsOnBoard(unittest.TestCase):
    def test_the_boards_md5_agrees_with_the_tool(self):
        # The loader's own MD5, built for the board, against the digests the
        # image tool (OpenSSL) recorded.
        with tempfile.TemporaryDirectory() as d:
            image = sample_image_with("boot-semihost.manifest",
                                      "loader   kernstart -modaddr 0x1100000 -checkdigests",
                                      os.path.join(d, "boot.efi"))
            con = Console("raspi3b", image, semihosting=True)
            try:
                con.expect("  Moving up to 6 modules behind 1100000")
                con.expect("  MD5 digests of 6 modules match")
                con.expect("KERNEL: hand-over OK")
                status = con.wait_exit()
            finally:
                con.close()
        self.assertEqual(status, 0, con.transcript())


class PanicOnBoard(unittest.TestCase):
    def test_watchdog_reset_after_a_stop(self):
        tool = need(os.path.join(BIN, "kernstart-image"), "the image tool (run make)")
        with tempfile.TemporaryDirectory() as d:
            data = os.path.join(d, "hello.txt")
            with open(data, "w") as f:
                f.write("no kernel here\n")
            manifest = os.path.join(d, "nokernel.manifest")
            with open(manifest, "w") as f:
                f.write("loader kernstart\nmodule hello.txt name=hello\n")
            image = os.path.join(d, "nokernel.efi")
            subprocess.run([tool, "build", "--loader", os.path.join(BUILD, "kernstart.efi"),
                            "--loader-elf", os.path.join(BUILD, "board/kernstart.so"),
                            "--manifest", manifest, "--unchecked", "-o", image], check=True)
            con = Console("raspi3b", image)
            try:
                con.expect("No kernel module available")
                con.expect("\x1b[1mKey press reboots...\x1b[m")
                con.send(b" ")
                con.expect("Rebooting.")
                # The watchdog resets the board; under -no-reboot QEMU exits.
                status = con.wait_exit(timeout=20)
            finally:
                con.close()
        self.assertEqual(status, 0)


if __name__ == "__main__":
    unittest.main()
