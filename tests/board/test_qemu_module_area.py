"""The board image's own bound of its module area under U-Boot's UEFI on an
emulated Raspberry Pi 3: the sample boot image with one module's data
offset pointing one page past the end of the loaded image stops before
the banner, and the area it names reaches from the module area's start
to the end that the image's PE header gives."""

import json
import os
import re
import struct
import subprocess
import tempfile
import unittest

from ksboot import BIN, BUILD, Console, need

IMAGE = os.path.join(BUILD, "sample/boot.efi")
RECORD_SIZE, REC_DATA = 96, 0x28


class ModuleArea(unittest.TestCase):
    def test_data_past_the_loaded_image_stops_with_the_area_named(self):
        with open(need(IMAGE, "the sample boot image (run make)"), "rb") as f:
            data = bytearray(f.read())
        p = subprocess.run([os.path.join(BIN, "kernstart-image"), "inspect", "--json", IMAGE],
                           check=True, capture_output=True, text=True)
        info = json.loads(p.stdout)
        header, area = info["image_info"]["module_header"], info["image_info"]["module_area"]
        last = len(info["modules"]) - 1
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        size_of_image = struct.unpack_from("<I", data, pe + 80)[0]
        first = header + struct.unpack_from("<q", data, header + 0x30)[0]
        rec = first + RECORD_SIZE * last
        far = size_of_image + 0x1000
        struct.pack_into("<q", data, rec + REC_DATA, far - rec)

        fd, path = tempfile.mkstemp(suffix=".efi")
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        self.addCleanup(os.unlink, path)
        con = Console("raspi3b", path)
        try:
            con.expect("EFI Q7::Kernstart")
            con.expect("Module %d '%s': data at " % (last, info["modules"][last]["name"]))
            con.expect("\x1b[1mKey press reboots...\x1b[m")
        finally:
            con.close()
        m = re.search(r"data at ([0-9a-f]+) lies outside the module area \[([0-9a-f]+)-([0-9a-f]+)\)",
                      con.transcript())
        self.assertTrue(m, con.transcript())
        at, lo, hi = (int(g, 16) for g in m.groups())
        base = lo - area  # where U-Boot loaded the image
        self.assertEqual((at - base, hi - base), (far, size_of_image), con.transcript())
        self.assertNotIn("Q7 Kernstarter", con.transcript())


if __name__ == "__main__":
    unittest.main()
