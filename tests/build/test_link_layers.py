"""The loader's objects depend on each other in layers, without a cycle:
for each build (the UEFI image, the plain-start image, the host library)
the symbols that one source's object uses and another's defines (nm) make
a graph of the sources, which must have no cycle.

Run it with --layers to print the layers of a build, lowest first: every
source depends only on sources of lower layers.

The drivers sit below the server and the arch layer: no source of drivers/
uses a symbol that a source outside it defines, nor includes a header from
outside it (the arch layer implements the drivers' register block, not the
other way round)."""

import collections
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

from ksboot import BUILD, SOURCE, need

# The builds and the groups of sources.list they are made of, and where
# their objects are.
BUILDS = {
    "uefi": (("loader", "loader-uefi", "board", "board-uefi"), os.path.join(BUILD, "board")),
    "plain": (("loader", "loader-plain", "board", "board-plain"), os.path.join(BUILD, "board")),
    "host": (("loader", "loader-uefi", "loader-plain"),
             os.path.join(BUILD, "host/CMakeFiles/kernstart_portable.dir")),
}

# The C library's standard streams: the board's glue defines them for the
# C library, whose write routine calls the console back. They belong to the
# C library under every layer, not to the glue's source.
C_LIBRARY = {"stdin", "stdout", "stderr"}


def groups():
    """group -> [path], as tools/list-sources reads sources.list."""
    out = collections.defaultdict(list)
    listed = subprocess.run([sys.executable, os.path.join(SOURCE, "tools/list-sources"), "--all"],
                            capture_output=True, text=True, check=True).stdout
    for line in listed.splitlines():
        group, path = line.split(" ", 1)
        out[group].append(path)
    return out


def symbols(obj):
    """(defined, used) global symbols of an object."""
    out = subprocess.run(["nm", obj], capture_output=True, text=True, check=True).stdout
    defined, used = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] in ("U", "w"):
            used.add(parts[1])
        elif len(parts) == 3 and parts[1] in "TDBRGSCV" and parts[1].isupper():
            # Weak definitions (inline functions, templates) are everybody's.
            if parts[1] != "V":
                defined.add(parts[2])
    return defined, used


def graph(build):
    """source -> {source it uses: [symbols]} for one build."""
    wanted, objdir = BUILDS[build]
    src = sorted({s for g in wanted for s in groups()[g] if not s.endswith(".S")})
    defs, uses = {}, {}
    for s in src:
        obj = need(os.path.join(objdir, s + ".o"), "the %s build's objects (run make)" % build)
        d, u = symbols(obj)
        uses[s] = u
        for name in d - C_LIBRARY:
            defs.setdefault(name, s)
    edges = {s: collections.defaultdict(list) for s in src}
    for s in src:
        for name in sorted(uses[s]):
            t = defs.get(name)
            if t and t != s:
                edges[s][t].append(name)
    return edges


def cycles(edges):
    """The strongly connected components of more than one source."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in edges[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return out


def layers(edges):
    """Layer of each source: 0 for those that use no other, else one above
    the highest layer they use."""
    level = {}

    def of(v):
        if v not in level:
            level[v] = 0
            level[v] = 1 + max((of(w) for w in edges[v]), default=-1)
        return level[v]

    for v in edges:
        of(v)
    return level


DRIVERS = "drivers/"
# The board's C library glue stands in for the C and C++ run-time (operator
# delete of a virtual destructor), which the host's drivers use as well.
RUNTIME = "server/src/libc/"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def upward_links(edges):
    """(driver source, source outside drivers/ it uses, symbols)."""
    return [(a, b, names) for a in sorted(edges) if a.startswith(DRIVERS)
            for b, names in sorted(edges[a].items()) if not b.startswith((DRIVERS, RUNTIME))]


def upward_includes(top=SOURCE):
    """(driver file, quoted include that no folder of drivers/ holds)."""
    folders = sorted(d for d in glob.glob(os.path.join(top, DRIVERS, "*")) if os.path.isdir(d))
    out = []
    for d in folders:
        for path in sorted(glob.glob(os.path.join(d, "*"))):
            with open(path, encoding="utf-8") as f:
                for name in INCLUDE.findall(f.read()):
                    if not any(os.path.isfile(os.path.join(h, name)) for h in folders):
                        out.append((os.path.relpath(path, top), name))
    return out


def demangle(names):
    return subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                          check=True).stdout.split("\n")


class LinkLayers(unittest.TestCase):
    def check(self, build):
        edges = graph(build)
        report = []
        for comp in cycles(edges):
            report.append("cycle: " + ", ".join(comp))
            for a in comp:
                for b in comp:
                    if b in edges[a]:
                        report.append("  %s uses %s: %s" % (a, b, "; ".join(demangle(edges[a][b][:3]))))
        self.assertEqual(report, [], "\n".join(report))

    def test_uefi_image(self):
        self.check("uefi")

    def test_plain_start_image(self):
        self.check("plain")

    def test_host_library(self):
        self.check("host")

    def test_drivers_use_nothing_above_them(self):
        report = []
        for build in BUILDS:
            for a, b, names in upward_links(graph(build)):
                report.append("%s (%s) uses %s: %s" % (a, build, b, "; ".join(demangle(names[:3]))))
        for path, name in upward_includes():
            report.append('%s includes "%s" from outside drivers/' % (path, name))
        self.assertEqual(report, [], "\n".join(report))

    def test_an_upward_include_is_found(self):
        # A driver that reaches back into the arch layer, as a fixture.
        with tempfile.TemporaryDirectory() as top:
            os.makedirs(os.path.join(top, "drivers/devices"))
            os.makedirs(os.path.join(top, "drivers/uart"))
            with open(os.path.join(top, "drivers/devices/register_block.h"), "w") as f:
                f.write("#pragma once\n")
            with open(os.path.join(top, "drivers/uart/uart_x.cc"), "w") as f:
                f.write('#include "register_block.h"\n#include <stdint.h>\n'
                        '#include "ARCH-arm64/arch.h"\n')
            self.assertEqual(upward_includes(top), [("drivers/uart/uart_x.cc", "ARCH-arm64/arch.h")])

    def test_an_upward_link_is_found(self):
        edges = {"drivers/uart/a.cc": {"drivers/devices/b.cc": ["x"], "server/src/c.cc": ["y"],
                                       "server/src/libc/runtime.board.cc": ["w"]},
                 "server/src/c.cc": {"drivers/uart/a.cc": ["z"]}}
        self.assertEqual(upward_links(edges), [("drivers/uart/a.cc", "server/src/c.cc", ["y"])])

    def test_a_cycle_is_found(self):
        edges = {"a": {"b": ["x"]}, "b": {"c": ["y"]}, "c": {"a": ["z"]}, "d": {"a": ["w"]}}
        self.assertEqual(cycles(edges), [["a", "b", "c"]])

    def test_the_graph_sees_the_calls(self):
        edges = graph("host")
        self.assertIn("server/src/region.cc", edges["server/src/startup.cc"])
        self.assertIn("server/src/console.cc", edges["server/src/region.cc"])


if __name__ == "__main__":
    if sys.argv[1:2] == ["--layers"]:
        edges = graph(sys.argv[2] if len(sys.argv) > 2 else "uefi")
        level = layers(edges)
        for n in range(max(level.values()) + 1):
            print("%2d  %s" % (n, "  ".join(sorted(s for s, l in level.items() if l == n))))
    else:
        unittest.main()
