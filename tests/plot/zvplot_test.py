#!/usr/bin/python3
"""zvplot on the summaries in data/: the series and marks it draws, read from
the matplotlib objects and from the SVG it writes, the size of its pictures,
its one-line errors, and the installed script and manual page.

The environment may name ZV_BINARY_DIR and ZV_CMAKE_COMMAND (ctest does);
without them the install test is skipped.
"""
import copy
import gzip
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
DATA = pathlib.Path(__file__).resolve().parent / "data"
SCRIPT = SOURCE / "plot" / "zvplot.py"
sys.path.insert(0, str(SCRIPT.parent))
# No __pycache__ beside the script in the source tree.
sys.dont_write_bytecode = True

import jsonschema  # noqa: E402
import zvplot  # noqa: E402

SCHEMA = json.loads((SOURCE / "docs" / "summary.schema.json").read_text())
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)


def load(name):
    return json.loads((DATA / f"{name}.json").read_text())


def rate(summary, iteration, phase):
    """The rates of a phase in MB/s, as the summary has them in KB/s."""
    (entry,) = [i for i in summary["iterations"] if i["iteration"] == iteration]
    return [i["rate_kb_per_sec"] / 1000 for i in entry[phase]["intervals"]]


def by_gid(figure):
    """Every artist of the figure that has a gid, by gid."""
    artists = {}
    for axes in figure.axes:
        for artist in axes.get_children():
            if artist.get_gid():
                artists[artist.get_gid()] = artist
    return artists


def axes_by_gid(figure):
    return {axes.get_gid(): axes for axes in figure.axes}


def x_span(artist):
    """The x extent of a vertical line or of a span."""
    if hasattr(artist, "get_xdata"):
        xs = artist.get_xdata()
    else:
        xs = [x for x, _ in artist.get_xy()]
    return min(xs), max(xs)


def title(figure):
    (text,) = [t for t in figure.texts if t.get_gid() == "zv-title"]
    return text.get_text()


def legend_texts(axes):
    return [text.get_text() for text in axes.get_legend().get_texts()]


class Fixtures(unittest.TestCase):
    def test_every_fixture_is_a_valid_summary(self):
        for path in sorted(DATA.glob("*.json")):
            with self.subTest(path.name):
                errors = [e.message for e in VALIDATOR.iter_errors(json.loads(path.read_text()))]
                self.assertEqual(errors, [])


