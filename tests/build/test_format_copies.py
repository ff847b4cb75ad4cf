"""Each shared format is written down once, in server/src/format/: no other
source of the loader, the host I/O library, the simulator, the image tool,
the benchmarks or the fuzzers defines a field offset or a tag of the ELF or
PE layout again, or reads one as a bare number. (The tests build their
inputs from the formats' own definitions, apart from the code: they are not
searched.)"""

import glob
import os
import re
import unittest

from ksboot import SOURCE

SEARCHED = ("server/src", "drivers", "host", "sim", "tools/kernstart-image", "bench", "fuzz")
HOME = "server/src/format/"

# Names of the formats' fields and tags, as a definition outside the home
# would give them.
FIELD_NAMES = (
    r"E_(TYPE|MACHINE|ENTRY|PHOFF|SHOFF|PHENTSIZE|PHNUM|SHENTSIZE|SHNUM|SHSTRNDX)",
    r"P_(TYPE|FLAGS|OFFSET|VADDR|PADDR|FILESZ|MEMSZ|ALIGN)", r"PT_[A-Z_]+", r"PF_[RWX]",
    r"SH_[A-Z]+", r"SHT_[A-Z]+", r"ST_(NAME|VALUE)", r"EHDR_SIZE", r"PHDR_[A-Z_]+",
    r"SHDR_[A-Z_]+", r"SYM_SIZE", r"EM_AARCH64", r"ELFCLASS64", r"ELFDATA2LSB", r"EI_[A-Z]+",
    r"DOS_[A-Z_]+", r"PE_OFFSET", r"PE32_PLUS[A-Z_]*", r"MACHINE_A[A-Z0-9_]+", r"COFF_[A-Z_]+",
    r"OPT_(ENTRY|SIZE_OF_[A-Z_]+|CHECKSUM|SECTION_ALIGNMENT|FILE_ALIGNMENT|HEADER)",
    r"SEC_[A-Z_]+", r"SECTION_(SIZE|HEADER)",
)
DEFINITION = re.compile(r"\b(?:constexpr|#define)\s+(?:[\w:]+\s+)*?(" + "|".join(FIELD_NAMES)
                        + r")\b\s*=?")
# Values that only these formats have: the PE32+ magic, the AArch64 PE
# machine and ELF machine numbers, the MZ header's field of the PE offset.
BARE = [
    (re.compile(r"\b0x20b\b"), "the PE32+ magic"),
    (re.compile(r"\b0xaa64\b"), "the PE machine of AArch64"),
    (re.compile(r"(?<![\w.])183\b"), "the ELF machine of AArch64"),
    (re.compile(r"\[\s*0x3c\s*\]|\+\s*0x3c\b"), "the MZ header's PE offset field"),
    (re.compile(r"get_le(16|32|64)\([^;]*\+\s*0x(12|18|20|28|36|38|3a|3c|3e)\)"),
     "an ELF header field"),
]


def code_of(text):
    """The text without comments and string or character literals, lines
    kept where they were."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def sources():
    for top in SEARCHED:
        for ext in ("c", "cc", "h", "inc"):
            for path in glob.glob(os.path.join(SOURCE, top, "**", "*." + ext), recursive=True):
                rel = os.path.relpath(path, SOURCE)
                if not rel.startswith(HOME):
                    yield rel


def copies(rel, text):
    found = []
    code = code_of(text)
    for no, line in enumerate(code.splitlines(), 1):
        m = DEFINITION.search(line)
        if m:
            found.append(f"{rel}:{no}: defines {m.group(1)} again")
        for pattern, what in BARE:
            if pattern.search(line):
                found.append(f"{rel}:{no}: {what} as a bare number")
    return found


class FormatCopies(unittest.TestCase):
    def test_no_second_copy(self):
        found = []
        for rel in sorted(sources()):
            with open(os.path.join(SOURCE, rel), errors="replace") as f:
                found += copies(rel, f.read())
        self.assertEqual(found, [], "use server/src/format/ instead:\n" + "\n".join(found))

    def test_the_check_sees_a_copy(self):
        # The check itself: a copy of each kind is found, a use is not.
        self.assertEqual(len(copies("x.cc", "constexpr unsigned E_PHOFF = 0x20;\n")), 1)
        self.assertEqual(len(copies("x.cc", "namespace { constexpr uint64_t SECTION_HEADER = 40; }\n")), 1)
        self.assertEqual(len(copies("x.cc", "if (get_le16(&b[opt]) != 0x20b)\n")), 1)
        self.assertEqual(len(copies("x.cc", "uint64_t pe = get_le32(&bytes[0x3c]);\n")), 1)
        self.assertEqual(len(copies("x.cc", "uint64_t o = get_le64(b + 0x20);\n")), 1)
        self.assertEqual(copies("x.cc", "uint64_t o = get_le64(b + Elf::E_PHOFF);\n"
                                        "fail(\"not PE32+ (0x20b)\"); // at 0x3c\n"), [])


if __name__ == "__main__":
    unittest.main()
