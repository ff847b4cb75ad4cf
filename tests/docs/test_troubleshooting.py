"""docs/troubleshooting.md stays complete: every panic text, every assertion
and every warning of the loader's sources appears in it, byte for byte (a
new panic without a guide entry fails here)."""

import os
import re
import sys
import unittest

SOURCE = os.environ.get("KS_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "../..")))
GUIDE = os.path.join(SOURCE, "docs", "troubleshooting.md")
# The loader's own sources: portable code, platforms, console drivers.
DIRS = ["server/src", "drivers/uart", "drivers/devices"]
EXTENSIONS = (".cc", ".c", ".h")

# A C string literal, and a run of adjacent ones (joined as the compiler does).
LITERAL = r'"(?:[^"\\\n]|\\.)*"'
LITERALS = rf"{LITERAL}(?:\s*{LITERAL})*"
PANIC = re.compile(rf"\bpanic\(\s*({LITERALS})")
KASSERT = re.compile(r"\bkassert\((.*)\);")
# Warnings printed as the boot goes on: printf or put_line texts with the
# warning prefixes.
WARNING = re.compile(rf"\b(?:printf|put_line)\(\s*({LITERALS})")
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "e": "\x1b"}


def unquote(literals):
    text = "".join(re.findall(LITERAL, literals))
    out = []
    parts = re.split(r'"\s*"', text[1:-1])
    for part in parts:
        out.append(re.sub(r"\\(.)", lambda m: ESCAPES.get(m[1], "\\" + m[1]), part))
    return "".join(out)


def without_comments(code):
    # Keeps string literals whole, drops // and /* */ comments.
    return re.sub(rf"({LITERAL})|//[^\n]*|/\*.*?\*/", lambda m: m[1] or "", code, flags=re.S)


def sources():
    for d in DIRS:
        for dirpath, _, files in os.walk(os.path.join(SOURCE, d)):
            for name in sorted(files):
                if name.endswith(EXTENSIONS):
                    path = os.path.join(dirpath, name)
                    with open(path, encoding="utf-8") as f:
                        yield os.path.relpath(path, SOURCE), without_comments(f.read())


def lines_of(message):
    """The message's visible lines: the newlines around it are the
    console's, each line must be in the guide as it is."""
    return [line for line in message.strip("\n").split("\n") if line.strip()]


def collect():
    panics, asserts, warnings = {}, {}, {}
    for path, code in sources():
        for m in PANIC.finditer(code):
            panics.setdefault(unquote(m[1]), path)
        for m in KASSERT.finditer(code):
            if path.endswith("kassert.h"):
                continue  # the macro itself
            asserts.setdefault(m[1].strip(), path)
        for m in WARNING.finditer(code):
            text = unquote(m[1])
            if "WARNING" in text or "Warning" in text:
                warnings.setdefault(text, path)
    return panics, asserts, warnings


class Guide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(GUIDE, encoding="utf-8") as f:
            cls.guide = f.read()
        cls.panics, cls.asserts, cls.warnings = collect()

    def missing(self, found):
        return [f"{path}: {text!r}" for text, path in sorted(found.items(), key=lambda i: i[1])
                if not all(line in self.guide for line in lines_of(text))]

    def test_the_source_search_finds_the_known_messages(self):
        # Guards the search itself: these are certainly in the sources.
        self.assertIn("No KIP found!", self.panics)
        self.assertIn("Bogus '-modaddr 0x%lx' parameter\n", self.panics)
        self.assertIn("\nCould not gather load section infos (%s)", self.panics)
        self.assertIn("_begin <= _end", self.asserts)
        self.assertIn("(reinterpret_cast<unsigned long>(mod_header) & 7ul) == 0", self.asserts)
        self.assertIn("  WARNING: No pager0 module for node %d -- setup might not boot!\n",
                      self.warnings)

    def test_every_panic_text_is_in_the_guide(self):
        self.assertEqual(self.missing(self.panics), [])

    def test_every_assertion_is_in_the_guide(self):
        self.assertEqual([f"{path}: {text}" for text, path in self.asserts.items()
                          if f"`{text}`" not in self.guide], [])

    def test_every_warning_is_in_the_guide(self):
        self.assertEqual(self.missing(self.warnings), [])

    def test_the_messages_under_the_panics_are_in_the_guide(self):
        # What the assertion report, the exit path and the reboot print.
        for text in ["%s:%d: %s: Assertion `%s' failed.", "Assertion", "Key press reboots...",
                     "Rebooting.", "No platform found, hangup.",
                     "fatal: could not find free RAM region for modules",
                     "       need %lx bytes above %lx",
                     "Regions of list '%s'"]:
            self.assertIn(text, self.guide)


if __name__ == "__main__":
    if "--list" in sys.argv:
        for group in collect():
            for text, path in sorted(group.items(), key=lambda i: i[1]):
                print(f"{path}: {text!r}")
            print()
        sys.exit(0)
    unittest.main()
