"""Helpers for the script tests: paths of the build, the simulator, and
booting images on QEMU's emulated Raspberry Pi boards under U-Boot."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.environ.get("KS_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../..")))
BUILD = os.environ.get("KS_BUILD_DIR", os.path.join(SOURCE, "build"))
# The programs the tests run: the sanitizer builds of the test configuration
# (ctest sets KS_BIN_DIR), not the release programs of BUILD/bin.
BIN = os.environ.get("KS_BIN_DIR", os.path.join(BUILD, "host/bin"))
# What the build downloads (make's CACHE).
CACHE = os.environ.get("KS_CACHE_DIR", os.path.join(BUILD, "cache"))
SIM = os.path.join(BIN, "kernstart-sim")

INSTALL_HINT = "run tools/install-deps as root to install it"


def need(path, what):
    """Fails (never skips) when a tool or firmware file is missing."""
    if not os.path.exists(path):
        sys.exit(f"missing {what}: {path} ({INSTALL_HINT})")
    return path


def sim(args, stdin=b"", timeout=60):
    """Runs kernstart-sim; returns (exit status, stdout bytes, stderr text)."""
    need(SIM, "the simulator (run make)")
    p = subprocess.run([SIM] + args, input=stdin, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


# What a make that runs the tests hands down to its children: its jobserver
# and its flags (-n, -s, -k) must not reach a make that a test runs.
MAKE_VARIABLES = ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")


def make(*args, build=BUILD, cache=CACHE, env=None, start=subprocess.run, **kwargs):
    """`make -C SOURCE BUILD=build CACHE=cache ARGS` (without CACHE= when cache
    is None: make's default, in the build), started by start (subprocess.run or
    subprocess.Popen) with kwargs. Its environment is this one without the
    calling make's variables, with env's entries over it (None removes one)."""
    environ = {k: v for k, v in os.environ.items() if k not in MAKE_VARIABLES}
    for k, v in (env or {}).items():
        if v is None:
            environ.pop(k, None)
        else:
            environ[k] = v
    cmd = [shutil.which("make"), "--no-print-directory", "-C", SOURCE, f"BUILD={build}"]
    if cache is not None:
        cmd.append(f"CACHE={cache}")
    return start(cmd + list(args), env=environ, **kwargs)


def build_line(text):
    """The banner's build line, which differs from build to build."""
    return re.sub(r"  Build: [^\r\n]*", "  Build: <build>", text)


# The simulator's transcript: the banner (after build_line), and the end of
# a stop on the serial console.
BANNER = "\r\nQ7 Kernstarter\r\n  Build: <build>\r\n"
REBOOT = "\r\n\x1b[1mKey press reboots...\x1b[m\r\nRebooting.\r\n\r\n"


def head(out, upto="  Total RAM: "):
    """The transcript up to and including the line that starts with upto."""
    text = build_line(out.decode())
    i = text.index(upto)
    return text[: text.index("\r\n", i) + 2]


# The device tree fixtures, tests/fixtures/dt/NAME.dts compiled by the build.
DT_FIXTURES = os.environ.get("KS_DTB_DIR", os.path.join(BUILD, "host/tests/fixtures/dt"))


def dt_fixture(name):
    """The path of the compiled fixture NAME.dtb; shared: only to be read."""
    return need(os.path.join(DT_FIXTURES, name + ".dtb"), "the device tree fixtures (run make)")


# The device trees of Debian's arm64 kernel package.
DTB_DIR = os.path.join(CACHE, "dtbs")

BOARDS = {
    "raspi3b": {"uboot": "/usr/lib/u-boot/rpi_3/u-boot.bin", "dtb": None},
    "raspi4b": {"uboot": "/usr/lib/u-boot/rpi_4/u-boot.bin",
                "dtb": os.path.join(DTB_DIR, "bcm2711-rpi-4-b.dtb")},
}


def sd_image(efi, extra=()):
    """An SD card image with efi as EFI/BOOT/BOOTAA64.EFI."""
    need(efi, "the board image (run make)")
    fd, path = tempfile.mkstemp(suffix=".img")
    os.close(fd)
    subprocess.run([os.path.join(SOURCE, "tools/make-sdimage"), path, efi] + list(extra), check=True)
    return path


def qemu_command(board, sdimg, semihosting=False, plain=None):
    """QEMU with U-Boot as the UEFI firmware and sdimg as SD card, or with
    plain (a raw binary) entered directly as the firmware would."""
    b = BOARDS[board]
    need("/usr/bin/qemu-system-aarch64", "qemu-system-aarch64")
    cmd = ["qemu-system-aarch64", "-M", board]
    if plain:
        cmd += ["-kernel", need(plain, "the plain-start image (run make)")]
    else:
        cmd += ["-kernel", need(b["uboot"], "U-Boot for " + board),
                "-drive", f"file={sdimg},if=sd,format=raw"]
    cmd += ["-serial", "null", "-serial", "stdio", "-display", "none", "-monitor", "none",
            "-no-reboot"]
    if b["dtb"]:
        cmd += ["-dtb", need(b["dtb"], "the board's device tree")]
    if semihosting:
        cmd += ["-semihosting"]
    return cmd


