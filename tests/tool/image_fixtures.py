"""Small fixtures for the image tool tests: a loader-like PE32+ image with
.text and .data and an unfilled Image_info block, an ELF file carrying one
symbol, small ELF programs, an independent encoder of attribute blocks, and
boot images written by hand: as the tool lays them out, or records placed
at will."""

import hashlib
import os
import struct
import tempfile

INFO_MAGIC = b"<< Vesk Kernstart Image Info >>\0"
HEADER_MAGIC = b"<< Vesk-kernstart-modinfo-hdr >>"
RECORD_MAGIC = b"<< Vesk-kernstart-modinfo-mod >>"
MD5_EMPTY = b"d41d8cd98f00b204e9800998ecf8427e"

# Layout of the fixture loader (file offsets equal image positions).
TEXT_RVA = 0x1000
DATA_RVA = 0x2000
INFO_RVA = 0x2010
OWN_END = 0x2140         # where its relocation records begin
DATA_RAW = 0x400         # .data raw size: code/data, 2 records, padding
CHECKSUM_POS = 0x40 + 24 + 64
SIZE_OF_IMAGE_POS = 0x40 + 24 + 56
INIT_DATA_POS = 0x40 + 24 + 8
DATA_HEADER = 0x40 + 24 + 0xA0 + 40


def fake_loader(checksum=0, magic=True, filled=False, relocs=True, trim=False):
    b = bytearray(DATA_RVA + DATA_RAW)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 0x3C, 0x40)
    b[0x40:0x44] = b"PE\0\0"
    # COFF header: AArch64, two sections, optional header of 0xA0 bytes.
    struct.pack_into("<HHIIIHH", b, 0x44, 0xAA64, 2, 0, 0, 0, 0xA0, 0x206)
    opt = 0x58
    struct.pack_into("<HBBIIIII", b, opt, 0x20B, 2, 20, 0x1000, DATA_RAW, 0, TEXT_RVA, TEXT_RVA)
    struct.pack_into("<QII", b, opt + 24, 0, 0x1000, 0x200)
    struct.pack_into("<III", b, opt + 56, DATA_RVA + 0x1000, 0x1000, checksum)
    struct.pack_into("<HH", b, opt + 68, 0xA, 0)
    struct.pack_into("<I", b, opt + 108, 6)
    sect = opt + 0xA0
    struct.pack_into("<8sIIII12xI", b, sect, b".text", 0x1000, TEXT_RVA, 0x1000, TEXT_RVA, 0x60000020)
    struct.pack_into("<8sIIII12xI", b, sect + 40, b".data", DATA_RAW, DATA_RVA, DATA_RAW, DATA_RVA,
                     0xC0000040)
    b[TEXT_RVA:TEXT_RVA + 4] = b"\x1f\x20\x03\xd5"
    b[0x2000:0x2010] = b"loader own data."
    if magic:
        b[INFO_RVA:INFO_RVA + 32] = INFO_MAGIC
    if filled:
        struct.pack_into("<I", b, INFO_RVA + 0x24, 1)
    b[0x2100:0x2140] = b"more of the loader's data, right before its relocations".ljust(0x40, b".")
    if relocs:
        # R_AARCH64_RELATIVE, R_AARCH64_TLSDESC (symbol 5), RELATIVE, then
        # zero padding.
        struct.pack_into("<QQQ", b, OWN_END, 0x2000, 1027, 0x1000)
        struct.pack_into("<QQQ", b, OWN_END + 24, 0x2008, 5 << 32 | 1031, 0)
        struct.pack_into("<QQQ", b, OWN_END + 48, 0x2010, 1027, 0x10)
    assert len(b) == DATA_RVA + DATA_RAW
    if trim:
        # As objcopy writes it: the file ends with the last byte of content,
        # before the section's declared end.
        return bytes(b).rstrip(b"\0")
    return bytes(b)


