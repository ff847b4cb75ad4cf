"""kernstart-sim --board uefi: the loader's generic UEFI platform on a
simulated UEFI machine, its memory map and SPCR table given on the command
line or by files. RAM comes from the map, everything the firmware does not
list as conventional memory is reserved, the kernel's console UART comes
from the SPCR table, what the loader writes is allocated from the firmware
first, boot services are left (read again while the firmware refuses a
stale key) and the final map goes to the kernel as a module."""

import json
import os
import re
import struct
import tempfile
import unittest

from ksboot import BUILD, DTB_DIR, build_line, dt_fixture, need, sim
from test_handover import Core

VIRT = os.path.join(BUILD, "sample/boot-virt-semihost.efi")
PI = os.path.join(BUILD, "sample/boot-semihost.efi")
# The firmware's text console is the console: no terminal control sequences.
REBOOT = "\r\nKey press reboots...\r\nRebooting.\r\n\r\n"


def run(args, image=VIRT, stdin=b"", board="uefi"):
    """Runs the board; returns (status, transcript, stderr, hand-over, memory)."""
    with tempfile.TemporaryDirectory() as d:
        js, core = os.path.join(d, "h.json"), os.path.join(d, "core")
        status, out, err = sim(["--board", board, "--json", js, "--core", core] + args
                               + [need(image, "the sample images (run make)")], stdin=stdin)
        with open(js) as f:
            handover = json.load(f)
        # Read where asked only: the open file stays readable once the folder is gone.
        memory = Core(core)
    return status, build_line(out.decode()), err, handover, memory


def uart_record(h, memory):
    """(base rate, baud, irq, shift, access type, base) of node 0's options page."""
    return struct.unpack("<IIHBBQ", memory.read(h["nodes"][0]["options"] + 16 + 8, 20))


def spcr_table(revision, interface, base, clock=0, namespace=b""):
    """An SPCR table as the ACPI definition lays it out: a 16550 or PL011 at
    base, registers 4 bytes apart, GSIV 40, 115200 baud; the UART clock at 76
    from revision 3 on, and for revision 4 the namespace string at 88."""
    name = namespace + b"\0" if revision >= 4 else b""
    table = bytearray(88 + len(name) if revision >= 4 else 80)
    table[0:4] = b"SPCR"
    struct.pack_into("<I", table, 4, len(table))
    table[8] = revision
    table[36] = interface
    table[40:44] = bytes([0, 32, 0, 3])
    struct.pack_into("<Q", table, 44, base)
    table[52] = 0x8
    struct.pack_into("<I", table, 54, 40)
    table[58] = 7
    if revision >= 3:
        struct.pack_into("<I", table, 76, clock)
    if revision >= 4:
        struct.pack_into("<HH", table, 84, len(name), 88)
        table[88:] = name
    table[9] = (-sum(table)) & 0xFF
    return bytes(table)


def ranges(h, kind, name=None):
    return [(r["begin"], r["end"]) for r in h[kind] if name is None or r["name"] == name]


