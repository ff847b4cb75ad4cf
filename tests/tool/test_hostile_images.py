"""kernstart-image on inputs made to blow it up: a kernel whose loaded size
spans the address space, records that share one long string, records whose
data all overlap, manifests of many programs for one node or over one link
range, node lists that never meet, names that are not UTF-8. Every run has
a CPU-time and a memory limit, so that a run whose cost grows past a small
multiple of its input fails; what it prints says what is wrong, in as many
lines as the input has records or lines, not their square. build and verify
run the loader on the Pi 3 only (the fixture programs are linked for a Pi's
RAM), and verify's own lines are compared apart from that run's."""

import hashlib
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import image_fixtures as fx  # noqa: E402
import ksboot  # noqa: E402

TOOL = os.path.join(ksboot.BIN, "kernstart-image")
NO_KIP = ("the kernel has no kernel info page segment (program header type 0x10), and the "
          "loader's fallback, the page's magic \"Q7\\xe6K\" at a 4 KiB boundary of the kernel's "
          "loaded segments, finds none either (the boot would stop with \"could not find kernel "
          "info page, maybe your kernel is too old\")")
NOT_WRITTEN = ("not written (--unchecked builds such an image all the same, for tests of the "
               "loader's stops)")
NO_KERNEL = ("no kernel for node 0 (a \"kernel\" line without \"nodes\", or whose \"nodes\" "
             "include 0); the boot would stop with \"No kernel module available\"")
TOO_MANY = ("%d modules; the loader takes at most 124 as a UEFI application (the module "
            "information record has 128 entries, and under UEFI the loader adds up to four: its "
            "console UART's description \".console-uart\", the generic UEFI platform its memory "
            "map \".uefi-memmap\", firmware with a TPM its event log \".tpm-event-log\", "
            "firmware with a random number generator the boot seed \".boot-seed\"): the boot "
            "would stop there with the assertion "
            "\"mbi->mods_count <= 128\"")
WRAPS = ("its segment 0 (p_paddr 0x200000, p_memsz %#x) wraps past the end of the 64-bit "
         "address space: the boot would stop with \"ELF file ...: segment ... runs past the "
         "end of the address space\"")
UNALIGNED = ('module %d "%s"\'s data at %#x does not start on a 4 KiB boundary: the boot would '
             'stop with "Module %d \'%s\': data at ... does not start on a 4 KiB boundary"')
NO_MOVE = ("and the loader can move neither (only a position-independent program moves, the "
           "first laid out only with \"reloc\"); the boot would stop with \"region overlap\"")


def run_bounded(args, cpu_seconds=5, memory=1 << 30):
    """Runs the tool with at most cpu_seconds of CPU time and memory bytes:
    as address space, or, in a build with AddressSanitizer (whose shadow
    takes terabytes of address space), as resident memory, which the
    sanitizer itself watches."""
    with open(TOOL, "rb") as f:
        sanitized = b"__asan_init" in f.read()

    def limit():
        import resource
        resource.setrlimit(resource.RLIMIT_CPU, (cpu_seconds, cpu_seconds))
        if not sanitized:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))

    env = dict(os.environ, SOURCE_DATE_EPOCH="0")
    if sanitized:
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                     "hard_rss_limit_mb=%d" % (memory >> 20)]))
    return subprocess.run([TOOL] + args, capture_output=True, preexec_fn=limit, env=env)


def lines(output):
    return output.decode().splitlines()


def verify(img):
    """verify on the Pi 3: the run, and verify's own lines."""
    p = run_bounded(["verify", "--board", "rpi3", img])
    return p, fx.checks_only(p.stdout.decode(), img).splitlines()


