"""Secure Boot: a boot image signed with `kernstart-image sign` starts under
edk2 with Secure Boot enabled (Debian's test key pair enrolled in its
variable store), an unsigned one is refused, and so is a signed one in
which one byte of one module was changed afterwards: the signature covers
the module area too. sbverify gives the same verdicts without QEMU."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import pefile
import pexpect

from ksboot import BIN, BUILD, need

CODE = "/usr/share/AAVMF/AAVMF_CODE.fd"
VARS = "/usr/share/AAVMF/AAVMF_VARS.snakeoil.fd"
KEY = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.key"
CERT = "/usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.pem"
TOOL = os.path.join(BIN, "kernstart-image")
REFUSED = "Access Denied"
BANNER = "EFI Q7::Kernstart"


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


class SecureBoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path, what in ((CODE, "edk2 for AArch64"), (VARS, "edk2's Secure Boot variable store"),
                           (KEY, "the Secure Boot test key"), (CERT, "the test certificate"),
                           ("/usr/bin/sbsign", "sbsign (sbsigntool)"),
                           (TOOL, "the image tool (run make)")):
            need(path, what)
        cls.image = need(os.path.join(BUILD, "sample/boot.efi"), "the sample boot image (run make)")
        cls.tmp = tempfile.mkdtemp(prefix="ks-secureboot-")
        # The test key comes encrypted; sbsign wants it plain. The plain copy
        # lives only in this run's temporary folder.
        cls.key = os.path.join(cls.tmp, "db.key")
        p = run(["openssl", "rsa", "-in", KEY, "-passin", "pass:snakeoil", "-out", cls.key])
        if p.returncode != 0:
            raise AssertionError("openssl could not decrypt the test key:\n" + p.stderr)
        os.chmod(cls.key, 0o600)
        cls.signed = os.path.join(cls.tmp, "signed.efi")
        p = run([TOOL, "sign", "--key", cls.key, "--cert", CERT, "-o", cls.signed, cls.image])
        if p.returncode != 0:
            raise AssertionError("kernstart-image sign failed:\n" + p.stderr)
        cls.tampered = os.path.join(cls.tmp, "tampered.efi")
        cls.make_tampered()

    @classmethod
    def make_tampered(cls):
        """The signed image with one byte in the middle of its last module changed."""
        p = run([TOOL, "inspect", "--json", cls.signed])
        assert p.returncode == 0, p.stderr
        mod = json.loads(p.stdout)["modules"][-1]
        pe = pefile.PE(cls.signed, fast_load=True)
        pos = pe.get_offset_from_rva(mod["offset"] + mod["size"] // 2)
        pe.close()
        data = bytearray(open(cls.signed, "rb").read())
        data[pos] ^= 0x01
        with open(cls.tampered, "wb") as f:
            f.write(data)
        cls.tampered_module = mod["name"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def boot(self, efi, expect, then=()):
        """Boots efi as the removable-media loader of edk2 with Secure Boot on;
        waits for the first of expect that appears and, if that is the first
        one, for every text of then in turn. Returns (index, transcript)."""
        d = tempfile.mkdtemp(dir=self.tmp)
        os.makedirs(os.path.join(d, "esp/EFI/BOOT"))
        shutil.copy(efi, os.path.join(d, "esp/EFI/BOOT/BOOTAA64.EFI"))
        vars_copy = os.path.join(d, "vars.fd")
        shutil.copy(VARS, vars_copy)
        os.chmod(vars_copy, 0o644)
        # A Cortex-A57 is none of the Pi CPUs: a started loader stops with
        # "Unexpected CPU type" instead of looking for Pi devices.
        cmd = ["-M", "virt", "-cpu", "cortex-a57", "-m", "1G",
               "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={CODE}",
               "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
               "-drive", f"file=fat:rw:{d}/esp,format=raw,if=virtio", "-nic", "none",
               "-nographic", "-monitor", "none", "-serial", "stdio"]
        child = pexpect.spawn("qemu-system-aarch64", cmd, timeout=120)
        log = bytearray()
        child.logfile_read = type("Sink", (), {"write": lambda s, b: log.extend(b),
                                               "flush": lambda s: None})()
        try:
            i = child.expect_exact([t.encode() for t in expect])
            for text in then if i == 0 else ():
                child.expect_exact(text.encode())
        except (pexpect.TIMEOUT, pexpect.EOF):
            child.terminate(force=True)
            self.fail(f"{expect!r} then {list(then)!r} not seen in the console transcript:\n"
                      + log.decode(errors="replace"))
        # The firmware waits forever after a refusal: stop QEMU here.
        child.terminate(force=True)
        return i, log.decode(errors="replace")

    def assert_refused(self, efi):
        i, text = self.boot(efi, [REFUSED, BANNER])
        self.assertEqual(i, 0, "the firmware started the image:\n" + text)
        self.assertIn('failed to load Boot0001 "UEFI Misc Device" from PciRoot(0x0)/Pci(0x1,0x0): '
                      + REFUSED, text)

    def test_signed_image_starts(self):
        i, text = self.boot(self.signed, [BANNER, REFUSED], then=["Unexpected CPU type"])
        self.assertEqual(i, 0, "the signed image was refused:\n" + text)

    def test_unsigned_image_refused(self):
        self.assert_refused(self.image)

    def test_module_byte_changed_after_signing_refused(self):
        self.assert_refused(self.tampered)

    def test_sbverify(self):
        ok = run(["sbverify", "--cert", CERT, self.signed])
        self.assertEqual(ok.returncode, 0, ok.stdout + ok.stderr)
        self.assertIn("Signature verification OK", ok.stdout + ok.stderr)
        for efi in (self.image, self.tampered):
            bad = run(["sbverify", "--cert", CERT, efi])
            self.assertNotEqual(bad.returncode, 0, efi + ": " + bad.stdout + bad.stderr)
            self.assertNotIn("Signature verification OK", bad.stdout + bad.stderr)

    def test_signing_leaves_the_modules_alone(self):
        """The signed image carries the same modules, digests checked."""
        before = json.loads(run([TOOL, "inspect", "--json", self.image]).stdout)["modules"]
        p = run([TOOL, "inspect", "--json", self.signed])
        self.assertEqual(p.returncode, 0, p.stderr)
        after = json.loads(p.stdout)["modules"]
        self.assertEqual(before, after)
        self.assertTrue(all(m["md5_ok"] for m in after))

    def test_sign_refuses_an_image_without_modules(self):
        out = os.path.join(self.tmp, "bare-signed.efi")
        p = run([TOOL, "sign", "--key", self.key, "--cert", CERT, "-o", out,
                 os.path.join(BUILD, "kernstart.efi")])
        self.assertEqual(p.returncode, 1)
        self.assertIn("Image_info not filled in: a loader image without modules", p.stderr)
        self.assertFalse(os.path.exists(out))

    def test_failed_sbsign_leaves_no_output(self):
        out = os.path.join(self.tmp, "nocert.efi")
        p = run([TOOL, "sign", "--key", self.key, "--cert", os.path.join(self.tmp, "missing.pem"),
                 "-o", out, self.image])
        self.assertEqual(p.returncode, 1)
        self.assertIn("kernstart-image: sbsign failed to sign " + self.image, p.stderr)
        self.assertEqual(sorted(f for f in os.listdir(self.tmp) if f.startswith(".nocert")), [])
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
