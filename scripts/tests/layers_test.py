#!/usr/bin/env python3
"""scripts/layers on small trees made from a table, and on the real tree.

Each case lays out a few files in a temporary tree (path -> text; a CMakeLists.txt with the
folder order ORDER unless the case brings its own), runs the check on it and compares the
exit code and the lines it prints (each expected line must start one printed line; the
number of printed lines must match).
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
LAYERS = os.path.join(TOP, "scripts", "layers")

ORDER = """cmake_minimum_required(VERSION 3.25)
set(PELORIN_FOLDERS
  platform/sys platform/win   # the areas count as one
  foundation/log interface testkit foundation foundation/content
  engine scheduler viewer)
"""

CASES = [
    # name, files, expected exit code, expected line starts
    ("an engine source includes the viewer",
     {"engine/a.cpp": '#include "engine/a.h"\n#include "viewer/b.h"\n', "engine/a.h": "", "viewer/b.h": ""},
     1, ["engine/a.cpp:2: includes viewer/b.h, which is above"]),
    ("the viewer includes the engine and the interface",
     {"viewer/a.cpp": '#include "engine/b.h"\n#include "interface/c.h"\n', "engine/b.h": "", "interface/c.h": ""},
     0, []),
    ("a spaced include directive is still an include",
     {"scheduler/a.h": '#  include  "viewer/b.h"\n', "viewer/b.h": ""},
     1, ["scheduler/a.h:1: includes viewer/b.h, which is above"]),
    ("system, Qt and missing headers are not checked",
     {"engine/a.cpp": '#include <QWidget>\n#include "QtCore/qglobal.h"\n#include "viewer/gone.h"\n'},
     0, []),
    ("an include relative to the includer's folder",
     {"engine/player/a.cpp": '#include "b.h"\n', "engine/player/b.h": ""},
     0, []),
    ("the interface folder includes nothing above it",
     {"interface/a.h": '#include "engine/b.h"\n#include "platform/win/c.h"\n', "engine/b.h": "", "platform/win/c.h": ""},
     1, ["interface/a.h:1: includes engine/b.h, which is above"]),
    ("a sub-folder with a layer of its own: the nearest entry counts",
     {"foundation/a.cpp": '#include "foundation/content/b.h"\n',
      "foundation/content/b.h": '#include "foundation/c.h"\n#include "engine/d.h"\n',
      "foundation/c.h": "", "engine/d.h": '#include "foundation/content/b.h"\n'},
     1, ["foundation/a.cpp:1: includes foundation/content/b.h, which is above",
         "foundation/content/b.h:2: includes engine/d.h, which is above"]),
    ("tests include their folder and below, not a folder above",
     {"engine/tests/a_test.cpp": '#include "engine/b.h"\n#include "foundation/c.h"\n#include "viewer/tests/fixture.h"\n',
      "engine/b.h": "", "foundation/c.h": "", "viewer/tests/fixture.h": ""},
     1, ["engine/tests/a_test.cpp:3: includes viewer/tests/fixture.h, which is above"]),
    ("every test may include the test kit, the platform's too; its sources may not",
     {"platform/win/tests/a_test.cpp": '#include "testkit/testkit.h"\n',
      "engine/tests/b_test.cpp": '#include "testkit/testkit.h"\n',
      "platform/win/c.cpp": '#include "testkit/testkit.h"\n',
      "testkit/testkit.h": '#include "platform/win/d.h"\n', "platform/win/d.h": ""},
     1, ["platform/win/c.cpp:1: includes testkit/testkit.h, which is above"]),
    ("a folder the order does not know",
     {"gadget/a.cpp": '#include "platform/win/b.h"\n', "platform/win/b.h": ""},
     1, ["gadget/: a folder with sources that PELORIN_FOLDERS does not name"]),
    ("the platform's areas include each other",
     {"platform/sys/a.cpp": '#include "platform/win/b.h"\n', "platform/win/b.h": '#include "platform/sys/c.h"\n',
      "platform/sys/c.h": ""},
     0, []),
    ("the order comes from the top CMakeLists.txt",
     {"CMakeLists.txt": "set(PELORIN_FOLDERS viewer engine)\n", "engine/a.cpp": '#include "viewer/b.h"\n',
      "viewer/b.h": '#include "engine/c.h"\n', "engine/c.h": ""},
     1, ["viewer/b.h:1: includes engine/c.h, which is above (engine/ stands above viewer/)"]),
    ("a tree without the order is not passed",
     {"CMakeLists.txt": "project(x)\n", "engine/a.cpp": ""},
     2, []),
    ("the build tree and hidden folders are not read",
     {"build/x/a.cpp": '#include "viewer/b.h"\n', ".cache/a.cpp": '#include "viewer/b.h"\n', "viewer/b.h": ""},
     0, []),
]


def run(root):
    return subprocess.run([sys.executable, LAYERS, root], capture_output=True, text=True)


class LayersTest(unittest.TestCase):
    def test_cases(self):
        for name, files, code, lines in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="layers-") as root:
                for path, text in {"CMakeLists.txt": ORDER, **files}.items():
                    full = os.path.join(root, path)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "w", encoding="utf-8") as f:
                        f.write(text)
                result = run(root)
                printed = result.stdout.splitlines()
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                self.assertEqual(len(printed), len(lines), result.stdout)
                for want, got in zip(lines, printed):
                    self.assertTrue(got.startswith(want), f"{got!r} does not start with {want!r}")
                if code:
                    self.assertTrue(result.stderr.startswith("layers: "), result.stderr)

    def test_the_tree_keeps_its_layers(self):
        result = run(TOP)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
