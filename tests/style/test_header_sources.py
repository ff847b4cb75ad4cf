"""Every header of the loader has at most one implementing source, and that
source is named after it: what a header declares is defined in NAME.cc next
to NAME.h (or, for board-only code, NAME.board.cc). Which source implements
what is read from the symbols that the board objects define (nm), matched
against the names that the headers declare (board objects, and the host
library's for host-only code)."""

import os
import re
import subprocess
import unittest

from ksboot import BUILD, SOURCE, need

TREES = ("server/src", "drivers/uart", "drivers/devices")
HOST_OBJS = os.path.join(BUILD, "host/CMakeFiles/kernstart_portable.dir")

# Sources that implement a header of another name because something outside
# the code names them: the report of an assertion names its source file.
EXCEPTIONS = {
    # Boot_modules_image_mode::construct_mbi; its assertion names the file.
    ("server/src/boot_modules_image_mode.h", "server/src/construct_mbi.cc"),
}


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def declarations(path):
    """The names a header declares at file scope or in a namespace: classes
    and structs it defines, functions and variables; and the namespaces it
    opens (as "Ns::name" for the names inside them)."""
    with open(path) as f:
        text = strip_comments(f.read())
    text = re.sub(r"^\s*#[^\n]*", " ", text, flags=re.M)
    names = set()
    depth, stack, i, n = 0, [], 0, len(text)
    # Walk braces; remember which ones open a namespace.
    token = re.compile(r"namespace\s+(\w+)\s*\{|(?:class|struct|union)\s+(\w+)[^;{()]*\{|\{|\}|;")
    pos, chunk_start = 0, 0
    in_ns = lambda: all(kind == "ns" for kind, _ in stack)
    prefix = lambda: "".join(name + "::" for kind, name in stack if kind == "ns")
    for m in token.finditer(text):
        chunk = text[chunk_start:m.start()]
        if in_ns():
            collect(chunk, prefix(), names)
        chunk_start = m.end()
        if m.group(1):
            stack.append(("ns", m.group(1)))
        elif m.group(2):
            if in_ns():
                names.add(prefix() + m.group(2))
            stack.append(("class", m.group(2)))
        elif m.group(0) == "{":
            stack.append(("block", ""))
        elif m.group(0) == "}":
            if stack:
                stack.pop()
    return names


def collect(chunk, prefix, names):
    """Functions and variables declared in a piece of text at scope level."""
    if re.search(r"\b(using|typedef|template|constexpr|inline|static)\b", chunk):
        if not re.search(r"\bextern\b", chunk):
            return
    m = re.search(r"\(\s*\*\s*(\w+)\s*\)\s*\(", chunk)
    if m:
        names.add(prefix + m.group(1))
        return
    m = re.search(r"(~?\w+)\s*\(", chunk)
    if m and not re.search(r"\boperator\b", chunk):
        names.add(prefix + m.group(1))
        return
    m = re.search(r"\bextern\b[^;=]*?\b(\w+)\s*(\[[^\]]*\])?\s*$", chunk)
    if m:
        names.add(prefix + m.group(1))


def defined_entities(obj):
    """The file-scope entities whose strong definitions the object holds:
    "Class" for members of a class, "name" or "Ns::name" otherwise."""
    out = subprocess.run(["nm", "-C", "--defined-only", obj], capture_output=True, text=True,
                         check=True).stdout
    ents = set()
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) < 3 or parts[1] not in "TDBRG":
            continue
        name = parts[2]
        if name.startswith(("vtable for ", "typeinfo")):
            name = name.split(" for ", 1)[1]
        name = re.sub(r"\(.*$", "", name)
        name = re.sub(r"<.*>", "", name)
        if name.startswith("_") or "(anonymous namespace)" in name:
            continue
        ents.add(name)
    return ents


def owner_names(entity):
    """The names by which a header could declare the entity: the entity
    itself, and for a member A::b the class A."""
    parts = entity.split("::")
    return {entity} | {"::".join(parts[:k]) for k in range(1, len(parts))}


def sources_and_headers():
    sources, headers = [], []
    for tree in TREES:
        for d, _, files in os.walk(os.path.join(SOURCE, tree)):
            for f in files:
                rel = os.path.relpath(os.path.join(d, f), SOURCE)
                if f.endswith((".cc", ".c")):
                    sources.append(rel)
                elif f.endswith(".h"):
                    headers.append(rel)
    return sorted(sources), sorted(headers)


def stem(path):
    base = os.path.basename(path)
    for suffix in (".board.cc", ".board.c", ".cc", ".c", ".h"):
        if base.endswith(suffix):
            return base[: -len(suffix)]
    return base


def implementers():
    """header -> the sources that define something it declares."""
    sources, headers = sources_and_headers()
    declared = {h: declarations(os.path.join(SOURCE, h)) for h in headers}
    result = {h: set() for h in headers}
    for s in sources:
        # The board's objects, and the host library's for what only the host
        # build has.
        objs = [o for o in (os.path.join(BUILD, "board", s + ".o"),
                            os.path.join(HOST_OBJS, s + ".o")) if os.path.exists(o)]
        if not objs:
            need(os.path.join(BUILD, "board", s + ".o"), "the board objects (run make)")
        for e in set().union(*(defined_entities(o) for o in objs)):
            for h, names in declared.items():
                if owner_names(e) & names:
                    result[h].add(s)
    return result


class HeaderSources(unittest.TestCase):
    def test_every_header_has_at_most_one_source_of_its_name(self):
        bad = []
        for h, srcs in sorted(implementers().items()):
            for s in sorted(srcs):
                if stem(s) != stem(h) and (h, s) not in EXCEPTIONS:
                    bad.append(f"{h} is implemented by {s}")
        self.assertEqual(bad, [])

    def test_the_checker_sees_what_it_checks(self):
        impl = implementers()
        self.assertIn("server/src/elf_loader.cc", impl["server/src/elf_loader.h"])
        self.assertIn("server/src/region.cc", impl["server/src/region.h"])
        self.assertIn("drivers/uart/uart_pl011.cc", impl["drivers/uart/uart_pl011.h"])
        self.assertIn("server/src/construct_mbi.cc", impl["server/src/boot_modules_image_mode.h"])


if __name__ == "__main__":
    unittest.main()
