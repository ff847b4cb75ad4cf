"""kernstart-sim as strict as a board: its inputs are checked like a tool's
(usage errors with status 2 and a clear message), a report file that cannot
be written completely is an error that leaves no file, an existing report
file survives a run that fails before it writes, a crash of the simulator
itself still writes the JSON report, and a machine of several nodes runs
the per-node path of start-up."""

import json
import os
import resource
import select
import signal
import subprocess
import tempfile
import time
import unittest

from ksboot import SIM, need, sim
from test_boot_image import PROGRAMS, SAMPLE, make_image

IMAGE = os.path.join(SAMPLE, "boot.efi")


class Inputs(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name, data):
        p = os.path.join(self.tmp.name, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def test_usage_errors(self):
        with open(need(IMAGE, "the sample image (run make)"), "rb") as f:
            whole = f.read()
        empty = self.path("empty.efi", b"")
        cut = self.path("cut.efi", whole[: len(whole) - 4096])
        info = whole.index(b"<< Vesk Kernstart Image Info >>\0")
        headless = self.path("headless.efi", whole[: info + 96])
        cases = [
            ([empty], "kernstart-sim: %s: the image file is empty\n" % empty),
            (["/dev/zero"], "kernstart-sim: /dev/zero: not a regular file\n"),
            ([cut], "kernstart-sim: %s: the image file is truncated: it ends before its "
                    "module area does\n" % cut),
            ([headless], "kernstart-sim: %s: the image file is truncated: it ends before its "
                         "module area does\n" % headless),
            (["--ram", "2048G@0"], "kernstart-sim: --ram 2048G@0 reaches beyond 1 TiB, the most "
                                   "the simulator can simulate\n"),
            (["--ram", "1M@0xffffffffffff0000"],
             "kernstart-sim: --ram 1M@0xffffffffffff0000 wraps past the end of the 64-bit "
             "address space\n"),
            (["--cmdline", "-mem=16M@0x20000000000"],
             "kernstart-sim: cannot simulate the RAM of \"-mem=16M@0x20000000000\": it reaches "
             "beyond 1 TiB\n"),
            (["--nodes", "0"], "kernstart-sim: --nodes: Value 0 not in range 1 to 1024\n"),
            (["--board", "rpi3", "--nodes", "2"],
             "kernstart-sim: --nodes is for the minimal platform (the boards have one node)\n"),
        ]
        for args, first in cases:
            with self.subTest(args=args):
                rc, out, err = sim(args, b"k")
                self.assertEqual(rc, 2, err)
                self.assertEqual(out, b"")
                self.assertEqual(err[: len(first)], first)

    def test_an_image_through_a_pipe_boots_as_the_file_does(self):
        # A shell's <(kernstart-image build -o - ...): read whole, not mapped.
        with open(need(IMAGE, "the sample image (run make)"), "rb") as f:
            whole = f.read()
        rc, out, err = sim([IMAGE], b"k")
        r, w = os.pipe()
        p = subprocess.Popen([SIM, "/dev/fd/%d" % r], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(r,))
        os.close(r)
        with os.fdopen(w, "wb") as f:
            f.write(whole)
        piped_out, piped_err = p.communicate(b"k", timeout=60)
        self.assertEqual((p.returncode, piped_out, piped_err.decode()), (rc, out, err))
        self.assertEqual(rc, 0, err)

    def test_a_wrapping_mem_option_is_left_to_the_loader(self):
        # The loader skips it as malformed; the machine needs nothing for it.
        rc, out, err = sim(["--cmdline", "-mem=16M@0 -mem=1M@0xfffffffffff80000"], b"k")
        self.assertEqual(rc, 3, err)
        self.assertIn(b"  RAM: 0000000000000000 - 0000000000ffffff: 16384kB\r\n", out)

    def test_version_and_help(self):
        for args, start in ((["--version"], b"kernstart-sim #"),
                            (["--help"], b"usage: kernstart-sim [OPTIONS] [IMAGE]\n")):
            rc, out, err = sim(args)
            self.assertEqual((rc, err), (0, ""))
            self.assertTrue(out.startswith(start), out)


class ReportFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def files(self):
        return sorted(os.listdir(self.tmp.name))

    def test_a_core_that_cannot_be_written_is_an_error_and_leaves_no_file(self):
        core = os.path.join(self.tmp.name, "mem.core")
        report = os.path.join(self.tmp.name, "h.json")

        def small_disk():
            # Like a full disk: writes past 1 MiB fail (EFBIG, not a signal).
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

        p = subprocess.run([SIM, "--json", report, "--core", core, IMAGE], input=b"",
                           capture_output=True, preexec_fn=small_disk, timeout=60)
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 1, err)
        self.assertIn("kernstart-sim: cannot write the --core file %s: File too large\n" % core,
                      err)
        self.assertEqual(self.files(), ["h.json"])
        with open(report) as f:
            self.assertEqual(json.load(f)["outcome"], "booted")

    def test_existing_files_survive_a_run_that_fails_before_writing(self):
        paths = [os.path.join(self.tmp.name, n) for n in ("h.json", "mem.core", "map.svg")]
        for p in paths:
            with open(p, "w") as f:
                f.write("before\n")
        empty = os.path.join(self.tmp.name, "empty.efi")
        open(empty, "wb").close()
        rc, out, err = sim(["--json", paths[0], "--core", paths[1], "--map", paths[2], empty])
        self.assertEqual(rc, 2, err)
        for p in paths:
            with open(p) as f:
                self.assertEqual(f.read(), "before\n", p)
        self.assertEqual(self.files(), ["empty.efi", "h.json", "map.svg", "mem.core"])

    def test_a_crash_of_the_simulator_still_writes_the_report(self):
        report = os.path.join(self.tmp.name, "h.json")
        with open(report, "w") as f:
            f.write("before\n")
        # The loader waits for a key ("-wait") on a pipe that stays open.
        p = subprocess.Popen([SIM, "--json", report, "--cmdline", "-wait -mem=16M@0"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        try:
            seen, deadline = b"", time.time() + 30
            while b"waiting for key" not in seen and time.time() < deadline:
                if select.select([p.stdout], [], [], 1)[0]:
                    seen += os.read(p.stdout.fileno(), 4096)
            self.assertIn(b"waiting for key", seen)
            p.send_signal(signal.SIGSEGV)
            out, err = p.communicate(timeout=30)
        finally:
            p.stdin.close()
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 5, err)
        self.assertIn(b"kernstart-sim: the simulator crashed (signal 11)\n", err)
        with open(report) as f:
            handover = json.load(f)
        self.assertEqual((handover["outcome"], handover["modules"], handover["nodes"]),
                         ("fault", [], []))


class Nodes(unittest.TestCase):
    def test_every_node_with_a_kip_gets_its_programs(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        # The sample kernel has KIPs for nodes 0 and 1; node 1 has a root
        # task of its own but no root pager, node 2 has no KIP.
        image = make_image(tmp.name, [
            "loader kernstart -mem=960M@0",
            "kernel kernel.elf -- kernel -nokdx",
            "pager0 pager.elf nodes=0 -- pager0",
            "roottask roottask.elf reloc=y nodes=0 -- roottask rom/data",
            "roottask roottask.elf reloc=y nodes=1 name=rt1 -- rt1"])
        report = os.path.join(tmp.name, "h.json")
        rc, out, err = sim(["--nodes", "3", "--json", report, image], b"k")
        text = out.decode().replace("\r\n", "\n")
        self.assertEqual(rc, 0, text + err)
        self.assertIn("  Scanning kernel.elf\n  Scanning pager.elf\n  Scanning roottask.elf\n"
                      "  Scanning rt1\n", text)
        self.assertIn("  found node 1 kernel info page (via ELF) at ", text)
        self.assertIn("  WARNING: No pager0 module for node 1 -- setup might not boot!\n", text)
        self.assertNotIn("node 2", text)
        with open(report) as f:
            handover = json.load(f)
        nodes = handover["nodes"]
        self.assertEqual([n["node"] for n in nodes], [0, 1])
        self.assertEqual(nodes[1]["kip"] - nodes[0]["kip"], 0x1000)
        self.assertEqual((nodes[0]["pager0_ip"], nodes[1]["pager0_ip"]), (0x400000, 0))
        rt0, rt1 = (next(r for r in handover["regions"] if r["name"] == n and r["type"] == "Root")
                    for n in ("roottask.elf", "rt1"))
        self.assertNotEqual(rt0["begin"], rt1["begin"])
        self.assertEqual(nodes[1]["roottask_ip"] - rt1["begin"],
                         nodes[0]["roottask_ip"] - rt0["begin"])

    def test_more_nodes_than_start_up_takes_fail_its_assertion(self):
        rc, out, err = sim(["--nodes", "17", IMAGE], b"k")
        self.assertEqual(rc, 3, err)
        self.assertIn(b": void startup(const char*): Assertion `num_nodes <= MAX_NODES' failed."
                      b"\r\nAssertion\r\n", out)


if __name__ == "__main__":
    unittest.main()
