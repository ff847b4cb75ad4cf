"""The board image is a PE32+ UEFI application for AArch64 with image base 0
that relocates itself (no base relocation directory is needed)."""

import os
import unittest

import pefile

from ksboot import BUILD, need


class BoardImage(unittest.TestCase):
    def test_header_fields(self):
        pe = pefile.PE(need(os.path.join(BUILD, "kernstart.efi"), "the board image (run make)"))
        self.assertEqual(pe.FILE_HEADER.Machine, 0xAA64)
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x20B)  # PE32+
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, 10)  # EFI application
        self.assertEqual(pe.OPTIONAL_HEADER.ImageBase, 0)
        names = [s.Name.rstrip(b"\0") for s in pe.sections]
        self.assertEqual(names, [b".text", b".data"])
        # The file holds all the raw data that the header declares.
        last = pe.sections[-1]
        self.assertLessEqual(last.PointerToRawData + last.SizeOfRawData,
                             os.path.getsize(os.path.join(BUILD, "kernstart.efi")))

    def test_image_info_block_is_in_the_loaded_data(self):
        path = os.path.join(BUILD, "kernstart.efi")
        with open(path, "rb") as f:
            data = f.read()
        at = data.find(b"<< Vesk Kernstart Image Info >>\0")
        self.assertGreater(at, 0)
        pe = pefile.PE(path)
        data_sec = pe.sections[1]
        self.assertTrue(data_sec.PointerToRawData <= at < data_sec.PointerToRawData + data_sec.SizeOfRawData)
        # As built, the block is not filled in.
        self.assertEqual(data[at + 0x24: at + 0x60], bytes(0x3C))


if __name__ == "__main__":
    unittest.main()
