"""The board image's own bound of its module area under U-Boot's UEFI on an
emulated Raspberry Pi 3: the sample boot image with one module's data
offset pointing one page past the end of the loaded image stops before
the banner, and the area it names reaches from the module area's start
to the end that the image's PE header gives."""

import os
import re
import tempfile
import unittest

from boot_image import REC_DATA, Image
from ksboot import BUILD, Console, need

IMAGE = os.path.join(BUILD, "sample/boot.efi")


class ModuleArea(unittest.TestCase):
    def test_data_past_the_loaded_image_stops_with_the_area_named(self):
        img = Image(need(IMAGE, "the sample boot image (run make)"))
        area, size_of_image = img.area
        last = len(img.info["modules"]) - 1
        far = size_of_image + 0x1000
        img.point(last, REC_DATA, far)

        fd, path = tempfile.mkstemp(suffix=".efi")
        os.close(fd)
        img.write(path)
        self.addCleanup(os.unlink, path)
        con = Console("raspi3b", path)
        try:
            con.expect("EFI Q7::Kernstart")
            con.expect("Module %d '%s': data at " % (last, img.info["modules"][last]["name"]))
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
