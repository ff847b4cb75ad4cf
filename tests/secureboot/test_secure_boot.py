"""Secure Boot: the sample system signed with `kernstart-image sign` boots
under edk2 with Secure Boot enabled (Debian's test key pair enrolled in its
variable store) to the sample kernel's "hand-over OK"; an unsigned one is
refused, and so is a signed one in which one byte of a module, of a module
record or of a command line was changed afterwards: the signature covers
the whole module area. sbverify gives the same verdicts without QEMU."""

import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import pefile
import pexpect

from ksboot import BIN, BUILD, Edk2, need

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
        cls.image = need(os.path.join(BUILD, "sample/boot-virt-semihost.efi"),
                         "the virt sample boot image (run make)")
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
        cls.tampered = {}
        cls.make_tampered()

    @classmethod
    def make_tampered(cls):
        """The signed image with one byte changed: in the middle of its last
        module, in the first module record, in the kernel's command line."""
        p = run([TOOL, "inspect", "--json", cls.signed])
        assert p.returncode == 0, p.stderr
        info = json.loads(p.stdout)
        mod = info["modules"][-1]
        pe = pefile.PE(cls.signed, fast_load=True)
        module_pos = pe.get_offset_from_rva(mod["offset"] + mod["size"] // 2)
        # Byte 8 of the first module's record lies inside its fields.
        record = info["modules"][0]["record"]
        record_pos = pe.get_offset_from_rva(record + 8)
        with open(cls.signed, "rb") as f:
            data = f.read()
        # The last byte of the command line the record points to (offset at
        # 0x40 from the record); a search for the text could find a copy
        # of it elsewhere, in a module.
        rel = struct.unpack_from("<q", data, pe.get_offset_from_rva(record + 0x40))[0]
        cmdline = info["modules"][0]["command_line"].encode()
        cmdline_pos = pe.get_offset_from_rva(record + rel) + len(cmdline) - 1
        assert data[cmdline_pos + 1 - len(cmdline):cmdline_pos + 1] == cmdline
        pe.close()
        for what, pos in (("module", module_pos), ("record", record_pos),
                          ("cmdline", cmdline_pos)):
            changed = bytearray(data)
            changed[pos] ^= 0x01
            path = os.path.join(cls.tmp, f"tampered-{what}.efi")
            with open(path, "wb") as f:
                f.write(changed)
            cls.tampered[what] = path

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def boot(self, efi, expect, then=()):
        """Boots efi as the removable-media loader of edk2 with Secure Boot on;
        waits for the first of expect that appears and, if that is the first
        one, for every text of then in turn. Returns (index, transcript,
        QEMU's exit status once then was seen, or None)."""
        d = tempfile.mkdtemp(dir=self.tmp)
        vars_copy = os.path.join(d, "vars.fd")
        shutil.copy(VARS, vars_copy)
        os.chmod(vars_copy, 0o644)
        qemu = Edk2(efi, cpu="cortex-a72", code=CODE, variables=vars_copy)
        status = None
        try:
            try:
                i = qemu.child.expect_exact([t.encode() for t in expect], timeout=120)
            except (pexpect.TIMEOUT, pexpect.EOF):
                self.fail(f"none of {expect!r} in the console transcript:\n" + qemu.transcript())
            if i == 0 and then:
                for text in then:
                    qemu.expect(text)
                status = qemu.wait_exit()
        finally:
            # The firmware waits forever after a refusal: stop QEMU here.
            qemu.close()
        return i, qemu.transcript(), status

    def assert_refused(self, efi):
        i, text, _ = self.boot(efi, [REFUSED, BANNER])
        self.assertEqual(i, 0, "the firmware started the image:\n" + text)
        self.assertIn('failed to load Boot0001 "UEFI Misc Device" from PciRoot(0x0)/Pci(0x1,0x0): '
                      + REFUSED, text)

    def test_signed_system_boots(self):
        i, text, status = self.boot(self.signed, [BANNER, REFUSED],
                                    then=["KERNEL: UEFI boot services gone", "KERNEL: hand-over OK"])
        self.assertEqual(i, 0, "the signed image was refused:\n" + text)
        self.assertNotIn("KERNEL: FAIL", text)
        self.assertEqual(status, 0, text)

    def test_unsigned_image_refused(self):
        self.assert_refused(self.image)

    def test_module_byte_changed_after_signing_refused(self):
        self.assert_refused(self.tampered["module"])

    def test_record_byte_changed_after_signing_refused(self):
        self.assert_refused(self.tampered["record"])

    def test_command_line_byte_changed_after_signing_refused(self):
        self.assert_refused(self.tampered["cmdline"])

    def test_sbverify(self):
        ok = run(["sbverify", "--cert", CERT, self.signed])
        self.assertEqual(ok.returncode, 0, ok.stdout + ok.stderr)
        self.assertIn("Signature verification OK", ok.stdout + ok.stderr)
        for efi in [self.image] + list(self.tampered.values()):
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

    def test_inspect_names_the_signer(self):
        """inspect says whether an image is signed and by whom: the subject
        and issuer of the signing certificate, as openssl prints them."""
        names = run(["openssl", "x509", "-in", CERT, "-noout", "-subject", "-issuer",
                     "-nameopt", "RFC2253"]).stdout.splitlines()
        subject = names[0].removeprefix("subject=")
        issuer = names[1].removeprefix("issuer=")
        p = run([TOOL, "inspect", self.signed])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(f'\nSecure Boot signatures: 1\n  signed by "{subject}", issued by '
                      f'"{issuer}"\n', p.stdout)
        p = run([TOOL, "inspect", "--json", self.signed])
        self.assertEqual(json.loads(p.stdout)["signatures"],
                         [{"subject": subject, "issuer": issuer}])
        p = run([TOOL, "inspect", self.image])
        self.assertIn("\nSecure Boot signatures: none\n", p.stdout)
        self.assertEqual(json.loads(run([TOOL, "inspect", "--json", self.image]).stdout)
                         ["signatures"], [])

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
