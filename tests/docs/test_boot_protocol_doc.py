"""docs/boot-protocol.md holds together: every link it has (and the
guide's links back to it) leads to a file and an anchor that exist, every
stop message it links to is the text of the guide's entry under that
anchor, and every KS_ name it mentions is defined by the header."""

import os
import re
import unittest

SOURCE = os.environ.get("KS_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "../..")))
DOCS = os.path.join(SOURCE, "docs")
PROTOCOL = os.path.join(DOCS, "boot-protocol.md")
GUIDE = os.path.join(DOCS, "troubleshooting.md")
HEADER = os.path.join(SOURCE, "include/kernstart/boot_protocol.h")

LINK = re.compile(r"\[([^\]]+)\]\(([^)\s]+)\)")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def anchors(text):
    """Explicit ids and the anchors of the headings (lower case, blanks to
    dashes, punctuation but dashes dropped)."""
    found = set(re.findall(r'<a id="([^"]+)"></a>', text))
    for title in re.findall(r"^#+ (.+)$", text, re.M):
        found.add(re.sub(r"[^a-z0-9 -]", "", title.lower()).replace(" ", "-"))
    return found


class ProtocolDocument(unittest.TestCase):
    def links(self, path):
        base = os.path.dirname(path)
        for label, target in LINK.findall(read(path)):
            if re.match(r"[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            yield label, os.path.normpath(os.path.join(base, file)) if file else path, anchor

    def test_links_lead_somewhere(self):
        for doc in (PROTOCOL, GUIDE, os.path.join(SOURCE, "README.md")):
            for label, file, anchor in self.links(doc):
                with self.subTest(doc=os.path.basename(doc), link=label):
                    self.assertTrue(os.path.exists(file), file)
                    if anchor:
                        self.assertIn(anchor, anchors(read(file)))

    def test_linked_stop_messages_are_the_guides_entries(self):
        guide = read(GUIDE)
        linked = [(label, anchor) for label, file, anchor in self.links(PROTOCOL)
                  if file == GUIDE and anchor]
        self.assertGreaterEqual(len(linked), 10)
        for label, anchor in linked:
            with self.subTest(label):
                entry = guide[guide.index(f'<a id="{anchor}"></a>'):].split("\n")[1]
                # The entry's title, without its markup.
                self.assertIn(label.strip('"').replace("`", ""),
                              entry.replace("`", "").replace("**", ""))

    def test_header_names_exist(self):
        header = read(HEADER)
        defined = set(re.findall(r"^#define (KS_[A-Z0-9_]+)", header, re.M))
        named = set(re.findall(r"\b(?:ks_[a-z0-9_]+|KS_[A-Z0-9_]*[A-Z0-9])\b", header))
        # "KS_KOPT_..." stands for a family of names.
        for name in set(re.findall(r"\bKS_[A-Z0-9_]*[A-Z0-9]\b(?!_\.\.\.)", read(PROTOCOL))):
            with self.subTest(name):
                self.assertIn(name, defined)
        for name in set(re.findall(r"\bks_[a-z0-9_]+\b", read(PROTOCOL))):
            with self.subTest(name):
                self.assertIn(name, named)


if __name__ == "__main__":
    unittest.main(verbosity=2)
