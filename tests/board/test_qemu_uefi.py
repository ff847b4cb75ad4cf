"""The bare board image (no boot image filled in) under U-Boot's UEFI on
emulated Raspberry Pi 3 and 4 boards: the firmware banner, the ACPI
message, the stop, the key prompt and the reboot."""

import os
import unittest

from ksboot import BUILD, Console


def bare_boot(board):
    con = Console(board, os.path.join(BUILD, "kernstart.efi"))
    try:
        con.expect("EFI Q7::Kernstart\r\n")
        con.expect("No RSDP found in EFI system table\r\n")
        con.expect("kernstart ELF file post-processing did not run\r\n")
        con.expect("\r\n\x1b[1mKey press reboots...\x1b[m\r\n")
        con.send(b"r")
        con.expect("Rebooting.\r\n")
    finally:
        con.close()


class BareLoader(unittest.TestCase):
    def test_raspi3b(self):
        bare_boot("raspi3b")

    def test_raspi4b(self):
        bare_boot("raspi4b")


if __name__ == "__main__":
    unittest.main()