class Drawing(unittest.TestCase):
    """The figure that build_figure() makes of the fixtures."""

    def figure(self, *summaries, title=None):
        """Draws summaries given by fixture name or as a dict (written to a
        scratch file first, after checking it against the schema)."""
        paths = []
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        for number, summary in enumerate(summaries):
            if isinstance(summary, str):
                paths.append(str(DATA / f"{summary}.json"))
                continue
            self.assertEqual([e.message for e in VALIDATOR.iter_errors(summary)], [])
            path = pathlib.Path(scratch.name) / f"summary{number}.json"
            path.write_text(json.dumps(summary))
            paths.append(str(path))
        self.runs = zvplot.read_summaries(paths)
        return zvplot.build_figure(self.runs, title)

    def test_one_run_every_phase_and_iteration_over_the_data_moved(self):
        figure = self.figure("two-iterations")
        summary = load("two-iterations")
        artists = by_gid(figure)
        axes = axes_by_gid(figure)
        self.assertEqual(set(axes), {"zv-rate-axes", "zv-metres-axes", "zv-ratio-axes"})
        # 8 MB intervals, each phase after the one before it.
        cases = [
            (1, "write", "i1-write", [0, 8, 16, 24, 32]),
            (1, "read_compare", "i1-read-compare", [32, 40, 48, 56, 64]),
            (2, "write", "i2-write", [64, 72, 80, 88, 96]),
            (2, "read_compare", "i2-read-compare", [96, 104, 112, 120, 128]),
        ]
        labels = []
        for iteration, phase, key, xs in cases:
            with self.subTest(key):
                line = artists[f"zv-rate-r1-{key}"]
                self.assertIs(line.axes, axes["zv-rate-axes"])
                self.assertEqual(list(line.get_xdata()), xs)
                rates = rate(summary, iteration, phase)
                self.assertEqual(list(line.get_ydata()), rates + rates[-1:])
                self.assertEqual(line.get_drawstyle(), "steps-post")
                labels.append(line.get_label())
        self.assertEqual(
            labels,
            ["iteration 1 write", "iteration 1 read/compare", "iteration 2 write", "iteration 2 read/compare"],
        )
        # Told apart: write and read/compare by colour, iterations by style.
        lines = [artists[f"zv-rate-r1-{key}"] for _, _, key, _ in cases]
        self.assertNotEqual(lines[0].get_color(), lines[1].get_color())
        self.assertEqual(lines[0].get_color(), lines[2].get_color())
        self.assertNotEqual(lines[0].get_linestyle(), lines[2].get_linestyle())
        self.assertEqual(legend_texts(axes["zv-rate-axes"])[:4], labels)

    def test_the_drives_account_metres_per_gb_ratio_and_repositioning(self):
        figure = self.figure("two-iterations")
        artists = by_gid(figure)
        axes = axes_by_gid(figure)
        # Metres of tape per GB of the interval's 8 MB; the ratio as given.
        metres = {
            "i1-write": [256, 256, 640, 256],
            "i1-read-compare": [256, 256, 256, 256],
            "i2-write": [256, 256, 256, 768],
            "i2-read-compare": [256, 384, 256, 256],
        }
        for key, values in metres.items():
            with self.subTest(key):
                line = artists[f"zv-metres-r1-{key}"]
                self.assertIs(line.axes, axes["zv-metres-axes"])
                self.assertEqual(list(line.get_ydata()), values + values[-1:])
                ratio = artists[f"zv-ratio-r1-{key}"]
                self.assertIs(ratio.axes, axes["zv-ratio-axes"])
                self.assertEqual(list(ratio.get_ydata()), [2.0] * 5)
        # The phases' repositioning intervals: 3 of the first write, 4 of the
        # second, shaded over the data they moved.
        spans = {gid: x_span(a) for gid, a in artists.items() if gid.startswith("zv-repositioning-")}
        expected = {"zv-repositioning-r1-i1-write-3": (16, 24), "zv-repositioning-r1-i2-write-4": (88, 96)}
        self.assertEqual(spans, expected)
        self.assertIn("repositioning interval", legend_texts(axes["zv-rate-axes"]))

    def test_tapealert_flags_before_at_the_start_and_after_at_the_end(self):
        figure = self.figure("two-iterations")
        artists = by_gid(figure)
        self.assertEqual(x_span(artists["zv-tapealert-r1-before"]), (0, 0))
        self.assertEqual(artists["zv-tapealert-r1-before-text"].get_text(), "TapeAlert before: 8 Not data grade")
        self.assertEqual(x_span(artists["zv-tapealert-r1-after"]), (128, 128))
        self.assertEqual(artists["zv-tapealert-r1-after-text"].get_text(), "TapeAlert after: 20 Clean now")
        # Coloured by the worst severity: 8 is a warning, 20 critical.
        self.assertEqual(artists["zv-tapealert-r1-before"].get_color(), zvplot.SEVERITY_COLOURS["warning"])
        self.assertEqual(artists["zv-tapealert-r1-after"].get_color(), zvplot.SEVERITY_COLOURS["critical"])
        self.assertFalse([gid for gid in artists if gid.startswith(("zv-end-of-medium", "zv-blank-check"))])

    def test_several_runs_side_by_side_by_serial_number_and_start_time(self):
        figure = self.figure("two-iterations", "second-drive", "failed-write")
        artists = by_gid(figure)
        rate_axes = axes_by_gid(figure)["zv-rate-axes"]
        # Each run from the start of its own data.
        self.assertEqual(list(artists["zv-rate-r1-i2-read-compare"].get_xdata()), [96, 104, 112, 120, 128])
        self.assertEqual(list(artists["zv-rate-r2-i1-write"].get_xdata()), [0, 8, 16, 24, 32])
        self.assertEqual(list(artists["zv-rate-r2-i1-read-compare"].get_xdata()), [32, 40, 48, 56, 64])
        self.assertEqual(list(artists["zv-rate-r3-i1-write"].get_xdata()), [0, 2])
        self.assertEqual(
            list(artists["zv-rate-r2-i1-write"].get_ydata())[:-1], rate(load("second-drive"), 1, "write")
        )
        colours = {artists[f"zv-rate-r{n}-i1-write"].get_color() for n in (1, 2, 3)}
        self.assertEqual(len(colours), 3)
        # The same drive started in the same second twice: the file tells.
        self.assertEqual(
            legend_texts(rate_axes)[:3],
            [
                "#1 HU1234ABCD 2026-12-13 23:13:00 (two-iterations.json)",
                "#2 HU5678EFGH 2026-12-13 23:13:00",
                "#3 HU1234ABCD 2026-12-13 23:13:00 (failed-write.json)",
            ],
        )
        self.assertTrue(artists["zv-rate-r2-i1-write"].get_label().startswith("#2 HU5678EFGH"))
        self.assertIn("iteration 2", legend_texts(rate_axes))
        # Marks name their run; the second drive's repositioning is its own.
        self.assertEqual(
            artists["zv-failed-r3-text"].get_text(), "#3 failed: WRITE(6), Medium Error, Write error"
        )
        self.assertEqual(x_span(artists["zv-repositioning-r2-i1-read-compare-3"]), (48, 56))
        self.assertEqual(title(figure), "3 zvtape runs")

    def test_a_failed_run_marks_the_interval_it_failed_in(self):
        figure = self.figure("failed-write")
        artists = by_gid(figure)
        axes = axes_by_gid(figure)
        # The 40th WRITE(6) failed, in interval 2 (not listed): the plan's
        # 2 MB after the 2 MB of interval 1.
        self.assertEqual(x_span(artists["zv-failed-r1"]), (2, 4))
        self.assertEqual(artists["zv-failed-r1-text"].get_text(), "failed: WRITE(6), Medium Error, Write error")
        self.assertEqual(x_span(artists["zv-tapealert-r1-after"]), (2, 2))
        self.assertEqual(artists["zv-tapealert-r1-after-text"].get_text(), "TapeAlert after: 3 Hard error")
        self.assertIn("failed command", legend_texts(axes["zv-rate-axes"]))
        # The drive's account has the ratio but no metres: the ratio alone.
        self.assertEqual(set(axes), {"zv-rate-axes", "zv-ratio-axes"})
        self.assertEqual(list(artists["zv-ratio-r1-i1-write"].get_ydata()), [1.500000357627954] * 2)
        self.assertFalse([gid for gid in artists if gid.startswith("zv-metres-")])
        self.assertEqual(
            title(figure), "zvtape run: ZENTROVA VIRTUAL TAPE 1.00, serial HU1234ABCD, 2026-12-13 23:13:00"
        )

    def test_where_other_ends_are_marked(self):
        summary = load("two-iterations")
        # The first read's interval 2 starts at 40 MB; a command moves 64 KiB.
        miscompare = {
            "result": "miscompare",
            "exit_status": 1,
            "report_complete": True,
            "where": {"iteration": 1, "phase": "read_compare", "interval": 2},
            "command": 13,
            "offset": 100,
        }
        at = 40 + (12 * 65536 + 100) / 2**20
        cases = [
            ("miscompare", miscompare, (at, at), "miscompare: read command 13, byte 100"),
            # While writing the filemarks of iteration 2: where its write began.
            (
                "interrupted",
                {"iteration": 2, "phase": "write", "interval": None},
                (96, 96),
                "interrupted",
            ),
            # Between the phases: as far as the iteration got.
            ("interrupted", {"iteration": 1, "phase": None, "interval": None}, (64, 64), "interrupted"),
            # A failure without a command outside every iteration: the end.
            ("failed", {"iteration": None, "phase": None, "interval": None}, (128, 128), "failed"),
            # A listed interval is known as a whole.
            ("failed", {"iteration": 2, "phase": "write", "interval": 3}, (80, 88), "failed"),
        ]
        for result, where, span, text in cases:
            with self.subTest(f"{result} {where}"):
                changed = copy.deepcopy(summary)
                if result == "miscompare":
                    changed["outcome"] = where
                else:
                    changed["outcome"] = {
                        "result": result,
                        "exit_status": 1,
                        "report_complete": True,
                        "where": where,
                    }
                    if result == "failed":
                        changed["outcome"]["command"] = None
                artists = by_gid(self.figure(changed))
                self.assertEqual(x_span(artists[f"zv-{result}-r1"]), span)
                self.assertEqual(artists[f"zv-{result}-r1-text"].get_text(), text)

    def test_a_run_that_failed_before_any_interval(self):
        summary = load("failed-write")
        summary["iterations"] = []
        summary["outcome"]["where"] = {"iteration": None, "phase": None, "interval": None}
        summary["outcome"]["command"] = None
        figure = self.figure(summary)
        artists = by_gid(figure)
        self.assertEqual(x_span(artists["zv-failed-r1"]), (0, 0))
        self.assertFalse([gid for gid in artists if gid.startswith("zv-rate-r")])
        texts = [t.get_text() for t in axes_by_gid(figure)["zv-rate-axes"].texts]
        self.assertIn("no interval completed", texts)

    def test_a_run_without_the_drives_account_end_of_medium_and_blank_check(self):
        figure = self.figure("end-of-medium", title="Short cartridge")
        artists = by_gid(figure)
        self.assertEqual(set(axes_by_gid(figure)), {"zv-rate-axes"})
        self.assertEqual(list(artists["zv-rate-r1-i1-write"].get_xdata()), [0, 8, 16, 19.625])
        self.assertEqual(list(artists["zv-rate-r1-i1-read-compare"].get_xdata()), [19.625, 27.625, 35.625, 39.3125])
        self.assertEqual(x_span(artists["zv-end-of-medium-r1-i1-write"]), (19.625, 19.625))
        self.assertEqual(artists["zv-end-of-medium-r1-i1-write-text"].get_text(), "end of medium")
        self.assertEqual(x_span(artists["zv-blank-check-r1-i1-read-compare"]), (39.3125, 39.3125))
        self.assertEqual(title(figure), "Short cartridge")
        self.assertFalse([gid for gid in artists if gid.startswith(("zv-tapealert", "zv-failed", "zv-repositioning"))])
        legend = legend_texts(axes_by_gid(figure)["zv-rate-axes"])
        self.assertEqual(legend, ["iteration 1 write", "iteration 1 read/compare", "end of medium", "blank check"])

    def test_a_long_run_is_drawn_in_gb(self):
        summary = load("end-of-medium")
        for phase in ("write", "read_compare"):
            for interval in summary["iterations"][0][phase]["intervals"]:
                interval["mb_planned"] = interval["mb_moved"] = interval["mb_moved"] * 1024
        figure = self.figure(summary)
        line = by_gid(figure)["zv-rate-r1-i1-write"]
        self.assertEqual(list(line.get_xdata()), [0, 8, 16, 19.625])
        self.assertIn("GB of 2^30 bytes", axes_by_gid(figure)["zv-rate-axes"].get_xlabel())


