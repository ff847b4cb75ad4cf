"""kernstart-image build under SOURCE_DATE_EPOCH: the same manifest and
inputs give the same bytes in another folder, under another output name and
on another host (a UTS namespace of its own, unshare -u); the manifest's
image line sets the descriptive attributes. Without it the host shows."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import image_fixtures as fx  # noqa: E402
import ksboot  # noqa: E402

TOOL = os.path.join(ksboot.BIN, "kernstart-image")


def build_on_host(host, folder, out, epoch="1700000000"):
    """Runs build in folder on a host called host; returns the image."""
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch
    p = subprocess.run(["unshare", "-u", "sh", "-c", 'hostname "$0" && exec "$@"', host, TOOL,
                        "build", "--board", "rpi3,rpi4", "--loader", "kernstart.efi", "--manifest", "boot.manifest",
                        "-o", out], cwd=folder, capture_output=True, env=env)
    if p.returncode != 0:
        raise AssertionError(p.stderr.decode())
    with open(os.path.join(folder, out), "rb") as f:
        return f.read()


def identity(image):
    """The descriptive host, user and name attributes of an image."""
    with tempfile.NamedTemporaryFile(suffix=".efi") as f:
        f.write(image)
        f.flush()
        j = json.loads(subprocess.run([TOOL, "inspect", "--json", f.name], check=True,
                                      capture_output=True).stdout)
    attrs = {a["key"]: a["value"] for a in j["image_attributes"]}
    return {k: attrs["q7i:" + k] for k in ("creation-host", "creation-user", "creation-name",
                                            "modification-host", "modification-user",
                                            "modification-name")}


class Reproducible(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ks-repro-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.folders = []
        for name in ("a", "b/deeper"):
            d = os.path.join(self.tmp, name)
            os.makedirs(d)
            for f, data in (("kernstart.efi", fx.fake_loader()), ("kernel.elf", fx.elf_program()),
                            ("data.bin", b"some data\n")):
                with open(os.path.join(d, f), "wb") as fh:
                    fh.write(data)
            with open(os.path.join(d, "boot.manifest"), "w") as fh:
                fh.write("kernel kernel.elf -- kernel\nmodule data.bin\n")
            self.folders.append(d)

    def test_two_hosts_two_folders(self):
        a = build_on_host("builder-one", self.folders[0], "boot.efi")
        b = build_on_host("another-host", self.folders[1], "other-name.efi")
        self.assertTrue(a == b, "the two builds differ")
        self.assertEqual(set(identity(a).values()), {"unknown"})

    def test_the_host_shows_without_the_epoch(self):
        a = build_on_host("builder-one", self.folders[0], "boot.efi", epoch=None)
        ident = identity(a)
        self.assertEqual((ident["creation-host"], ident["creation-name"]),
                         ("builder-one", "boot.efi"))

    def test_image_line(self):
        for d in self.folders:
            with open(os.path.join(d, "boot.manifest"), "a") as fh:
                fh.write("image host=ci user=release name=boot.efi\n")
        a = build_on_host("builder-one", self.folders[0], "x.efi")
        b = build_on_host("another-host", self.folders[1], "y.efi")
        self.assertTrue(a == b, "the two builds differ")
        self.assertEqual(identity(a), {
            "creation-host": "ci", "creation-user": "release", "creation-name": "boot.efi",
            "modification-host": "ci", "modification-user": "release",
            "modification-name": "boot.efi"})


if __name__ == "__main__":
    ksboot.need(TOOL, "the image tool (run make host)")
    unittest.main()
