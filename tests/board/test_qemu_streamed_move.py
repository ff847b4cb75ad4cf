"""A module longer than the length from which the board's memcpy and
memmove store past the caches (server/src/memory_routines.h, 4 MiB), moved
by the loader on an emulated Raspberry Pi 3, UEFI image under U-Boot and
plain start: with -checkdigests the loader takes the MD5 of every module
where it now lies, so a word the streamed stores wrote wrongly, or not at
all, stops the boot with the module named."""

import os
import subprocess
import tempfile
import unittest

from ksboot import BIN, BUILD, Console, need

STREAMING_FROM = 4 << 20


def image_with_big_module(d, loader, loader_elf):
    """The sample system with one more module of random bytes, a little
    over twice the streaming length and no whole number of words."""
    tool = need(os.path.join(BIN, "kernstart-image"), "the image tool (run make)")
    big = os.path.join(d, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(2 * STREAMING_FROM + 13))
    with open(os.path.join(BUILD, "sample", "boot-semihost.manifest")) as f:
        text = f.read()
    # The manifest names its files relative to its own folder.
    manifest = os.path.join(BUILD, "sample", f"test-{os.getpid()}-streamed.manifest")
    with open(manifest, "w") as f:
        f.write(text + f"module {big} name=big -- rom/big\n")
    out = os.path.join(d, "boot.img")
    try:
        # Unchecked: the sample kernel's list of expected modules lacks it.
        subprocess.run([tool, "build", "--unchecked", "--check-digests",
                        "--loader", need(os.path.join(BUILD, loader), "the board image (run make)"),
                        "--loader-elf", os.path.join(BUILD, loader_elf),
                        "--manifest", manifest, "-o", out], check=True)
    finally:
        os.unlink(manifest)
    return out


class StreamedMove(unittest.TestCase):
    def boot(self, loader, loader_elf, plain):
        with tempfile.TemporaryDirectory() as d:
            image = image_with_big_module(d, loader, loader_elf)
            con = Console("raspi3b", image, semihosting=True, plain=plain)
            try:
                con.expect("  Moving up to 7 modules behind 1100000")
                con.expect("  MD5 digests of 7 modules match", timeout=120)
            finally:
                con.close()
        text = con.transcript().replace("\r", "")
        # The big module was copied, not left where it was.
        self.assertRegex(text, r"moving module 06 \{ *[0-9a-f]+- *[0-9a-f]+ \} -> "
                               r"\{ *[0-9a-f]+- *[0-9a-f]+ \} \[8388621\]")
        self.assertNotIn("MD5 digest is", text)

    def test_uefi_image(self):
        self.boot("kernstart.efi", "board/kernstart.so", plain=False)

    def test_plain_start(self):
        self.boot("kernstart.bin", "board-plain/kernstart-plain.elf", plain=True)


if __name__ == "__main__":
    unittest.main()