class UefiBoard(unittest.TestCase):
    def test_default_machine(self):
        status, out, err, h, memory = run([])
        self.assertEqual(status, 0, out + err)
        self.assertTrue(out.startswith("EFI Q7::Kernstart\n\rNo Graphics\n\r\nQ7 Kernstarter\r\n"
                                       "  Build: <build>\r\n"
                                       "  TPM: the firmware offers no EFI TCG2 protocol: nothing"
                                       " is measured\r\n"
                                       "  No boot seed: the firmware offers no EFI RNG protocol\r\n"
                                       "  UEFI machine, console UART PL011 at 9000000, irq 33 (SPCR)\r\n"
                                       "  RAM: 0000000040000000 - 000000007ffcffff: 1048384kB\r\n"
                                       "  Total RAM: 1023MB\r\n"), out)
        self.assertIn("  Starting kernel kernel at 40200000\r\n", out)
        self.assertEqual(err, "kernstart-sim: boot services left\n"
                              "kernstart-sim: kernel entered at 0x40200000\n")
        # The firmware's code, data and system table are taken; so are the
        # ACPI tables and their root pointer's page. The firmware allocated
        # its tables, then the image, from the top of its free memory.
        self.assertEqual(ranges(h, "regions", "uefi"),
                         [(0x7F000000, 0x7F4FFFFF), (0x7FFE0000, 0x7FFFFFFF)])
        self.assertEqual(ranges(h, "regions", "ACPI"), [(0x7FFD0000, 0x7FFD0FFF),
                                                         (0x7FFD0000, 0x7FFDFFFF)])
        loader = [r for r in h["regions"] if r["name"] == "kernstart"]
        self.assertEqual(loader, [])  # the loader's own region is given back at the end
        self.assertRegex(out, r"moving module 00 \{ 7ff[0-9a-f]{5}-")
        self.assertEqual(uart_record(h, memory), (0, 115200, 33, 0, 2, 0x9000000))

    def test_platform_name_in_the_kip(self):
        # The generic machine is no Raspberry Pi; a Pi under U-Boot's UEFI is.
        for board, image, name in (("uefi", VIRT, b"uefi"), ("rpi3", PI, b"rpi")):
            with self.subTest(board):
                status, out, err, h, memory = run([], image=image, board=board)
                self.assertEqual(status, 0, out + err)
                kip = h["nodes"][0]["kip"]
                self.assertEqual(memory.read(kip + 0x1E0, 16), name + bytes(16 - len(name)))

    def test_final_memory_map_module(self):
        status, out, err, h, memory = run(["--efi-map-changes", "3"])
        self.assertEqual(status, 0, out + err)
        self.assertEqual(err.count("kernstart-sim: ExitBootServices refused a stale map key\n"), 3)
        self.assertIn("kernstart-sim: boot services left\n", err)
        mbi = h["mbi"]
        count = struct.unpack("<I", memory.read(mbi + 0x18, 4))[0]
        entries = [struct.unpack("<QQQQ", memory.read(mbi + 0x30 + 32 * i, 32)) for i in range(count)]
        last = entries[-1]
        self.assertEqual(memory.read(last[3], 13), b".uefi-memmap\0")
        self.assertEqual(last[2] - last[1], 0x20000)
        self.assertIn((last[1], last[2] - 1), ranges(h, "regions", "uefi-memmap"))
        table, size, desc_size, version = struct.unpack("<QQQQ", memory.read(last[1], 32))
        self.assertEqual((table, desc_size, version), (0x7FFE0000, 48, 1))
        descs = [struct.unpack("<IIQQQQ", memory.read(last[1] + 32 + i, 40))
                 for i in range(0, size, desc_size)]
        kinds = {(d[0], d[2], d[4]) for d in descs}
        # Below the firmware: free memory and what the loader took of it.
        below = sorted((d[2], d[2] + (d[4] << 12) - 1, d[0]) for d in descs
                       if d[2] < 0x7F000000)
        self.assertEqual({t for _, _, t in below}, {2, 7})
        self.assertEqual((below[0][0], below[-1][1]), (0x40000000, 0x7EFFFFFF))
        self.assertTrue(all(a[1] + 1 == b[0] for a, b in zip(below, below[1:])), below)
        self.assertIn((6, 0x7FFF0000, 0x10), kinds)                # its runtime data
        self.assertIn((9, 0x7FFD0000, 0x10), kinds)                # the ACPI tables
        self.assertIn((6, 0x7FFE0000, 0x10), kinds)                # the system table

    def test_what_the_loader_writes_is_allocated_from_the_firmware(self):
        # Every page the loader wrote for the kernel (programs, modules,
        # records) is its data in the map that boot services were left
        # with, so no firmware allocation could have landed there.
        status, out, err, h, memory = run([])
        self.assertEqual(status, 0, out + err)
        mbi = h["mbi"]
        count = struct.unpack("<I", memory.read(mbi + 0x18, 4))[0]
        last = struct.unpack("<QQQQ", memory.read(mbi + 0x30 + 32 * (count - 1), 32))
        _, size, desc_size, _ = struct.unpack("<QQQQ", memory.read(last[1], 32))
        descs = [struct.unpack("<IIQQQQ", memory.read(last[1] + 32 + i, 40))
                 for i in range(0, size, desc_size)]
        loader_data = [(d[2], d[2] + (d[4] << 12) - 1) for d in descs if d[0] == 2]
        written = [(r["begin"], r["end"], r["name"]) for r in h["regions"]
                   if r["type"] in ("Kern", "Pager0", "Root")]
        self.assertEqual({n for _, _, n in written},
                         {"roottask.elf", "uefi-memmap", "mbi_rt", "console-uart", "Module", "kernel-virt.elf",
                          "pager-virt.elf"})
        for b, e, name in written:
            page = b & ~0xFFF
            while page <= e:
                self.assertTrue(any(lb <= page <= le for lb, le in loader_data),
                                f"{name}: page {page:x} is not the loader's data")
                page += 0x1000

    def test_firmware_that_refuses_pages_stops_the_loader(self):
        # The firmware lists the pages as conventional but will not give
        # them: the loader stops before it writes there.
        # A page of the root task, where the loader lays it out.
        status, out, err, h, _ = run([])
        self.assertEqual(status, 0, out + err)
        page = min(r["begin"] for r in h["regions"] if r["name"] == "roottask.elf") & ~0xFFF
        status, out, err, h, _ = run(["--efi-keep", "4K@%#x" % page], stdin=b"k")
        self.assertEqual(status, 3, out + err)
        self.assertIn("kernstart-sim: AllocatePages refused ", err)
        m = re.search(r"  Scanning roottask\.elf\r\nEFI: the firmware refuses the pages "
                      r"([0-9a-f]+)-([0-9a-f]+) that the loader is to write: 14\r\n\r\n"
                      + re.escape(REBOOT), out)
        self.assertTrue(m, out)
        self.assertTrue(int(m[1], 16) <= page <= int(m[2], 16), m[0])
        self.assertNotIn("Moving up to", out)

    def test_a_map_of_many_descriptors_reaches_the_kernel(self):
        # 720 pages of boot services data, each its own descriptor: the
        # final map (722 descriptors of 48 bytes) is larger than 32 KiB.
        pages = ",".join("bs-data:4K@0x%x" % (0x50000000 + 0x1000 * i) for i in range(720))
        status, out, err, h, memory = run(["--efi-map", "conventional:1G@0x40000000," + pages])
        self.assertEqual(status, 0, out + err)
        self.assertIn("kernstart-sim: kernel entered at 0x40200000\n", err)
        self.assertEqual(ranges(h, "ram"), [(0x40000000, 0x7FFDFFFF)])  # boot services data is RAM
        memmap = ranges(h, "regions", "uefi-memmap")
        self.assertEqual(len(memmap), 1)
        table, size, desc_size, version = struct.unpack("<QQQQ", memory.read(memmap[0][0], 32))
        self.assertEqual((desc_size, version), (48, 1))
        self.assertGreater(size, 0x8000)
        starts = {struct.unpack("<IIQ", memory.read(memmap[0][0] + 32 + i, 16))[2]
                  for i in range(0, size, desc_size)}
        self.assertTrue(all(0x50000000 + 0x1000 * i in starts for i in range(720)))

    def test_firmware_islands_fit_the_ram_list(self):
        # 64 reserved pages cut 1 GiB into 65 islands of RAM: the RAM list
        # holds them all; the sample kernel's 48 descriptor slots are what
        # stops this boot, with its message, after the RAM dump.
        holes = ",".join("reserved:4K@0x%x" % (0x48000000 + 0x100000 * i) for i in range(64))
        status, out, err, h, _ = run(["--efi-map", "conventional:1G@0x40000000," + holes],
                                     stdin=b"k")
        self.assertEqual(status, 3, out + err)
        islands = [(0x40000000, 0x47FFFFFF)] + [(0x48001000 + 0x100000 * i, 0x480FFFFF + 0x100000 * i)
                                                for i in range(63)]
        self.assertEqual(ranges(h, "ram")[:64], islands)
        self.assertEqual(len(ranges(h, "ram")), 65)
        self.assertEqual(out.count("\r\n  RAM: "), 65)
        self.assertIn("\r\n  RAM: 000000004bf01000 - 000000007ffdffff: 852860kB\r\n"
                      "  Total RAM: 1023MB\r\n", out)
        self.assertNotIn("Region overflow", out)
        self.assertTrue(out.endswith("\r\nToo many memory descriptors: 140 needed, but the "
                                     "kernel has 48 slots\r\n" + REBOOT), out)

    def test_exit_refused_for_good(self):
        # The reboot then goes through the firmware's reset.
        status, out, err, h, _ = run(["--efi-map-changes", "8"], stdin=b"k")
        self.assertEqual(status, 3, out + err)
        self.assertTrue(out.endswith("  Starting kernel kernel at 40200000\r\n"
                                     "EFI: ExitBootServices failed: 2\r\n\r\n" + REBOOT), out)
        self.assertEqual(err.count("refused a stale map key"), 8)

    def test_serial_consoles(self):
        table = bytearray(80)
        table[0:4] = b"SPCR"
        struct.pack_into("<I", table, 4, 80)
        table[8] = 2
        table[36] = 0x0E                          # SBSA generic UART
        table[40:44] = bytes([0, 32, 0, 3])
        struct.pack_into("<Q", table, 44, 0x2A400000)
        table[52] = 0x8
        struct.pack_into("<I", table, 54, 0x70)
        table[58] = 7
        table[9] = (-sum(table)) & 0xFF
        broken = bytearray(table)
        broken[58] = 6                            # the checksum no longer holds
        with tempfile.TemporaryDirectory() as d:
            good_file, broken_file = os.path.join(d, "spcr.bin"), os.path.join(d, "broken.bin")
            open(good_file, "wb").write(table)
            open(broken_file, "wb").write(broken)
            rev3, rev4 = os.path.join(d, "rev3.bin"), os.path.join(d, "rev4.bin")
            open(rev3, "wb").write(spcr_table(3, 0x00, 0x1C020000, 1843200))
            open(rev4, "wb").write(spcr_table(4, 0x12, 0x1C020000, 1843200, b"\\_SB.COM0"))
            cases = [
                ("@" + rev3, "console UART 16550 at 1c020000, irq 40 (SPCR)",
                 (115200, 115200, 40, 2, 2, 0x1C020000)),
                ("@" + rev4, "console UART 16550 at 1c020000, irq 40 (SPCR)",
                 (115200, 115200, 40, 2, 2, 0x1C020000)),
                ("16550@0x1c020000,irq=40,shift=2,clock=1843200,baud=57600",
                 "console UART 16550 at 1c020000, irq 40 (SPCR)",
                 (115200, 57600, 40, 2, 2, 0x1C020000)),
                ("pl011@0x9040000,irq=40,baud=9600", "console UART PL011 at 9040000, irq 40 (SPCR)",
                 (0, 9600, 40, 0, 2, 0x9040000)),
                ("@" + good_file, "console UART PL011 at 2a400000, irq 112 (SPCR)",
                 (0, 115200, 112, 0, 2, 0x2A400000)),
                ("@" + broken_file, None, (0, 0, 0, 0, 0, 0)),
                ("none", None, (0, 0, 0, 0, 0, 0)),
            ]
            for spcr, line, record in cases:
                with self.subTest(spcr):
                    status, out, err, h, memory = run(["--spcr", spcr])
                    self.assertEqual(status, 0, out + err)
                    self.assertIn(("  UEFI machine, " + line) if line else
                                  "  WARNING: UEFI machine without a serial console for the kernel"
                                  " (no SPCR table, no stdout-path)\r\n", out)
                    self.assertEqual(uart_record(h, memory), record)

    def test_published_device_tree(self):
        # Without SPCR the console comes from the tree's stdout-path.
        status, out, err, h, memory = run(["--spcr", "none", "--efi-dtb",
                                           dt_fixture("uefi_console")])
        self.assertEqual(status, 0, out + err)
        self.assertIn("  UEFI machine, console UART PL011 at 9010000, irq 33 (stdout-path)\r\n",
                      out)
        self.assertEqual(uart_record(h, memory), (0, 115200, 33, 0, 2, 0x9010000))
        # A Raspberry Pi's tree on the generic machine: the Pis are boards of
        # their own, with their devices; under U-Boot the Pi 4's own tree
        # finds its platform, as on the board.
        status, out, err = sim(["--board", "uefi", "--efi-dtb", dt_fixture("pi5"), VIRT])
        self.assertEqual(status, 2, out.decode() + err)
        self.assertIn("kernstart-sim: --efi-dtb: a Raspberry Pi's device tree: --board uefi is "
                      "a generic UEFI machine; the Pis are --board rpi3, rpi4 (under U-Boot) and "
                      "rpi5, with --dtb for the tree: ", err)
        status, out, err = sim(["--board", "rpi4", "--dtb", os.path.join(DTB_DIR,
                                "bcm2711-rpi-4-b.dtb"), PI], stdin=b"")
        self.assertEqual(status, 0, out.decode() + err)
        self.assertIn("\r\n  Raspberry Pi Model 4B, Rev 1.5, 2048MB, SoC BCM2711 [b03115]\r\n",
                      out.decode())

    def test_memory_map_from_a_file(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "map.txt")
            with open(path, "w") as f:
                f.write("# a Pi-like machine, RAM from 0\n"
                        "conventional:960M@0\n"
                        "\n"
                        "reserved:4K@0              # the spin table\n"
                        "bs-data:64K@0x7F00000      # a device tree\n"
                        "rt-code:1M@0x3B000000\n"
                        "acpi-nvs:8K@0x3B100000\n"
                        "mmio:4K@0x3F100000\n")
            status, out, err, h, _ = run(["--efi-map", "@" + path], image=PI)
        self.assertEqual(status, 0, out + err)
        # Boot services data is RAM, but taken while they run.
        # The firmware's system table and ACPI tables went to the top of its
        # free memory.
        self.assertEqual(ranges(h, "ram"), [(0x1000, 0x3AFFFFFF), (0x3B102000, 0x3BFDFFFF)])
        self.assertEqual(ranges(h, "regions", "uefi"),
                         [(0x0, 0xFFF), (0x07F00000, 0x07F0FFFF), (0x3B000000, 0x3B0FFFFF),
                          (0x3BFF0000, 0x3BFFFFFF), (0x3F100000, 0x3F100FFF)])
        self.assertIn((0x3B100000, 0x3B101FFF), ranges(h, "regions", "ACPI"))
        self.assertIn((0x3BFE0000, 0x3BFEFFFF), ranges(h, "regions", "ACPI"))
        self.assertIn("  Starting kernel kernel at 00200000\r\n", out)

    def test_bad_map_options(self):
        for value, message in [
            ("conventional:1M", "bad --efi-map entry (want TYPE:SIZE@ADDR): conventional:1M"),
            ("dram:1M@0", "unknown memory type in --efi-map entry: dram:1M@0"),
            ("conventional:100@0", "bad --efi-map entry (want whole pages, TYPE:SIZE@ADDR): "
                                   "conventional:100@0"),
        ]:
            with self.subTest(value):
                status, out, err = sim(["--board", "uefi", "--efi-map", value, VIRT])
                self.assertEqual(status, 2)
                self.assertTrue(err.startswith("kernstart-sim: --efi-map: " + message), err)

    def test_mem_option_keeps_the_firmware_memory(self):
        # "-mem=" gives the RAM; what the running firmware keeps (its code,
        # data, system table and ACPI tables) stays taken.
        status, out, err, h, _ = run(["--cmdline", "-mem=1G@0x40000000"])
        self.assertEqual(status, 0, out + err)
        self.assertEqual(ranges(h, "ram"), [(0x40000000, 0x7FFFFFFF)])
        self.assertEqual(ranges(h, "regions", "uefi"),
                         [(0x7F000000, 0x7F4FFFFF), (0x7FFD0000, 0x7FFFFFFF)])
        # On the Pi 3 under U-Boot the modules would go over U-Boot's own
        # memory, which lies right above the loader.
        status, out, err, h, _ = run(["--cmdline", "-mem=960M@0 -modaddr 0x3ab00000"], image=PI,
                                     board="rpi3", stdin=b"k")
        self.assertEqual(status, 3, out + err)
        self.assertRegex(out, "  Moving up to 6 modules behind 3ab00000\r\n"
                         "fatal: could not find free RAM region for modules\r\n"
                         "       need [0-9a-f]+ bytes above 3ab00000\r\n")
        self.assertIn("    [ 3ab3a200,  3bffffff] {  14c5e00} Arch   uefi\r\n", out)

    def test_no_module_packing_over_the_firmware(self):
        status, out, err, h, _ = run(["--cmdline", "-modaddr 0x7FFF0000"], stdin=b"k")
        self.assertEqual(status, 3, out + err)
        self.assertIn("fatal: could not find free RAM region for modules\r\n", out)
        self.assertIn(" bytes above 7fff0000\r\n", out)

    def test_a_stop_without_a_key_is_stopped_with_its_message(self):
        # The firmware's text console feeds the report as a UART does.
        message = "Bogus '-modaddr 0xffffffffffffffff' parameter"
        status, out, err, h, _ = run(["--cmdline", "-modaddr=-1"])
        self.assertEqual(status, 4, out + err)
        self.assertTrue(out.endswith(message + "\r\n\r\n\r\nKey press reboots...\r\n"),
                        out)
        self.assertTrue(err.endswith("kernstart-sim: the loader stopped: %s\n" % message), err)
        self.assertEqual((h["outcome"], h["stop_message"], h["exit_status"]),
                         ("stopped", message, 1))

    def test_presetting_fills_only_conventional_memory(self):
        status, out, err, h, memory = run(["--cmdline", "-presetmem=0x1CC"])
        self.assertEqual(status, 0, out + err)
        filled = [(int(b, 16), int(e, 16)) for b, e in
                  re.findall(r"Presetting memory +([0-9a-f]+) - +([0-9a-f]+) to '0xcc'", out)]
        self.assertTrue(filled, out)
        free = [(0x40000000, 0x7EFFFFFF), (0x7F500000, 0x7FFEFFFF)]
        for b, e in filled:
            self.assertTrue(any(fb <= b and e <= fe for fb, fe in free), f"{b:x}-{e:x}\n{out}")
        # The firmware's boot services data kept its bytes.
        self.assertNotEqual(memory.read(0x7F100000, 8), b"\xcc" * 8)


if __name__ == "__main__":
    unittest.main()
