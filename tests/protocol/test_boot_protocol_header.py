"""include/kernstart/boot_protocol.h, the kernels' header of the hand-over:
it compiles for AArch64 freestanding (C99, C11, C++11, C++17, and in
assembly through the C preprocessor) with nothing but the compiler's own
headers; and the loader's cross-check (server/src/boot_protocol_check.cc)
stops the build when a field or a constant moves on either side."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from ksboot import BUILD, SOURCE, need

HEADER = os.path.join(SOURCE, "include/kernstart/boot_protocol.h")
CROSS_GCC = "aarch64-linux-gnu-gcc"
CROSS_GXX = "aarch64-linux-gnu-g++"

# Uses every type and function, so that a declaration the compiler only
# checks when used is checked too.
USE = """#include <kernstart/boot_protocol.h>
uint64_t use(const ks_kip *kip, ks_kernel_options *o, const ks_mbi *m, const ks_mbi_module *e,
             const ks_console_uart *u)
{
  ks_mem_desc d = { kip->mem_info, 0 };
  ks_put_le(o->core_spin_addr, 8, ks_get_le(o->uart.reg_base, 8));
  return ks_md_first(&d) + ks_md_last(&d) + ks_md_type(&d) + ks_md_sub_type(&d) + m->mods_count
         + e->cmdline + u->kind + KS_KIP_MAGIC + KS_KOPT_MAGIC + KS_CUART_MAGIC;
}
"""
ASM = """#include <kernstart/boot_protocol.h>
	.word	KS_KIP_MAGIC
	.org	KS_KIP_NODE_OFF
	.byte	0
	.word	KS_KOPT_MAGIC, KS_KOPT_VERSION, KS_KOPT_LOADER_UART
"""


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


class Header(unittest.TestCase):
    def setUp(self):
        for tool in (CROSS_GCC, CROSS_GXX):
            need(shutil.which(tool) or tool, f"{tool} (tools/install-deps installs it)")
        self.tmp = tempfile.mkdtemp(prefix="ks-protocol-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def compile(self, compiler, lang, std, source, *extra, include=os.path.join(SOURCE, "include")):
        path = os.path.join(self.tmp, "use." + ("S" if lang == "assembler-with-cpp" else "c"))
        with open(path, "w") as f:
            f.write(source)
        # Only the compiler's own freestanding headers: no C library.
        own = run([compiler, "-print-file-name=include"]).stdout.strip()
        return run([compiler, "-x", lang, *([f"-std={std}"] if std else []), "-ffreestanding",
                    "-nostdlib", "-nostdinc", "-isystem", own, "-I", include, "-Wall", "-Wextra",
                    "-Werror", *extra, "-c", path, "-o", os.path.join(self.tmp, "use.o")])

    def test_compiles_freestanding_for_aarch64(self):
        for compiler, lang, std in [(CROSS_GCC, "c", "c99"), (CROSS_GCC, "c", "c11"),
                                    (CROSS_GXX, "c++", "c++11"), (CROSS_GXX, "c++", "c++17")]:
            with self.subTest(std):
                p = self.compile(compiler, lang, std, USE, "-pedantic", "-O2")
                self.assertEqual((p.returncode, p.stderr), (0, ""))
        p = self.compile(CROSS_GCC, "assembler-with-cpp", None, ASM)
        self.assertEqual((p.returncode, p.stderr), (0, ""))

    def test_layout_checks_of_the_header_itself(self):
        # A structure field that moves against its offset constant.
        with open(HEADER) as f:
            text = f.read()
        moved = text.replace("uint8_t reserved_011[8];", "uint8_t reserved_011[9];")
        self.assertNotEqual(moved, text)
        inc = os.path.join(self.tmp, "inc")
        os.makedirs(os.path.join(inc, "kernstart"))
        with open(os.path.join(inc, "kernstart/boot_protocol.h"), "w") as f:
            f.write(moved)
        for compiler, lang, std in [(CROSS_GCC, "c", "c99"), (CROSS_GXX, "c++", "c++11")]:
            with self.subTest(std):
                p = self.compile(compiler, lang, std, USE, include=inc)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn("ks_check_kip_node", p.stderr)


class CrossCheck(unittest.TestCase):
    """The loader's compile command of boot_protocol_check.cc, run on a copy
    of the sources with one change on either side."""

    # (file, text, replacement, the static assertion that fails)
    MOVES = [
        ("include/kernstart/boot_protocol.h", "#define KS_KIP_MAGIC 0x4BE63751",
         "#define KS_KIP_MAGIC 0x4BE63752", "KIP magic"),
        ("include/kernstart/boot_protocol.h", "#define KS_KOPT_VERSION 4",
         "#define KS_KOPT_VERSION 5", "options magic and version"),
        ("include/kernstart/boot_protocol.h", "#define KS_CUART_KIND_16550 3",
         "#define KS_CUART_KIND_16550 5", "console UART kinds"),
        ("include/kernstart/boot_protocol.h", "#define KS_MBI_CMDLINE_OFF 0x18",
         "#define KS_MBI_CMDLINE_OFF 0x10", "cmdline"),
        ("server/src/kernel_options.h", "constexpr unsigned NODE = 188;",
         "constexpr unsigned NODE = 184;", "options node"),
        ("server/src/kip.h", "constexpr unsigned MBI = 0x1c0;", "constexpr unsigned MBI = 0x1c8;",
         "mbi"),
        ("server/src/platform/kernel_uart_record.h", "constexpr unsigned IRQ = 16;",
         "constexpr unsigned IRQ = 17;", "irq"),
        ("server/src/console_uart_module.h", "KIND = 6,", "KIND = 5,", "console UART kind"),
        ("server/src/module_info_record.h", "  Le64 mod_start;\n  Le64 mod_end; // exclusive",
         "  Le64 mod_end; // exclusive\n  Le64 mod_start;", "mod_start"),
    ]

    def setUp(self):
        commands = need(os.path.join(BUILD, "host/compile_commands.json"),
                        "the host build's compile commands (run make)")
        with open(commands) as f:
            entries = json.load(f)
        self.entry = next(e for e in entries if e["file"].endswith("server/src/boot_protocol_check.cc"))
        self.tmp = tempfile.mkdtemp(prefix="ks-crosscheck-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def check(self, change=None):
        """Compiles the cross-check in a copy of the sources; change is
        (file, text, replacement) applied to the copy first."""
        copy = os.path.join(self.tmp, "src")
        shutil.rmtree(copy, ignore_errors=True)
        dirs = ("server/src", "drivers/uart", "drivers/devices", "include")
        for d in dirs:
            shutil.copytree(os.path.join(SOURCE, d), os.path.join(copy, d))
        if change:
            path = os.path.join(copy, change[0])
            with open(path) as f:
                text = f.read()
            self.assertIn(change[1], text)
            with open(path, "w") as f:
                f.write(text.replace(change[1], change[2]))
        cmd = self.entry["command"]
        for d in dirs:
            cmd = cmd.replace(f"{SOURCE}/{d}", f"{copy}/{d}")
        cmd = re.sub(r" -o \S+", " -o /dev/null", cmd).replace(" -c ", " -fsyntax-only -c ")
        return run(cmd, shell=True, cwd=self.entry["directory"])

    def test_unchanged_sources_pass(self):
        p = self.check()
        self.assertEqual((p.returncode, p.stderr), (0, ""))

    def test_a_move_on_either_side_fails(self):
        for path, text, replacement, message in self.MOVES:
            with self.subTest(path=path, text=text):
                p = self.check((path, text, replacement))
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(f"error: static assertion failed: {message}\n", p.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
