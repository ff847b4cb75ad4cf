"""Every C and C++ source of the project is clang-format clean."""

import subprocess
import unittest

from ksboot import SOURCE, need


class Format(unittest.TestCase):
    def test_sources_are_formatted(self):
        need("/usr/bin/clang-format", "clang-format")
        files = subprocess.run(["git", "-C", SOURCE, "ls-files", "*.c", "*.cc", "*.h"],
                               capture_output=True, text=True, check=True).stdout.split()
        self.assertTrue(files)
        p = subprocess.run(["clang-format", "--dry-run", "-Werror"] + files, cwd=SOURCE,
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, "run clang-format -i on these:\n" + p.stderr[:4000])


if __name__ == "__main__":
    unittest.main()
