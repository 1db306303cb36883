#!/usr/bin/env python3
"""The layer check on small trees: each deliberate wrong include fails it.

Usage: check_layers_test.py PATH_TO_check-layers.py
"""
import pathlib
import runpy
import sys
import tempfile
import unittest

GRAPH = """zv_output frontend/output
zv_port scsi/port
zv_linux scsi/linux zv_port
zv_emulator emulator zv_port zv_output
zv_scsi scsi zv_port zv_output
zv_tape tape zv_scsi zv_output
zv_driver driver zv_tape zv_linux zv_emulator
"""

# A tree where every library includes from each library it links.
GOOD = {
    "frontend/output/output.h": "",
    "scsi/port/port.h": "",
    "scsi/linux/linux_sg.h": '#include "scsi/port/port.h"\n',
    "emulator/virtual_bus.h": '#include "scsi/port/port.h"\n#include "frontend/output/output.h"\n',
    "scsi/session.h": '#include "scsi/port/port.h"\n#include "frontend/output/output.h"\n',
    "tape/media.cpp": '#include "tape/media.h"\n#include "scsi/session.h"\n#include "frontend/output/output.h"\n',
    "tape/media.h": "",
    "driver/run.cpp": '#include "tape/media.h"\n#include "scsi/linux/linux_sg.h"\n#include "emulator/virtual_bus.h"\n',
}


def load_checker(path):
    """The checker's functions, without running its main."""
    return runpy.run_path(path)


class LayerCheck(unittest.TestCase):
    def problems(self, changes):
        files = dict(GOOD)
        files.update(changes)
        with tempfile.TemporaryDirectory() as directory:
            root = pathlib.Path(directory)
            for name, text in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            (root / "layers.txt").write_text(GRAPH)
            return CHECKER["check"](root, CHECKER["read_graph"](root / "layers.txt"))

    def test_a_tree_that_keeps_to_its_links_passes(self):
        self.assertEqual(self.problems({}), [])

    def test_each_wrong_include_is_named(self):
        cases = {
            "upwards: the command layer includes the tape layer": (
                "scsi/session.h", '#include "scsi/port/port.h"\n#include "frontend/output/output.h"\n'
                '#include "tape/media.h"\n', "scsi/session.h:3"),
            "sideways: the tape layer includes the emulator": (
                "tape/media.h", '#include "emulator/virtual_bus.h"\n', "tape/media.h:1"),
            "one port includes the other": (
                "scsi/linux/linux_sg.h", '#include "scsi/port/port.h"\n#include "emulator/virtual_bus.h"\n',
                "scsi/linux/linux_sg.h:2"),
            "a folder's main library includes its subfolder's without linking it": (
                "tape/media.h", '#include "scsi/port/port.h"\n', "tape/media.h:1"),
        }
        for name, (path, text, where) in cases.items():
            with self.subTest(name):
                problems = self.problems({path: text})
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith(where), problems)

    def test_a_link_without_an_include_is_named(self):
        problems = self.problems({"driver/run.cpp": '#include "tape/media.h"\n#include "scsi/linux/linux_sg.h"\n'})
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("links zv_emulator (emulator/) but includes nothing of it", problems[0])


if __name__ == "__main__":
    CHECKER = load_checker(sys.argv.pop(1))
    unittest.main()
