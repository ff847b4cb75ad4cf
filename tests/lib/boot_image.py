"""Boot images as kernstart-image writes them: its inspect report, and the
module records of an image's bytes, to be patched where the tool would
refuse."""

import json
import os
import struct
import subprocess

from ksboot import BIN

TOOL = os.path.join(BIN, "kernstart-image")

HEADER_SIZE, RECORD_SIZE = 56, 96
REC_DATA, REC_NAME, REC_CMDLINE, REC_ATTRS = 0x28, 0x38, 0x40, 0x58
# u32 sizes: stored, and unpacked; digest strings: the stored (compressed)
# form's and the data's.
REC_SIZE, REC_UNCOMP_SIZE, REC_MD5_COMPRESSED, REC_MD5_DATA = 0x30, 0x34, 0x48, 0x50


def inspect(image):
    p = subprocess.run([TOOL, "inspect", "--json", image], check=True, capture_output=True)
    return json.loads(p.stdout)


class Image:
    """A boot image file's bytes with its module records, at the image
    positions (file offsets equal image positions in the loader's PE file);
    area is the module area as loaded at base (None for a plain image,
    which has no PE header)."""

    def __init__(self, path, base=0):
        self.path = path
        with open(path, "rb") as f:
            self.data = bytearray(f.read())
        self.info = inspect(path)
        info = self.info["image_info"]
        self.header = info["module_header"]
        self.count = struct.unpack_from("<I", self.data, self.header + 0x20)[0]
        first = self.header + struct.unpack_from("<q", self.data, self.header + 0x30)[0]
        self.records = [first + RECORD_SIZE * i for i in range(self.count)]
        self.area = None
        if self.data[:2] == b"MZ":
            pe = struct.unpack_from("<I", self.data, 0x3C)[0]
            self.area = (base + info["module_area"],
                         base + struct.unpack_from("<I", self.data, pe + 80)[0])

    def ref(self, i, field):
        """Image position a record's offset field refers to."""
        return self.records[i] + struct.unpack_from("<q", self.data, self.records[i] + field)[0]

    def point(self, i, field, pos):
        struct.pack_into("<q", self.data, self.records[i] + field, pos - self.records[i])

    def attribute_block_end(self, i):
        """One past the end byte of record i's attribute block."""
        p = self.ref(i, REC_ATTRS) + 4
        while self.data[p] & 0x80:
            kb, vb = 1 << (self.data[p] & 3), 1 << ((self.data[p] >> 2) & 3)
            klen = int.from_bytes(self.data[p + 1:p + 1 + kb], "little")
            vlen = int.from_bytes(self.data[p + 1 + kb:p + 1 + kb + vb], "little")
            p += 1 + kb + vb + klen + vlen
        return p + 1

    def write(self, path):
        with open(path, "wb") as f:
            f.write(self.data)
        return path
