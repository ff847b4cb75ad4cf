"""Measured boot, computed here from the definitions: the events the loader
measures (its command line, then per module its name, command line and
data; EV_IPL into PCR 11), the PCR they give from zero, and the replay of a
TPM event log in the crypto-agile format."""

import hashlib
import struct

from boot_image import REC_CMDLINE, REC_DATA, REC_NAME, REC_SIZE, Image

PCR = 11
EV_NO_ACTION, EV_IPL = 3, 0xD
ALGS = {0x0004: "sha1", 0x000B: "sha256", 0x000C: "sha384", 0x000D: "sha512"}


def _cstring(data, pos):
    return bytes(data[pos:data.index(b"\0", pos)])


def measured_inputs(path):
    """What the loader digests, in order, from the image's records."""
    img = Image(path)
    out = []
    off = struct.unpack_from("<q", img.data, img.header + 0x28)[0]
    if off:
        out.append(_cstring(img.data, img.header + off))
    for i, r in enumerate(img.records):
        for field in (REC_NAME, REC_CMDLINE):
            if struct.unpack_from("<q", img.data, r + field)[0]:
                out.append(_cstring(img.data, img.ref(i, field)))
        size = struct.unpack_from("<I", img.data, r + REC_SIZE)[0]
        out.append(bytes(img.data[img.ref(i, REC_DATA):img.ref(i, REC_DATA) + size]))
    return [d for d in out if d]


def extend(bank, value, data):
    return hashlib.new(bank, value + hashlib.new(bank, data).digest()).digest()


def expected_pcr(path, bank="sha256"):
    value = bytes(hashlib.new(bank).digest_size)
    for d in measured_inputs(path):
        value = extend(bank, value, d)
    return value.hex()


def parse_log(log):
    """The records of a crypto-agile log: (pcr, type, {bank: digest}, event)."""
    first = struct.unpack_from("<I", log, 28)[0]
    header = log[32:32 + first]
    assert header[:16] == b"Spec ID Event03\0", header[:16]
    sizes = {}
    for i in range(struct.unpack_from("<I", header, 24)[0]):
        alg, size = struct.unpack_from("<HH", header, 28 + 4 * i)
        sizes[alg] = size
    p, records = 32 + first, []
    while p < len(log):
        pcr, typ, n = struct.unpack_from("<III", log, p)
        p += 12
        digests = {}
        for _ in range(n):
            alg = struct.unpack_from("<H", log, p)[0]
            digests[ALGS.get(alg, alg)] = bytes(log[p + 2:p + 2 + sizes[alg]])
            p += 2 + sizes[alg]
        size = struct.unpack_from("<I", log, p)[0]
        records.append((pcr, typ, digests, bytes(log[p + 4:p + 4 + size])))
        p += 4 + size
    assert p == len(log), "the log's last record runs past its end"
    return records


def replay(records, pcr, bank="sha256"):
    value = bytes(hashlib.new(bank).digest_size)
    for r_pcr, typ, digests, _ in records:
        if r_pcr == pcr and typ != EV_NO_ACTION:
            value = hashlib.new(bank, value + digests[bank]).digest()
    return value.hex()
