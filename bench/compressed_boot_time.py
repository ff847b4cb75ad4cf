#!/usr/bin/python3
"""The wait that compressed modules save on a slow card: the sample system
plus a 64 MiB module of Debian's arm64 files, stored as is and with
compress=zstd, each booted on the emulated Pi 4 under U-Boot from the SD
card; the time from QEMU's start to the loader's last line before the
kernel entry ("  Starting kernel"), rounds alternating and taking turns to
go first. Prints a Markdown row with its goal (at most 0.5 times the time
of the module stored as is).

Run after `make` (the module's data is kernstart-bench's, in build/bench,
shared with `make bench BENCH_ONLY=unpack`):
    /usr/bin/python3 bench/compressed_boot_time.py [ROUNDS]"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/lib"))
from ksboot import BIN, BUILD, SOURCE, Console, make, need  # noqa: E402

GOAL = 0.5


def real_module(path):
    """The bench's unpack row's module data, written by kernstart-bench
    itself unless path has it."""
    bench = need(os.path.join(BUILD, "release/kernstart-bench"), "the benchmark (run make)")
    subprocess.run([bench, "real-module", path], check=True)
    return path


def image(tmp, data, compress):
    sample = os.path.join(BUILD, "sample")
    # The manifest names its files relative to its own folder.
    for name in ("kernel.elf", "pager.elf", "roottask.elf", "data"):
        if not os.path.exists(os.path.join(tmp, name)):
            os.symlink(need(os.path.join(sample, name), "the sample build (run make)"),
                       os.path.join(tmp, name))
    with open(os.path.join(sample, "boot-semihost.manifest")) as f:
        lines = [l for l in f if "expected-cmdlines" not in l]
    expected = os.path.join(tmp, f"expected{int(compress)}.txt")
    lines += [f"module {data} name=real{' compress=zstd' if compress else ''} -- rom/real\n",
              f"module {expected} name=expected -- expected-cmdlines\n"]
    manifest = os.path.join(tmp, f"m{int(compress)}.manifest")
    with open(manifest, "w") as f:
        f.writelines(lines)
    with open(expected, "w") as f:
        subprocess.run(["awk", "-f", os.path.join(SOURCE, "sample/expected-cmdlines.awk"),
                        manifest], stdout=f, check=True)
    out = os.path.join(tmp, f"real{int(compress)}.efi")
    subprocess.run([need(os.path.join(BIN, "kernstart-image"), "the image tool (run make)"),
                    "build", "--board", "rpi4", "--loader", os.path.join(BUILD, "kernstart.efi"),
                    "--loader-elf", os.path.join(BUILD, "board/kernstart.so"),
                    "--manifest", manifest, "-o", out], check=True)
    return out


def card(tmp, efi):
    """The SD card of `make qemu BOARD=rpi4 IMAGE=efi`."""
    out = efi + ".card"
    make("-s", "sdcard", "BOARD=rpi4", f"SDCARD_OUT={out}", f"IMAGE={efi}", check=True)
    return out


def boot(sd):
    """Seconds from the start of `make qemu`'s QEMU run (tools/qemu-card) to
    the loader's line before the kernel entry; the run must then end with
    the kernel's hand-over OK."""
    t0 = time.monotonic()
    con = Console.of_command([os.path.join(SOURCE, "tools/qemu-card"), "rpi4", sd], timeout=600)
    try:
        con.expect("  Starting kernel ", timeout=600)
        t = time.monotonic() - t0
        con.expect("KERNEL: hand-over OK", timeout=120)
        con.wait_exit()
    finally:
        con.close()
    return t


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    work = os.path.join(BUILD, "bench")
    os.makedirs(work, exist_ok=True)
    data = real_module(os.path.join(work, "real-64m.bin"))
    tmp = tempfile.mkdtemp(prefix="ks-zstd-time-")
    try:
        stored, packed = image(tmp, data, False), image(tmp, data, True)
        cards = {stored: card(tmp, stored), packed: card(tmp, packed)}
        times = {stored: [], packed: []}
        for r in range(rounds):
            for efi in ((stored, packed) if r % 2 == 0 else (packed, stored)):
                times[efi].append(boot(cards[efi]))
                print(f"round {r + 1}: {os.path.basename(efi)} {times[efi][-1]:.2f} s",
                      file=sys.stderr)
        ratios = [p / s for s, p in zip(times[stored], times[packed])]
        r = statistics.median(ratios)
        print("| Kernstart | baseline | image files | Kernstart s | baseline s | ratio (rounds) "
              "| goal |")
        print("|---|---|---:|---:|---:|---:|---|")
        print(f"| boot to the kernel entry on the emulated Pi 4 under U-Boot, 64 MiB module "
              f"of arm64 files with compress=zstd | the same module stored as is | "
              f"{os.path.getsize(packed) / 2**20:.1f} / {os.path.getsize(stored) / 2**20:.1f} MiB"
              f" | {statistics.median(times[packed]):.2f} ({min(times[packed]):.2f}–"
              f"{max(times[packed]):.2f}) | {statistics.median(times[stored]):.2f} "
              f"({min(times[stored]):.2f}–{max(times[stored]):.2f}) | {r:.3f} "
              f"({min(ratios):.2f}–{max(ratios):.2f}) | ≤ {GOAL}: "
              f"{'met' if r <= GOAL else 'MISSED'} |")
    finally:
        shutil.rmtree(tmp, True)


if __name__ == "__main__":
    main()