def elf_with_symbols(symbols, sections=()):
    """A 64-bit little-endian ELF file with a symbol table of the (name,
    value) pairs and a PROGBITS section for each (name, address, bytes)."""
    strtab = b"\0"
    symtab = bytes(24)
    for name, value in symbols:
        symtab += struct.pack("<IBBHQQ", len(strtab), 0x10, 0, 0xFFF1, value, 0)
        strtab += name.encode() + b"\0"
    shstr = b"\0.symtab\0.strtab\0.shstrtab\0"
    body = b""
    progbits = []
    for name, addr, data in sections:
        progbits.append((len(shstr), addr, 64 + len(body), len(data)))
        shstr += name.encode() + b"\0"
        body += data
    at = 64 + len(body)
    body += symtab + strtab + shstr
    shoff = 64 + len(body)
    shoff += -shoff % 8
    hdr = bytearray(64)
    hdr[0:7] = b"\x7fELF\x02\x01\x01"
    struct.pack_into("<HHIQQQIHHHHHH", hdr, 16, 2, 183, 1, 0, 0, shoff, 0, 64, 0, 0, 64,
                     4 + len(progbits), 3)
    sh = bytes(64)
    sh += struct.pack("<IIQQQQIIQQ", 1, 2, 0, 0, at, len(symtab), 2, 1, 8, 24)
    sh += struct.pack("<IIQQQQIIQQ", 9, 3, 0, 0, at + len(symtab), len(strtab), 0, 0, 1, 0)
    sh += struct.pack("<IIQQQQIIQQ", 17, 3, 0, 0, at + len(symtab) + len(strtab), len(shstr),
                      0, 0, 1, 0)
    for name, addr, off, size in progbits:
        sh += struct.pack("<IIQQQQIIQQ", name, 1, 6, addr, off, size, 0, 0, 16, 0)
    out = bytes(hdr) + body
    return out + bytes(shoff - len(out)) + sh


def loader_elf(loader, symbols, base=0):
    """The ELF file a loader image (a flat copy of its sections, the first
    at base) was made from: .text over the loader's first 0x2000 bytes,
    .data over the rest, with the symbols."""
    return elf_with_symbols(symbols, [(".text", base, loader[:0x2000]),
                                      (".data", base + 0x2000, loader[0x2000:])])


BOARDS = ("rpi3", "rpi4", "rpi5", "uefi")


def checks_only(out, img):
    """verify's own lines, without those of the loader's runs on the boards
    (which test_image_verbs.Boards covers)."""
    board = tuple(f"{img}: {b}: " for b in BOARDS) + (img + ":   ",)
    return "".join(line for line in out.splitlines(True) if not line.startswith(board))


