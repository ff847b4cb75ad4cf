"""Measured boot and the boot seed on the simulator's UEFI firmware, whose
TPM (--efi-tpm) and RNG (--efi-rng) are the loader's EFI TCG2 and EFI RNG
protocols: every event goes into PCR 11 and the PCR equals the value
computed here from the image's records and the one kernstart-image pcr
predicts; the event log module replays to it; the seed module is 256 bits
that lie nowhere else in memory; a refused measurement stops the boot; a
firmware without either protocol says so once and boots as before."""

import json
import os
import re
import subprocess
import tempfile
import unittest

from boot_image import REC_DATA, Image
from ksboot import BIN, BUILD, build_line, need, sim
from measured_boot import PCR, expected_pcr, parse_log, replay
from test_boot_image import PROGRAMS, make_image
from test_handover import Core

VIRT = os.path.join(BUILD, "sample/boot-virt-semihost.efi")
PI = os.path.join(BUILD, "sample/boot-semihost.efi")
PLAIN = os.path.join(BUILD, "sample/boot-semihost.bin")
TOOL = os.path.join(BIN, "kernstart-image")
NO_TPM = "  TPM: the firmware offers no EFI TCG2 protocol: nothing is measured\r\n"
NO_RNG = "  No boot seed: the firmware offers no EFI RNG protocol\r\n"


def run(args, image=VIRT, board="uefi"):
    """(status, transcript, stderr, hand-over, memory, core file bytes)."""
    with tempfile.TemporaryDirectory() as d:
        js, core = os.path.join(d, "h.json"), os.path.join(d, "core")
        status, out, err = sim(["--board", board, "--json", js, "--core", core] + args
                               + [need(image, "the sample images (run make)")])
        with open(js) as f:
            handover = json.load(f)
        with open(core, "rb") as f:
            raw = f.read()
        memory = Core(core)
    return status, build_line(out.decode()), err, handover, memory, raw


def module(h, name):
    found = [m for m in h["modules"] if m["name"] == name]
    return found[0] if found else None


def predicted(image, bank="sha256"):
    return subprocess.run([TOOL, "pcr", "--bank", bank, image], check=True, capture_output=True,
                          text=True).stdout.strip()


def sim_pcrs(err):
    return dict((int(n), v) for n, v in re.findall(r"kernstart-sim: TPM PCR (\d+) sha256 (\w+)\n",
                                                   err))


