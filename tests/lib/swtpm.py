"""A software TPM 2.0 (Debian's swtpm) for QEMU's tpm-tis-device: started on
a control socket in a temporary folder of its own, stopped and removed when
the block ends, also when it fails."""

import os
import shutil
import subprocess
import tempfile
import time

from ksboot import need


class Swtpm:
    def __enter__(self):
        need("/usr/bin/swtpm", "swtpm")
        self.dir = tempfile.mkdtemp(prefix="ks-swtpm-")
        self.sock = os.path.join(self.dir, "sock")
        self.proc = subprocess.Popen(
            ["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={self.dir}",
             "--ctrl", f"type=unixio,path={self.sock}", "--log", f"file={self.dir}/log"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(self.sock) or self.proc.poll() is not None:
                break
            time.sleep(0.05)
        if not os.path.exists(self.sock):
            self.__exit__(None, None, None)
            raise AssertionError("swtpm did not open its socket")
        return self

    def qemu_args(self):
        return ["-chardev", f"socket,id=chrtpm,path={self.sock}",
                "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                "-device", "tpm-tis-device,tpmdev=tpm0"]

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
        return False
