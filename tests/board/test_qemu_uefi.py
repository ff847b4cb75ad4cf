"""The bare board image (no boot image filled in) under U-Boot's UEFI on
emulated Raspberry Pi 3 and 4 boards: the firmware banner, the ACPI
message, the stop, the key prompt and the reboot."""

import os
import unittest

from ksboot import BUILD, Console


def bare_boot(board):
    con = Console(board, os.path.join(BUILD, "kernstart.efi"))
    try:
        # The firmware's text console and the terminal add carriage returns
        # of their own, so lines are matched without their ends.
        con.expect("EFI Q7::Kernstart")
        con.expect("No RSDP found in EFI system table")
        con.expect("kernstart ELF file post-processing did not run")
        con.expect("\x1b[1mKey press reboots...\x1b[m")
        con.send(b"r")
        con.expect("Rebooting.")
    finally:
        con.close()


class BareLoader(unittest.TestCase):
    def test_raspi3b(self):
        bare_boot("raspi3b")

    def test_raspi4b(self):
        bare_boot("raspi4b")


if __name__ == "__main__":
    unittest.main()