class Folder:
    """A test's own temporary folder, removed after it; files are named
    relative to it."""

    def make_folder(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


def attr_block(pairs):
    out = b"ATTR"
    for k, v in pairs:
        def exp(n):
            return 0 if n < 0x100 else 1 if n < 0x10000 else 2 if n < 1 << 32 else 3
        ek, ev = exp(len(k)), exp(len(v))
        out += bytes([0x80 | ek | ev << 2])
        out += len(k).to_bytes(1 << ek, "little") + len(v).to_bytes(1 << ev, "little") + k + v
    return out + b"\0"


KIP_MAGIC = b"Q7\xe6K"
PT_LOAD, PT_DYNAMIC, PT_KIP, PT_KERNEL_OPTIONS = 1, 2, 0x10, 0x11
KIP_VERSION = 0x87004444
KOPT_MAGIC = b"CK7Q"


def kip_page(node=0, version=KIP_VERSION, slots=48, desc_offset=0x300):
    """A kernel info page with what the loader reads of it: the magic, the
    version word (0x008), the node (0x019) and the memory descriptor slots
    and array offset (0x0a8)."""
    page = bytearray(0x1000)
    page[0:4] = KIP_MAGIC
    struct.pack_into("<I", page, 0x008, version)
    page[0x019] = node
    struct.pack_into("<Q", page, 0x0A8, slots | desc_offset << 32)
    return bytes(page)


def options_record(node=0, version=4, magic=KOPT_MAGIC):
    """A 192-byte kernel options record: magic, version (4), node (188)."""
    rec = bytearray(192)
    rec[0:4] = magic
    struct.pack_into("<I", rec, 4, version)
    struct.pack_into("<I", rec, 188, node)
    return bytes(rec)


def elf_program(paddr=0x200000, size=0x2000, kip=True, dynamic=False, magic_at=None,
                ident=b"\x7fELF\x02\x01\x01", machine=183, etype=2, phoff=64, extra=(),
                entry=None, kip_at=None, kip_fields=None, options=None, memsz=None):
    """A small executable: one loadable segment of size bytes at paddr (its
    bytes right after the program headers, at file offset 0x1000; memsz
    bytes in memory, size if None), a kernel info page segment over its
    first page (kip), a dynamic segment (dynamic), the page magic at segment
    offset magic_at, and any further program headers (type, offset, filesz,
    paddr, memsz) in extra. A kernel info page (kip_page(**kip_fields)) lies
    at segment offset kip_at (0 with kip), the options record (options,
    default options_record()) at the page behind it. The entry point is
    paddr unless given."""
    phdrs = [(PT_LOAD, 0x1000, size, paddr, size if memsz is None else memsz)]
    if kip:
        phdrs.append((PT_KIP, 0x1000, 0x1000, paddr, 0x1000))
        if kip_at is None:
            kip_at = 0
    if dynamic:
        phdrs.append((PT_DYNAMIC, 0x1000, 0x10, paddr, 0x10))
    phdrs += list(extra)
    hdr = bytearray(64)
    hdr[0:len(ident)] = ident
    struct.pack_into("<HHIQQQIHHHHHH", hdr, 16, etype, machine, 1,
                     paddr if entry is None else entry, phoff, 0, 0, 64, 56, len(phdrs), 0, 0, 0)
    table = b"".join(struct.pack("<IIQQQQQQ", t, 7, off, paddr_, paddr_, filesz, memsz, 0x1000)
                     for t, off, filesz, paddr_, memsz in phdrs)
    body = bytearray(size)
    if kip_at is not None:
        body[kip_at:kip_at + 0x1000] = kip_page(**(kip_fields or {}))
        rec = options_record() if options is None else options
        body[kip_at + 0x1000:kip_at + 0x1000 + len(rec)] = rec
    if magic_at is not None:
        body[magic_at:magic_at + 4] = KIP_MAGIC
    out = bytes(hdr) + table
    return out + bytes(0x1000 - len(out)) + bytes(body)


def expected_area(area, attrs, loader_cmdline, modules):
    """The module area as laid out from image position area: modules are
    (kind, name, cmdline, attrs or None, data)."""
    out = bytearray(attr_block(attrs))
    out += bytes(-len(out) % 8)
    header = area + len(out)
    records = header + 56
    out += bytes(56 + 96 * len(modules))
    strings = []

    def put(s):
        strings.append(area + len(out))
        out.extend(s + b"\0")
        return strings[-1]
    cmd = put(loader_cmdline)
    refs = []
    for kind, name, cmdline, _, data in modules:
        refs.append([put(name), put(cmdline), put(MD5_EMPTY),
                     put(hashlib.md5(data).hexdigest().encode())])
    for i, m in enumerate(modules):
        refs[i].append(area + len(out) if m[3] is not None else None)
        if m[3] is not None:
            out += attr_block(m[3])
    for i, m in enumerate(modules):
        out += bytes(-(area + len(out)) % 4096)
        refs[i].append(area + len(out))
        out += m[4]
    struct.pack_into("<32sIIqq", out, header - area, HEADER_MAGIC, len(modules), 0,
                     cmd - header, 56)
    for i, (kind, _, _, _, data) in enumerate(modules):
        rec = records + 96 * i
        name, cmdline, md5c, md5d, attr, pos = refs[i]
        struct.pack_into("<32sQqIIqqqqq", out, rec - area, RECORD_MAGIC, kind, pos - rec,
                         len(data), len(data), name - rec, cmdline - rec, md5c - rec, md5d - rec,
                         attr - rec if attr is not None else 0)
    return bytes(out), header


AREA = 0x3000  # where the hand-made images' module area begins


def hand_made_image(modules, loader_cmdline=b"kernstart", attrs=((b"q7i:PT", b"rpi"),)):
    """A boot image written without the tool: the fixture loader, its
    Image_info filled in, the module area from 0x3000 (modules as for
    expected_area), the PE headers grown over it."""
    body, header = expected_area(AREA, list(attrs), loader_cmdline, modules)
    return loader_with_area(body, header, AREA)


def records_image(count, record, tail):
    """A hand-made image of records laid out as no tool would: the module
    area from 0x3000 holds the module header, count records and then tail,
    the loader's command line at its start. record(i, at) gives record i's
    flags, data size and references as image positions, at being where
    tail begins: (flags, data, size, name, command line, compressed-form
    digest, data digest); no record has attributes."""
    header = AREA
    at = header + 56 + 96 * count
    out = bytearray(struct.pack("<32sIIqq", HEADER_MAGIC, count, 0, at - header, 56))
    for i in range(count):
        rec = header + 56 + 96 * i
        flags, data, size, *strings = record(i, at)
        out += struct.pack("<32sQqIIqqqqq", RECORD_MAGIC, flags, data - rec, size, size,
                           *(s - rec for s in strings), 0)
    return loader_with_area(bytes(out + tail), header, AREA)


def loader_with_area(body, header, area):
    """The fixture loader with the module area body at image position area
    and the module header at header: Image_info filled in, the PE headers
    grown over the area."""
    img = bytearray(fake_loader())
    img += bytes(area - len(img))
    img += body
    img += bytes(-len(img) % 0x200)
    size = len(img) - DATA_RVA
    struct.pack_into("<I", img, INIT_DATA_POS, size)
    struct.pack_into("<I", img, SIZE_OF_IMAGE_POS, (len(img) + 0xFFF) & ~0xFFF)
    struct.pack_into("<I", img, DATA_HEADER + 8, size)
    struct.pack_into("<I", img, DATA_HEADER + 16, size)
    struct.pack_into("<IIQQQQQQQ", img, INFO_RVA + 32, 0, 1, 0, 0, OWN_END, area, 0, header, area)
    return bytes(img)