class Console:
    """A QEMU board whose console is matched with pexpect; every failure
    shows the whole transcript so far."""

    def __init__(self, board, efi, semihosting=False, plain=False):
        self.img = None if plain else sd_image(efi)
        self.spawn(qemu_command(board, self.img, semihosting, efi if plain else None))

    @classmethod
    def of_command(cls, cmd, timeout=60):
        """The console of a ready command line, which leaves nothing to
        remove after it."""
        c = cls.__new__(cls)
        c.img = None
        c.spawn(cmd, timeout)
        return c

    def spawn(self, cmd, timeout=60):
        import pexpect
        self.pexpect = pexpect
        self.cmd = cmd
        self.child = pexpect.spawn(cmd[0], cmd[1:], timeout=timeout)
        self.log = bytearray()
        self.child.logfile_read = _Sink(self.log)

    def transcript(self):
        return self.log.decode(errors="replace")

    def expect(self, text, timeout=60):
        try:
            self.child.expect_exact(text.encode() if isinstance(text, str) else text, timeout=timeout)
        except (self.pexpect.TIMEOUT, self.pexpect.EOF) as e:
            kind = "timeout" if isinstance(e, self.pexpect.TIMEOUT) else "end of output"
            self.close()
            raise AssertionError(f"{kind} waiting for {text!r}\n--- console transcript ---\n"
                                 f"{self.transcript()}\n--- end ---") from None

    def send(self, data):
        self.child.send(data)

    def run_to_hand_over(self, lines):
        """Matches lines, then the sample kernel's "hand-over OK" and QEMU's
        end; fails unless the kernel reported no failure and QEMU ended with
        status 0. Returns the transcript."""
        try:
            for line in lines:
                self.expect(line)
            self.expect("KERNEL: hand-over OK")
            status = self.wait_exit()
        finally:
            self.close()
        text = self.transcript()
        if "KERNEL: FAIL" in text or status != 0:
            raise AssertionError(f"QEMU ended with status {status}\n--- console transcript ---\n"
                                 f"{text}\n--- end ---")
        return text

    def wait_exit(self, timeout=30):
        try:
            self.child.expect(self.pexpect.EOF, timeout=timeout)
        except self.pexpect.TIMEOUT:
            self.close()
            raise AssertionError("QEMU did not exit\n--- console transcript ---\n" + self.transcript())
        self.child.close()
        return self.child.exitstatus

    def close(self):
        if self.child.isalive():
            self.child.terminate(force=True)
        if self.img and os.path.exists(self.img):
            os.unlink(self.img)


class _Sink:
    def __init__(self, buf):
        self.buf = buf

    def write(self, data):
        self.buf.extend(data)

    def flush(self):
        pass


EDK2_FIRMWARE = "/usr/share/qemu-efi-aarch64/QEMU_EFI.fd"


class Edk2(Console):
    """QEMU's virt machine with edk2 as the UEFI firmware, efi as the
    removable-media loader on a FAT drive. With virtualization on, edk2 and
    the loader run at EL2; semihosting lets the sample kernel end the run.
    code and variables: pflash images for Secure Boot instead of -bios."""

    def __init__(self, efi, cpu="cortex-a72", code=None, variables=None, extra=()):
        self.img = None
        self.esp = tempfile.mkdtemp(prefix="ks-edk2-")
        os.makedirs(os.path.join(self.esp, "EFI/BOOT"))
        shutil.copy(need(efi, "the board image (run make)"),
                    os.path.join(self.esp, "EFI/BOOT/BOOTAA64.EFI"))
        need("/usr/bin/qemu-system-aarch64", "qemu-system-aarch64")
        cmd = ["qemu-system-aarch64", "-M", "virt,virtualization=on", "-cpu", cpu, "-m", "1G"]
        if code:
            cmd += ["-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
                    "-drive", f"if=pflash,format=raw,unit=1,file={variables}"]
        else:
            cmd += ["-bios", need(EDK2_FIRMWARE, "edk2 for AArch64")]
        cmd += ["-drive", f"file=fat:rw:{self.esp},format=raw,if=virtio", "-nic", "none",
                "-nographic", "-monitor", "none", "-serial", "stdio", "-no-reboot",
                "-semihosting"] + list(extra)
        self.spawn(cmd, timeout=120)

    def expect(self, text, timeout=120):
        super().expect(text, timeout)

    def close(self):
        super().close()
        shutil.rmtree(self.esp, ignore_errors=True)


def sample_image_with(manifest, loader_line, out, checks=("--board", "rpi3,rpi4")):
    """A sample boot image like the one built from manifest (a file of the
    build's sample folder), with another loader command line; written to out.
    checks: the build's board options, or ("--unchecked",) for an image the
    loader stops on."""
    tool = need(os.path.join(BIN, "kernstart-image"), "the image tool (run make)")
    with open(os.path.join(BUILD, "sample", manifest)) as f:
        text = f.read()
    # The manifest names its files relative to its own folder.
    changed = os.path.join(BUILD, "sample", f"test-{os.getpid()}-{manifest}")
    with open(changed, "w") as f:
        f.write("\n".join(loader_line if line.startswith("loader") else line
                          for line in text.split("\n")))
    try:
        subprocess.run([tool, "build", *checks, "--loader", os.path.join(BUILD, "kernstart.efi"),
                        "--loader-elf", os.path.join(BUILD, "board/kernstart.so"),
                        "--manifest", changed, "-o", out], check=True)
    finally:
        os.unlink(changed)
    return out