def run_zvplot(*arguments, cwd=None):
    return subprocess.run(
        ["/usr/bin/python3", str(SCRIPT), *map(str, arguments)],
        capture_output=True,
        text=True,
        cwd=cwd,
        check=False,
    )


def png_size(path):
    """Width and height from the PNG's IHDR chunk."""
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", path
    return struct.unpack(">II", data[16:24])


class CommandLine(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = pathlib.Path(scratch.name)

    def test_png_of_the_size_asked_for(self):
        for arguments, size in (([], (1200, 800)), (["--size", "640x480"], (640, 480))):
            with self.subTest(arguments):
                out = self.scratch / "run.png"
                result = run_zvplot("-o", out, *arguments, DATA / "two-iterations.json", DATA / "second-drive.json")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
                self.assertEqual(png_size(out), size)
        self.assertEqual([p.name for p in self.scratch.iterdir()], ["run.png"])

    def test_png_named_after_the_first_summary_by_default(self):
        shutil.copy(DATA / "failed-write.json", self.scratch / "run.json")
        result = run_zvplot("run.json", cwd=self.scratch)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(png_size(self.scratch / "run.png"), (1200, 800))

    def test_svg_holds_the_series_and_is_the_same_every_time(self):
        out = self.scratch / "run.svg"
        result = run_zvplot("-o", out, "--title", "Two iterations", DATA / "two-iterations.json")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        svg = out.read_text()
        # 12 by 8 inches, in points.
        self.assertRegex(svg, r'<svg [^>]*width="864pt" height="576pt"')
        ids = set(re.findall(r'id="(zv-[^"]+)"', svg))
        for phase in ("i1-write", "i1-read-compare", "i2-write", "i2-read-compare"):
            for kind in ("rate", "metres", "ratio"):
                self.assertIn(f"zv-{kind}-r1-{phase}", ids)
        for mark in ("zv-tapealert-r1-before", "zv-tapealert-r1-after", "zv-repositioning-r1-i1-write-3"):
            self.assertIn(mark, ids)
        self.assertIn("Two iterations", svg)
        first = out.read_bytes()
        self.assertEqual(run_zvplot("-o", out, "--title", "Two iterations", DATA / "two-iterations.json").returncode, 0)
        self.assertEqual(out.read_bytes(), first)

    def test_bad_input_one_line_on_stderr_and_exit_1(self):
        good = load("two-iterations")

        def broken(change):
            summary = copy.deepcopy(good)
            change(summary)
            return json.dumps(summary)

        def set_in(path, value):
            def change(summary):
                node = summary
                for key in path[:-1]:
                    node = node[key]
                node[path[-1]] = value

            return change

        interval = ["iterations", 0, "write", "intervals", 1]
        cases = [
            ("missing file", None, ["missing.json"], "missing.json: cannot read it: No such file or directory"),
            ("a directory", None, ["."], ".: cannot read it: Is a directory"),
            ("not JSON", "{", ["bad.json"], "bad.json: not JSON: Expecting property name"),
            ("not UTF-8", b"\xff\xfe", ["bad.json"], "bad.json: not JSON"),
            ("NaN", '{"program": "zvtape", "x": NaN}', ["bad.json"], "bad.json: not JSON: NaN is no JSON number"),
            ("a list", "[]", ["bad.json"], 'bad.json: not a zvtape run summary (no "program": "zvtape")'),
            ("other program", '{"program": "zvscan"}', ["bad.json"], "not a zvtape run summary"),
            (
                "no iterations",
                broken(lambda s: s.pop("iterations")),
                ["bad.json"],
                "bad.json: iterations: missing",
            ),
            (
                "text for a number",
                broken(set_in(interval + ["mb_moved"], "8")),
                ["bad.json"],
                "bad.json: iterations[0].write.intervals[1].mb_moved: expected a number of at least 0, found a string",
            ),
            (
                "a negative rate",
                broken(set_in(interval + ["rate_kb_per_sec"], -5)),
                ["bad.json"],
                "intervals[1].rate_kb_per_sec: expected a number of at least 0, found -5",
            ),
            (
                "null where a value must be",
                broken(set_in(interval + ["end_of_medium"], None)),
                ["bad.json"],
                "intervals[1].end_of_medium: expected a value, found null",
            ),
            (
                "an unknown phase",
                broken(
                    set_in(
                        ["outcome"],
                        {
                            "result": "interrupted",
                            "where": {"iteration": 1, "phase": "verify", "interval": None},
                        },
                    )
                ),
                ["bad.json"],
                'outcome.where.phase: expected "write" or "read_compare", found "verify"',
            ),
            (
                "a TapeAlert severity",
                broken(set_in(["health", "after", "tapealert", 0, "severity"], "fatal")),
                ["bad.json"],
                'health.after.tapealert[0].severity: expected information, warning or critical, found "fatal"',
            ),
            ("no summary", None, [], "the following arguments are required: SUMMARY.json"),
            ("a picture type", None, ["-o", "run.jpg", DATA / "failed-write.json"], "run.jpg: the picture's name"),
            (
                "no such directory",
                None,
                ["-o", "none/run.png", DATA / "failed-write.json"],
                "none/run.png: cannot write it: No such file or directory",
            ),
            ("a size", None, ["--size", "12x8", DATA / "failed-write.json"], "is not WIDTHxHEIGHT in pixels"),
            ("an option", None, ["--colour", DATA / "failed-write.json"], "unrecognized arguments: --colour"),
        ]
        for name, contents, arguments, message in cases:
            with self.subTest(name):
                if contents is not None:
                    bad = self.scratch / "bad.json"
                    if isinstance(contents, bytes):
                        bad.write_bytes(contents)
                    else:
                        bad.write_text(contents)
                result = run_zvplot(*arguments, cwd=self.scratch)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertTrue(result.stderr.startswith("zvplot: "), result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn(".png", [p.suffix for p in self.scratch.iterdir()])


class Installed(unittest.TestCase):
    def test_manual_page_names_every_option(self):
        page = (SOURCE / "docs" / "man" / "zvplot.1").read_text()
        for section in (".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH EXIT STATUS"):
            self.assertIn(section, page)
        help_text = run_zvplot("--help").stdout
        options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", help_text))
        self.assertEqual(options, {"-h", "--help", "-o", "--output", "--title", "--size"})
        for option in options:
            self.assertIn(option.replace("-", "\\-"), page)

    @unittest.skipUnless(os.environ.get("ZV_BINARY_DIR"), "ZV_BINARY_DIR names no build tree")
    def test_install_puts_the_script_and_its_manual_page_in_place(self):
        with tempfile.TemporaryDirectory() as prefix:
            prefix = pathlib.Path(prefix)
            cmake = os.environ.get("ZV_CMAKE_COMMAND", "cmake")
            install = subprocess.run(
                [cmake, "--install", os.environ["ZV_BINARY_DIR"], "--prefix", str(prefix)],
                capture_output=True,
                text=True,
                check=False,
            )
            self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
            program = prefix / "bin" / "zvplot"
            self.assertTrue(os.access(program, os.X_OK))
            page = gzip.decompress((prefix / "share/man/man1/zvplot.1.gz").read_bytes())
            self.assertEqual(page, (SOURCE / "docs" / "man" / "zvplot.1").read_bytes())
            out = prefix / "run.png"
            result = subprocess.run(
                [str(program), "-o", str(out), str(DATA / "end-of-medium.json")],
                capture_output=True,
                text=True,
                check=False,
            )
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            self.assertEqual(png_size(out), (1200, 800))


if __name__ == "__main__":
    unittest.main()
