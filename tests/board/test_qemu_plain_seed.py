"""The plain start's boot seed on QEMU's Pi boards: raspi3b models the
BCM2837's random number generator, so the kernel gets 256 bits that differ
from boot to boot; raspi4b models none (the BCM2711 has a generator of
another kind), so the seed is absent and the transcript says so."""

import os
import re
import unittest

from ksboot import BUILD, Console

PLAIN_IMAGE = os.path.join(BUILD, "sample/boot-semihost.bin")


def boot(board, lines):
    con = Console(board, PLAIN_IMAGE, semihosting=True, plain=True)
    return con.run_to_hand_over(["Q7 Kernstarter", *lines]).replace("\r", "")


class PlainSeed(unittest.TestCase):
    def test_pi3_seed_differs_between_boots(self):
        seeds = []
        for _ in range(2):
            text = boot("raspi3b", ["  Boot seed: 256 bits from the SoC's hardware RNG",
                                    "KERNEL: boot seed: 256 bits, beginning "])
            seeds.append(re.search(r"KERNEL: boot seed: 256 bits, beginning ([0-9a-f]{16})\n",
                                   text)[1])
        self.assertNotEqual(seeds[0], seeds[1])

    def test_pi4_has_none(self):
        text = boot("raspi4b", ["  No boot seed: no hardware RNG known on this board",
                                "KERNEL: no boot seed"])
        self.assertEqual(text.count("No boot seed"), 1)


if __name__ == "__main__":
    unittest.main()
