"""One entry sequence per firmware: in every build that runs the loader (the
UEFI image, the plain-start image, the simulator, the image tool's board
runs, the benchmarks), start-up, the platform probe and the module scan are
called from start_loader alone, and the UEFI and plain-start sequences are
what the board entries and the simulator's boards call. The objects' own
symbol references (nm) say who calls what."""

import glob
import os
import subprocess
import unittest

from ksboot import BUILD, need
from test_link_layers import BUILDS, groups

START = ["_Z7startupPKc", "_Z18init_modules_infosv", "_Z15probe_platformsPKP12Platform_armS2_"]
UEFI_ENTRY = "_Z10uefi_entryPvP17_EFI_SYSTEM_TABLEPKc"
PLAIN_ENTRY = "_Z11plain_entryPKmPKc"


def used(obj):
    out = subprocess.run(["nm", "-u", obj], capture_output=True, text=True, check=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def objects(pattern):
    found = sorted(glob.glob(os.path.join(BUILD, pattern), recursive=True))
    if not found:
        need(os.path.join(BUILD, pattern), "the build's objects (run make)")
    return found


def image_objects(build):
    """The objects of a board image, from the groups it is made of."""
    wanted, objdir = BUILDS[build]
    return [need(os.path.join(objdir, s + ".o"), "the %s image's objects (run make)" % build)
            for g in wanted for s in groups()[g]]


def callers(objs, symbol):
    return sorted(os.path.basename(o) for o in objs if symbol in used(o))


class EntrySequence(unittest.TestCase):
    def test_only_start_loader_starts_the_loader(self):
        builds = {
            "uefi image": image_objects("uefi"),
            "plain image": image_objects("plain"),
            # The simulator, the image tool's board runs and the benchmarks;
            # the unit tests drive single steps and are not a build of it.
            "host": [o for o in objects("host/**/*.o")
                     if "/unit-tests.dir/" not in o and "/fuzz" not in o],
        }
        for build, objs in builds.items():
            for symbol in START:
                with self.subTest(build=build, symbol=symbol):
                    self.assertEqual(callers(objs, symbol), ["start_loader.cc.o"])

    def test_the_boards_and_the_simulator_call_the_same_sequences(self):
        host = objects("host/**/*.o")
        self.assertEqual(callers(image_objects("uefi"), UEFI_ENTRY), ["efi_main.board.cc.o"])
        self.assertEqual(callers(image_objects("plain"), PLAIN_ENTRY), ["plain_start.board.cc.o"])
        self.assertEqual(callers(host, UEFI_ENTRY), ["sim_board.cc.o"])
        self.assertEqual(callers(host, PLAIN_ENTRY), ["sim_board.cc.o"])


if __name__ == "__main__":
    unittest.main()
