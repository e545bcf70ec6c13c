#!/usr/bin/env python3
"""scripts/check-docs on small trees: a sound one passes, and each way a
folder table drifts from its tree is caught and named.

    check_docs_test.py PATH_TO_CHECK_DOCS
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = None

# The sound tree: a folder named file by file, one by a pattern, one whose
# subfolder is named through a path, and tests/ left to its naming rule.
SOUND_FILES = {
    "app/frmMain.cpp": "", "app/frmMain.h": "", "app/main.cpp": "",
    "hid/HidDevice.cpp": "", "hid/HidDeviceTransfer.cpp": "",
    "qualify/Engine.cpp": "", "qualify/pdf/Pdf.cpp": "", "qualify/pdf/Pdf.h": "",
    "tests/app/main_test.cpp": "",
}
SOUND_TABLE = [
    "| `app/` | the program: `main.cpp`, the main window (`frmMain`) |",
    "| `hid/` | the HID layer: `HidDevice*` |",
    "| `qualify/` | the engine (`Engine.cpp`) and its report (`pdf/Pdf`) |",
]


def doc(rows):
    return "\n".join(["# Architecture", "", "## Folders", "",
                      "| Folder | What it holds |", "|---|---|", *rows, "",
                      "## Next", "", "| `ghost/` | not in the table |", ""])


# name, files added to the sound tree, rows replacing the sound table (None:
# kept), the text of faults that must be said (none: the tree passes). Each
# case but the last drifts in one way only, so its faults are all that is said.
CASES = [
    ("sound", {}, None, []),
    ("new file not named", {"app/frmAbout.cpp": ""}, None,
     ["app/frmAbout.cpp: not named in the row of app/"]),
    ("new folder without a row", {"records/Store.cpp": ""}, None,
     ["records/Store.cpp: its folder records/ has no row"]),
    ("row names a file that went away", {},
     SOUND_TABLE[:2] + ["| `qualify/` | `Engine.cpp`, `Diagnosis`, `pdf/Pdf` |"],
     ["`Diagnosis` names nothing in qualify/"]),
    ("row of a folder that went away", {},
     SOUND_TABLE + ["| `controls/` | `oxLed` |"],
     ["folder controls/ does not exist", "`oxLed` names nothing in controls/"]),
    ("subfolder file not reached by its parent's row", {"qualify/pdf/Fonts.cpp": ""},
     None, ["qualify/pdf/Fonts.cpp: not named in the row of qualify/"]),
    ("tests and benchmarks need no row", {"bench/hid/scan_bench.cpp": "",
                                          "tests/support/pump.h": ""}, None, []),
    ("files other than sources need no name", {"app/kestrine256.qrc": "",
                                               "app/icons/led.png": ""}, None, []),
    # Without a table every source folder lacks its row as well.
    ("no table", {}, [], ["no folder table under '## Folders'",
                          "app/main.cpp: its folder app/ has no row"]),
]


def run_checker(files, rows):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        os.makedirs(os.path.join(root, "docs"))
        with open(os.path.join(root, "docs", "architecture.md"), "w", encoding="utf-8") as f:
            f.write(doc(rows))
        done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckDocsTest(unittest.TestCase):
    def test_cases(self):
        for name, added, rows, faults in CASES:
            with self.subTest(name):
                status, out = run_checker({**SOUND_FILES, **added},
                                          SOUND_TABLE if rows is None else rows)
                fault_lines = [l for l in out.splitlines() if "fault(s)" not in l]
                if not faults:
                    self.assertEqual(status, 0, out)
                    continue
                self.assertEqual(status, 1, out)
                for fault in faults:
                    self.assertTrue(any(fault in line for line in fault_lines),
                                    f"{fault!r} not in:\n{out}")
                if name != "no table":
                    # Each fault is said once, and nothing else is blamed.
                    self.assertEqual(len(fault_lines), len(faults), out)


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
