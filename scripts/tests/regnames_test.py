#!/usr/bin/env python3
"""scripts/regnames on small trees made from a table, and on the real tree.

Each case lays out a few files in a temporary tree (path -> text) beside a declarations
header with two settings and two values, runs the check over the folders "a" and "b" and
compares the exit code and the lines it prints.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
REGNAMES = os.path.join(TOP, "scripts", "regnames")

DECLARATIONS = """
inline constexpr RegSetting kLogging{Hive::Machine, kSettingKey, "Logging", ValueType::Dword};
inline constexpr RegSetting kGuideLines{Hive::User, kEpgFontKey, "Lines", ValueType::Dword, 6};
inline constexpr RegValue kStorageEnable{"", ValueType::Dword, 0, "", true, 2, "Enable"};
inline constexpr RegValue kTunerHardwareName{"HardwareName", ValueType::Text};
"""

CASES = [
    # name, files, expected exit code, expected lines
    ("a reader that spells a setting's and a value's name",
     {"a/r.cpp": 'int x;\nRead(key, "Logging");\nReadText(t, "HardwareName", &s);\n'},
     1, ['a/r.cpp:2: spells the value name "Logging"', 'a/r.cpp:3: spells the value name "HardwareName"']),
    ("names through the declarations, in comments and in other words pass",
     {"a/r.cpp": '// the "Logging" value\nRead(kLogging.key, kLogging.name);  // not "Lines"\n'
                 'Log("Logging is on");\nRead(key, "lines");\n'},
     0, []),
    ("a marked literal and a test are not checked",
     {"a/ini.cpp": 'ini.Get("Lines");  // not a registry value: a key of the INI file\n',
      "b/tests/r_test.cpp": 'Set(key, "Logging", 1);\n'},
     0, []),
    ("a folder outside the list is not checked; one inside is, at any depth",
     {"c/r.cpp": 'Read(key, "Logging");\n', "b/deep/r.h": 'auto n = "Lines";\n'},
     1, ['b/deep/r.h:1: spells the value name "Lines"']),
    ("a // inside a string does not start a comment",
     {"a/r.cpp": 'Open("http://x"); Read(key, "Logging");\n'},
     1, ['a/r.cpp:1: spells the value name "Logging"']),
    ("an undeclared name given to a registry call, on one line or across lines",
     {"a/r.cpp": 'RegQueryValueExA(key, "Volume", nullptr, &type, data, &size);\n'
                 'key.QueryDWORD(\n    "PCMVolume",\n    &v);\n'
                 'ReadRegDWORD(HKEY_CURRENT_USER, kSettingKey, "use OSD", v);\n'},
     1, ['a/r.cpp:1: passes the undeclared value name "Volume" to RegQueryValueExA',
         'a/r.cpp:3: passes the undeclared value name "PCMVolume" to QueryDWORD',
         'a/r.cpp:5: passes the undeclared value name "use OSD" to ReadRegDWORD']),
    ("only the name's argument of a call counts, and only a lone literal",
     {"a/r.cpp": 'key.QueryStringOr(kName.name, "Display01");\n'
                 'RegSetValueExA(key, name, 0, REG_SZ, Bytes("text"), 5);\n'
                 'key.QueryDWORD(ValueName(i, "Enable").c_str(), &v);\n'
                 'ReadDword(root, "\\\\Setting", kName.name, 0);\n'
                 'RegQueryValueExA(key, "", nullptr, &type, data, &size);\n'
                 'Other(key, "Volume");\n'},
     0, []),
    ("a declared name given to a call is the first offence only; a mark or a comment passes",
     {"a/r.cpp": 'key.QueryDWORD("Logging", &v);\n'
                 'key.QueryDWORD("Title", &v);  // not a registry value: a test of the mark\n'
                 '// key.QueryDWORD("Title", &v);\n'
                 'key.QueryDWORD(/* "Other" */ kName.name, &v);\n'},
     1, ['a/r.cpp:1: spells the value name "Logging"']),
]


def run(root, folders):
    return subprocess.run([sys.executable, REGNAMES, "--folders", folders, root], capture_output=True, text=True)


class RegNamesTest(unittest.TestCase):
    def test_cases(self):
        for name, files, code, lines in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                files = dict(files)
                files["platform/win/product_registry.h"] = DECLARATIONS
                for path, text in files.items():
                    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                    with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                        f.write(text)
                r = run(root, "a,b")
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                self.assertEqual(r.stdout.splitlines(), lines)

    def test_no_declarations(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "platform", "win"))
            open(os.path.join(root, "platform", "win", "product_registry.h"), "w").close()
            self.assertEqual(run(root, "a").returncode, 2)

    def test_every_setting_is_in_the_table(self):
        # A value declared but left out of RegistrySettings() is missing from FindSetting.
        with open(os.path.join(TOP, "platform", "win", "product_registry.h"), encoding="utf-8") as f:
            declared = re.findall(r"\bRegSetting\s+(k\w+)\s*\{", f.read())
        with open(os.path.join(TOP, "platform", "win", "product_registry.cpp"), encoding="utf-8") as f:
            source = f.read()
        table = source[source.index("table = {"):source.index("};", source.index("table = {"))]
        listed = re.findall(r"\bk\w+", table)
        self.assertGreater(len(declared), 40)
        self.assertEqual(sorted(set(declared) - set(listed)), [])
        self.assertEqual(len(listed), len(set(listed)), "a value listed twice")

    def test_this_tree(self):
        r = subprocess.run([sys.executable, REGNAMES, TOP], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
