"""verify runs the loader itself on the simulator's boards: what it reports
per board is what kernstart-sim --board reports for the same image, word
for word (the stop message, the firmware's refusal, where the modules go),
and build writes nothing that would stop on one of its boards."""

import json
import os
import subprocess
import tempfile
import unittest

from ksboot import BIN, BUILD, need, sim

TOOL = os.path.join(BIN, "kernstart-image")
SAMPLE = os.path.join(BUILD, "sample")


def tool(*args):
    return subprocess.run([need(TOOL, "the image tool (run make)"), *args], capture_output=True,
                          text=True)


class VerifyRunsTheLoader(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def image(self, loader_line, unchecked=True, extra=()):
        """The sample system with another loader line (and extra manifest
        lines), built without the checks."""
        with open(os.path.join(SAMPLE, "boot.manifest")) as f:
            lines = [loader_line if l.startswith("loader") else l.rstrip("\n") for l in f]
        manifest = os.path.join(SAMPLE, f"test-{os.getpid()}-verify.manifest")
        with open(manifest, "w") as f:
            f.write("\n".join(lines + list(extra)) + "\n")
        out = os.path.join(self.tmp.name, "boot.efi")
        try:
            p = tool("build", *(["--unchecked"] if unchecked else ["--board", "rpi3"]),
                     "--loader", os.path.join(BUILD, "kernstart.efi"), "--manifest", manifest,
                     "-o", out)
        finally:
            os.unlink(manifest)
        return p, out

    def sim_report(self, board, image):
        js = os.path.join(self.tmp.name, "h.json")
        rc, out, err = sim(["--board", board, "--json", js, image])
        with open(js) as f:
            return json.load(f)

    def test_a_stop_is_the_simulators_stop(self):
        for loader, board in (("loader kernstart -modaddr=-1", "rpi3"),
                              ("loader kernstart -maxmem=0", "rpi4"),
                              ("loader kernstart", "uefi")):
            with self.subTest(loader=loader, board=board):
                p, image = self.image(loader)
                self.assertEqual(p.returncode, 0, p.stderr)
                h = self.sim_report(board, image)
                self.assertEqual(h["outcome"], "stopped")
                p = tool("verify", "--board", board, image)
                self.assertEqual(p.returncode, 1, p.stdout)
                self.assertIn(f"{image}: {board}: the loader stops: {h['stop_message']}\n",
                              p.stdout)
        # The uefi stop, for the record: the sample kernel is linked where
        # QEMU's virt has no RAM.
        self.assertEqual(h["stop_message"], "Binary outside memory")

    def test_a_boot_is_the_simulators_boot(self):
        image = os.path.join(SAMPLE, "boot.efi")
        h = self.sim_report("rpi4", image)
        p = tool("verify", "--board", "rpi4", image)
        self.assertEqual((p.returncode, p.stderr), (0, ""), p.stdout)
        want = [f"{image}: rpi4: boots: the kernel is entered at {h['kernel_ip']:#x}"]
        n = h["nodes"][0]
        want.append(f"{image}:   node 0: KIP at {n['kip']:#x}, options page at {n['options']:#x}, "
                    f"root pager entry {n['pager0_ip']:#x}, root task entry "
                    f"{n['roottask_ip']:#x}")
        want += [f"{image}:   module {m['index']} \"{m['name']}\" ({m['kind']}) at "
                 f"{m['begin']:#x}-{m['end']:#x}, {m['size']} bytes" for m in h["modules"]]
        want.append(f"{image}: all checks hold, and it boots on every board checked")
        self.assertEqual(p.stdout, "".join(w + "\n" for w in want))

    def test_the_firmwares_refusal(self):
        # A file larger than the card takes, its tail past the last section.
        image = os.path.join(self.tmp.name, "big.efi")
        with open(os.path.join(SAMPLE, "boot.efi"), "rb") as f, open(image, "wb") as g:
            g.write(f.read())
            g.truncate(500 << 20)
        rc, out, err = sim(["--board", "rpi3", image])
        self.assertEqual(rc, 2, err)
        refusal = err.strip().split(image + ": ", 1)[1]
        self.assertTrue(refusal.startswith("Kernstart card: "), err)
        p = tool("verify", "--board", "rpi3", image)
        self.assertIn(f"{image}: rpi3: the board does not start the image: {refusal}\n", p.stdout)
        self.assertEqual(p.returncode, 1)

    def test_build_writes_nothing_that_would_stop(self):
        p, image = self.image("loader kernstart -modaddr=-1", unchecked=False)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, "kernstart-image: rpi3: the loader stops: Bogus '-modaddr "
                         "0xffffffffffffffff' parameter\n"
                         f"kernstart-image: {image} not written: it would not boot there (--board "
                         "names the boards to check; --unchecked builds such an image all the "
                         "same, for tests of the loader's stops)\n")
        self.assertFalse(os.path.exists(image))
        self.assertEqual(os.listdir(self.tmp.name), [])

    def test_unknown_board(self):
        p = tool("verify", "--board", "rpi2", os.path.join(SAMPLE, "boot.efi"))
        self.assertEqual((p.returncode, p.stderr),
                         (1, "kernstart-image: unknown board 'rpi2' (want rpi3, rpi4, rpi5 or "
                             "uefi)\n"))


if __name__ == "__main__":
    unittest.main()