class Hostile(fx.Folder, unittest.TestCase):
    def setUp(self):
        self.make_folder()
        self.write("kernstart.efi", fx.fake_loader())

    def build(self, manifest, *extra):
        self.write("boot.manifest", "".join(l + "\n" for l in manifest).encode())
        return run_bounded(["build", "--board", "rpi3", "--loader", self.path("kernstart.efi"),
                            "--manifest", self.path("boot.manifest"), "-o",
                            self.path("boot.efi"), *extra])

    def test_a_kernel_whose_memory_size_spans_the_address_space(self):
        # The magic is looked for where the file has bytes: none here, at
        # a page boundary of them in the second case. The segment runs past
        # the top of the address space, where the loader's region for it
        # stops the boot.
        huge = 0xFFFFFFFFFFFF0000
        for magic_at, problems in [(None, [NO_KIP, WRAPS % huge]), (0x1000, [WRAPS % huge])]:
            with self.subTest(magic_at=magic_at):
                kernel = fx.elf_program(kip=False, memsz=huge, magic_at=magic_at)
                self.write("kernel.elf", kernel)
                m, k = self.path("boot.manifest"), self.path("kernel.elf")
                p = self.build(["kernel kernel.elf"])
                want = "".join(f"kernstart-image: {m}:1: {k}: {msg}\n" for msg in problems)
                want += f"kernstart-image: {self.path('boot.efi')} {NOT_WRITTEN}\n"
                self.assertEqual((p.returncode, p.stderr.decode()), (1, want))
                p = self.build(["kernel kernel.elf"], "--unchecked")
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                img = fx.hand_made_image([(1, b"kernel.elf", b"kernel", None, kernel)])
                self.write("hand.efi", img)
                hand = self.path("hand.efi")
                p, own = verify(hand)
                self.assertEqual(own, [f'{hand}: module 0: "kernel.elf": {msg}'
                                       for msg in problems])
                self.assertEqual(p.returncode, 1)
                stop = [line for line in lines(p.stdout) if line.startswith(f"{hand}: rpi3: ")]
                self.assertEqual(len(stop), 1, p.stdout)
                self.assertRegex(stop[0], r": rpi3: the loader stops: ELF file kernel\.elf: "
                                 r"segment 0 at 200000 of [0-9a-f]+ bytes runs past the end of "
                                 r"the address space$")

    def test_records_that_share_one_long_string(self):
        # 1000 records whose name, command line and digests are all one
        # string of 150000 bytes: 600 MB of text from a file of 260 KiB.
        n, length = 1000, 150000

        def record(i, at):
            s = at + 10
            return (0, at + 10 + length + 1 + 16 * i, 16, s, s, s, s)
        self.write("strings.efi", fx.records_image(
            n, record, b"kernstart\0" + b"s" * length + b"\0" + bytes(16 * n)))
        img = self.path("strings.efi")
        size = os.path.getsize(img)
        second = fx.AREA + 56 + 96 * n + 10  # the shared string, as the first record's digest
        message = (f"{img}: the strings, attribute blocks and module data that the records refer "
                   f"to add up to more than twice the file's {size} bytes: records share them (a "
                   f"module digest at image position {second:#x})")
        p = run_bounded(["inspect", img])
        self.assertEqual((p.returncode, p.stdout, p.stderr.decode()),
                         (1, b"", f"kernstart-image: {message}\n"))
        p, own = verify(img)
        self.assertEqual((p.returncode, own), (1, [message]))

    def test_strings_that_share_their_ends(self):
        # A string read inside one read before, and one that runs into a
        # string read before: each ends where the loader finds its NUL.
        strings = b"wxyz\0" b"0123456\0" b"ab\0" b"\0"

        def record(i, at):
            s = at + len(b"kernstart\0")
            data = s + len(strings)
            return [(0, data, 4, s + 2, s, s + 8, s + 12),
                    (0, data, 4, at + 4, s + 13, s + 15, s + 16)][i]
        tail = b"kernstart\0" + strings + b"data"
        self.write("ends.efi", fx.records_image(2, record, tail))
        p = run_bounded(["inspect", "--json", self.path("ends.efi")])
        self.assertEqual(p.returncode, 0, p.stderr)
        got = [(m["name"], m["command_line"], m["md5_compressed"], m["md5"])
               for m in json.loads(p.stdout)["modules"]]
        self.assertEqual(got, [("yz", "wxyz", "3456", ""), ("start", "ab", "", "")])

    def test_records_whose_data_all_overlap(self):
        # 1000 records on the same 16 bytes: each overlap is named once,
        # and so is each record's data off a page boundary.
        n = 1000
        piece = b"sixteen bytes..."
        md5 = hashlib.md5(piece).hexdigest().encode()
        strings = b"kernstart\0" + b"m\0" + b"\0" + fx.MD5_EMPTY + b"\0" + md5 + b"\0"

        def record(i, at):
            name = at + 10
            return (0, at + len(strings), 16, name, name + 2, name + 3, name + 36)
        self.write("overlap.efi", fx.records_image(n, record, strings + piece))
        img = self.path("overlap.efi")
        data = fx.AREA + 56 + 96 * n + len(strings)
        span = f"{data:#x}-{data + 15:#x}"
        p, own = verify(img)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(own,
                         [f'{img}: module {i} "m"\'s data {span} overlaps module 0 "m"\'s data '
                          f'{span} (the boot would stop with "region overlap")' for i in range(1, n)]
                         + [f"{img}: " + UNALIGNED % (i, "m", data, i, "m") for i in range(n)]
                         + [f"{img}: " + TOO_MANY % n, f"{img}: {NO_KERNEL}"])

    def test_overlaps_are_named_in_the_order_of_the_list(self):
        # A chain: each range overlaps the one before it only; the last
        # module lies in the loader's own part.
        kernel = fx.elf_program()
        blob = b"".join(hashlib.sha256(i.to_bytes(2, "little")).digest() for i in range(512))
        img = bytearray(fx.hand_made_image([(1, b"kernel.elf", b"kernel", None, kernel),
                                            (0, b"a", b"", None, blob),
                                            (0, b"b", b"", None, blob),
                                            (0, b"c", b"", None, b"c" * 16)]))
        # Record 2 starts 0x100 into module 1's data, record 3 in the
        # loader's own data, before the module area; their digests then no
        # longer match, and neither starts on a page.
        header = fx.INFO_RVA + 0x50
        hdr = int.from_bytes(img[header:header + 8], "little")
        rec = [hdr + 56 + 96 * i for i in range(4)]
        at = [r + int.from_bytes(img[r + 0x28:r + 0x30], "little", signed=True) for r in rec]
        img[rec[2] + 0x28:rec[2] + 0x30] = (at[1] + 0x100 - rec[2]).to_bytes(8, "little",
                                                                            signed=True)
        img[rec[3] + 0x28:rec[3] + 0x30] = (0x2100 - rec[3]).to_bytes(8, "little", signed=True)
        self.write("chain.efi", bytes(img))
        path = self.path("chain.efi")
        p, own = verify(path)
        md5 = [hashlib.md5(bytes(img[a:a + s])).hexdigest()
               for a, s in [(at[1] + 0x100, len(blob)), (0x2100, 16)]]
        b_end = at[1] + 0x100 + len(blob) - 1
        self.assertEqual(own, [
            f'{path}: module 2 "b": the data\'s MD5 digest is {md5[0]}, its record says '
            f'{hashlib.md5(blob).hexdigest()}',
            f'{path}: module 3 "c": the data\'s MD5 digest is {md5[1]}, its record says '
            f'{hashlib.md5(b"c" * 16).hexdigest()}',
            f'{path}: module 2 "b"\'s data {at[1] + 0x100:#x}-{b_end:#x} overlaps module 1 "a"\'s '
            f'data {at[1]:#x}-{at[1] + len(blob) - 1:#x} (the boot would stop with "region '
            f'overlap")',
            f'{path}: module 3 "c"\'s data 0x2100-0x210f overlaps the loader\'s own part '
            f'0x0-{fx.OWN_END - 1:#x} (the boot would stop with "region overlap")',
            f'{path}: module 3 "c"\'s data at 0x2100 lies before the module area\'s start '
            f'{fx.AREA:#x} (Image_info 0x40): the boot would stop with "... lies outside the '
            f'module area ..."',
            f"{path}: " + UNALIGNED % (2, "b", at[1] + 0x100, 2, "b"),
            f"{path}: " + UNALIGNED % (3, "c", 0x2100, 3, "c"),
        ])
        self.assertEqual(p.returncode, 1)

    def test_many_programs_for_one_node_and_one_link_range(self):
        # 300 kernels for node 0, and 300 root pagers, one per node, over
        # one link range: each later one is named once, with the first.
        self.write("kernel.elf", fx.elf_program())
        self.write("pager.elf", fx.elf_program(paddr=0x300000, kip=False))
        n = 300
        m = self.path("boot.manifest")
        manifest = ["kernel kernel.elf"] * n + [f"pager0 pager.elf nodes={i}" for i in range(n)]
        p = self.build(manifest)
        self.assertEqual(p.returncode, 1)
        first = f"{m}:{n + 1}"
        self.assertEqual(lines(p.stderr), [f"kernstart-image: {m}: " + TOO_MANY % (2 * n)]
                         + [f"kernstart-image: {m}:{i}: a second kernel for node 0 (the first is "
                            f"{m}:1)" for i in range(2, n + 1)]
                         + [f"kernstart-image: {m}:{n + i}: pager.elf's link range "
                            f"0x300000-0x301fff overlaps that of pager.elf ({first}: "
                            f"0x300000-0x301fff), {NO_MOVE}" for i in range(2, n + 1)]
                         + [f"kernstart-image: {self.path('boot.efi')} {NOT_WRITTEN}"])

    def test_node_lists_that_never_meet(self):
        # Two kernels of 100000 nodes each, the even ones and the odd ones;
        # a third that shares the last odd node with the second.
        self.write("kernel.elf", fx.elf_program())
        n = 100000
        even = ":".join(str(2 * i) for i in range(n))
        odd = ":".join(str(2 * i + 1) for i in range(n))
        manifest = [f"kernel kernel.elf nodes={even}", f"kernel kernel.elf nodes={odd}"]
        p = self.build(manifest)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        img = self.path("boot.efi")
        p, own = verify(img)
        self.assertEqual((p.returncode, own),
                         (0, [f"{img}: all checks hold, and it boots on every board checked"]))
        self.assertIn(f"{img}: rpi3: boots: the kernel is entered at 0x200000\n",
                      p.stdout.decode())
        m = self.path("boot.manifest")
        p = self.build(manifest + [f"kernel kernel.elf nodes={2 * n - 1}"])
        self.assertEqual((p.returncode, lines(p.stderr)), (1, [
            f"kernstart-image: {m}:3: a second kernel for node {2 * n - 1} (the first is {m}:2)",
            f"kernstart-image: {self.path('boot.efi')} {NOT_WRITTEN}"]))

    def test_names_that_are_not_utf8_stay_valid_json(self):
        names = [b"\xc3(", b"\xed\xa0\x80", b"\xef\xbf\xbe", b"\xff\xfe", b"ok\xf4\x90\x80\x80"]
        mods = [(1, b"kernel.elf", b"kernel \xe9", None, fx.elf_program())]
        mods += [(0, name, b"", [(b"k\xff", b"v\xc0\x80")], b"x") for name in names]
        self.write("names.efi", fx.hand_made_image(mods))
        p = run_bounded(["inspect", "--json", self.path("names.efi")])
        self.assertEqual(p.returncode, 0, p.stderr)
        j = json.loads(p.stdout.decode("utf-8"))
        got = [m["name"] for m in j["modules"][1:]]
        self.assertEqual(got, [n.decode("utf-8", "replace") for n in names])
        self.assertEqual(j["modules"][0]["command_line"], "kernel \ufffd")
        self.assertEqual(j["modules"][1]["attributes"], [{"key": "k\ufffd",
                                                          "value": "v\ufffd\ufffd"}])


if __name__ == "__main__":
    unittest.main()