class Measured(unittest.TestCase):
    def test_pcr_log_and_seed(self):
        status, out, err, h, memory, raw = run(["--efi-tpm", "on", "--efi-rng", "on"])
        self.assertEqual(status, 0, out + err)
        self.assertIn("  Build: <build>\r\n"
                      "  TPM: 19 events measured into PCR 11 (EV_IPL)\r\n"
                      "  Boot seed: 256 bits from the firmware's EFI RNG protocol\r\n"
                      "  UEFI machine, console UART PL011 at 9000000, irq 33 (SPCR)\r\n", out)
        value = expected_pcr(VIRT)
        self.assertEqual(predicted(VIRT), value)
        pcrs = sim_pcrs(err)
        self.assertEqual(pcrs[PCR], value, err)

        log = module(h, "tpm-event-log")
        self.assertIsNotNone(log, h["modules"])
        self.assertEqual(log["size"], 0x40000)
        fmt, flags, size, final, pcr, events = (
            memory.u32(log["begin"]), memory.u32(log["begin"] + 4), memory.u64(log["begin"] + 8),
            memory.u64(log["begin"] + 16), memory.u32(log["begin"] + 24),
            memory.u32(log["begin"] + 28))
        self.assertEqual((fmt, flags, pcr, events), (2, 0, PCR, 19))
        records = parse_log(memory.read(log["begin"] + 32, size))
        self.assertEqual(replay(records, PCR), value)
        # What the firmware logged as boot services ended came behind the
        # loader's copy, from its final events table.
        self.assertEqual(replay(records, 5), pcrs[5])
        self.assertEqual([r[3] for r in records if r[0] == 5],
                         [b"Exit Boot Services Invocation",
                          b"Exit Boot Services Returned with Success"])
        self.assertEqual(final, sum(12 + 2 + 32 + 4 + len(r[3]) for r in records if r[0] == 5))
        ipl = [r[3].decode() for r in records if r[0] == PCR]
        self.assertEqual(ipl[:4], ["kernstart loader command line",
                                   "kernstart module 0 name: kernel-virt.elf",
                                   "kernstart module 0 command line: kernel-virt.elf",
                                   "kernstart module 0 data: kernel-virt.elf"])
        self.assertTrue(all(r[1] == 0xD for r in records if r[0] == PCR))

        seed = module(h, "boot-seed")
        self.assertIsNotNone(seed, h["modules"])
        self.assertEqual(seed["size"], 32)
        value = memory.read(seed["begin"], 32)
        self.assertNotEqual(value, bytes(32))
        # The loader's own copy is wiped: the seed lies in memory once.
        self.assertEqual(raw.count(value), 1)

    def test_changed_module_byte(self):
        with tempfile.TemporaryDirectory() as d:
            changed = os.path.join(d, "changed.efi")
            img = Image(VIRT)
            at = img.ref(4, REC_DATA)
            img.data[at] ^= 0x20
            img.write(changed)
            status, out, err, h, memory, raw = run(["--efi-tpm", "on"], image=changed)
            self.assertEqual(status, 0, out + err)
            self.assertNotEqual(predicted(changed), predicted(VIRT))
            self.assertEqual(sim_pcrs(err)[PCR], predicted(changed))
            self.assertEqual(sim_pcrs(err)[PCR], expected_pcr(changed))

    def test_without_tpm_and_rng(self):
        status, out, err, h, memory, raw = run([])
        self.assertEqual(status, 0, out + err)
        self.assertIn("  Build: <build>\r\n" + NO_TPM + NO_RNG, out)
        self.assertEqual((out.count(NO_TPM), out.count("TPM")), (1, 1))
        self.assertIsNone(module(h, "tpm-event-log"))
        self.assertIsNone(module(h, "boot-seed"))
        self.assertEqual(err, "kernstart-sim: boot services left\n"
                              "kernstart-sim: kernel entered at 0x40200000\n")

    def test_refused_measurement_stops(self):
        status, out, err, h, memory, raw = run(["--efi-tpm", "refuse", "--efi-rng", "on"])
        stop = ('EFI: the TPM refuses to measure "kernstart loader command line" into PCR 11 '
                "(status 0x8000000000000007): not booting unmeasured")
        self.assertEqual(h["outcome"], "stopped", out + err)
        self.assertEqual(h["stop_message"], stop)
        self.assertIn("  Build: <build>\r\n" + stop + "\r\n", out)
        self.assertNotIn("Starting kernel", out)

    def test_failing_rng_gives_no_seed(self):
        status, out, err, h, memory, raw = run(["--efi-rng", "refuse"])
        self.assertEqual(status, 0, out + err)
        self.assertIn(NO_TPM + "  WARNING: no boot seed: the firmware's RNG fails "
                      "(status 0x8000000000000007)\r\n", out)
        self.assertIsNone(module(h, "boot-seed"))

    def test_pi_under_uboot(self):
        # U-Boot's UEFI with a TPM: measured the same; the kernel is entered
        # with boot services running, so no final events follow the copy.
        status, out, err, h, memory, raw = run(["--efi-tpm", "on", "--efi-rng", "on"],
                                               image=PI, board="rpi3")
        self.assertEqual(status, 0, out + err)
        self.assertIn("  TPM: 19 events measured into PCR 11 (EV_IPL)\r\n", out)
        log = module(h, "tpm-event-log")
        size = memory.u64(log["begin"] + 8)
        self.assertEqual(memory.u64(log["begin"] + 16), 0)
        self.assertEqual(replay(parse_log(memory.read(log["begin"] + 32, size)), PCR),
                         expected_pcr(PI))
        self.assertEqual(expected_pcr(PI), predicted(PI))
        self.assertIsNotNone(module(h, "boot-seed"))

    def test_full_record_leaves_out_the_last_internal_module(self):
        # An image of 126 modules, as an earlier tool allowed, still boots:
        # the console UART's description and the event log take the last
        # entries, the seed is left out.
        with tempfile.TemporaryDirectory() as d:
            image = make_image(d, ["loader kernstart -mem=960M@0"] + PROGRAMS
                               + ["module data.txt name=d%d -- d" % i for i in range(123)],
                               unchecked=True)
            status, out, err, h, memory, raw = run(["--efi-tpm", "on", "--efi-rng", "on"],
                                                   image=image, board="rpi3")
        self.assertEqual(status, 0, out + err)
        self.assertIn("  WARNING: no room for the internal module '.boot-seed': the module "
                      "information holds 128 entries\r\n", out)
        self.assertNotIn("Assertion", out)
        self.assertEqual(len(h["modules"]), 128)
        self.assertEqual([m["name"] for m in h["modules"][-2:]], ["console-uart", "tpm-event-log"])
        self.assertEqual(out.count("WARNING: no room for the internal module"), 1, out)
        self.assertIsNone(module(h, "boot-seed"))


class PlainSeed(unittest.TestCase):
    def test_by_board(self):
        # The Pi 3's SoC has the generator the loader knows; the others none.
        for board, line, present in [
                ("rpi3", "  Boot seed: 256 bits from the SoC's hardware RNG\r\n", True),
                ("rpi4", "  No boot seed: no hardware RNG known on this board\r\n", False),
                ("rpi5", "  No boot seed: no hardware RNG known on this board\r\n", False)]:
            with self.subTest(board):
                status, out, err, h, memory, raw = run([], image=PLAIN, board=board)
                self.assertEqual(status, 0, out + err)
                self.assertIn("  Build: <build>\r\n" + line, out)
                self.assertNotIn("TPM", out)
                seed = module(h, "boot-seed")
                self.assertEqual(seed is not None, present)
                if present:
                    value = memory.read(seed["begin"], 32)
                    self.assertNotEqual(value, bytes(32))
                    self.assertEqual(raw.count(value), 1)


if __name__ == "__main__":
    unittest.main()
