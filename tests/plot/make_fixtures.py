#!/usr/bin/python3
"""Makes the summaries in data/ with the built zvtape on the virtual bus.

Usage: make_fixtures.py BUILD_DIR

Not run by the tests: their fixtures are the files it wrote once (the rates
differ from run to run). The virtual drive keeps no tape metres, so for the
summaries with the drive's account the metres of each interval are filled in
here, and each phase's metres per GB and repositioning intervals worked out
from them the way zvtape does (above the median by more than half).
"""
import json
import pathlib
import statistics
import subprocess
import sys
import tempfile

DATA = pathlib.Path(__file__).resolve().parent / "data"

# name: (zvtape options after /vbus FILE, metres per interval by
# (iteration, phase) or None to keep the drive's nulls)
FIXTURES = {
    "two-iterations": (
        ["/loop", "2", "/megs", "32", "/sdint", "8", "/health"],
        {
            (1, "write"): [2, 2, 5, 2],
            (1, "read_compare"): [2, 2, 2, 2],
            (2, "write"): [2, 2, 2, 6],
            (2, "read_compare"): [2, 3, 2, 2],
        },
    ),
    "second-drive": (
        ["/hanum", "1", "/tid", "3", "/megs", "32", "/sdint", "8", "/health"],
        {(1, "write"): [3, 3, 3, 3], (1, "read_compare"): [3, 3, 7, 3]},
    ),
    "failed-write": (["/megs", "8", "/sdint", "2", "/health"], None),
    "end-of-medium": (["/megs", "32", "/sdint", "8"], None),
}


def fill_in_metres(summary, metres):
    for iteration in summary["iterations"]:
        for phase in ("write", "read_compare"):
            values = metres.get((iteration["iteration"], phase))
            if values is None or phase not in iteration:
                continue
            intervals = iteration[phase]["intervals"]
            per_gb = []
            for interval, value in zip(intervals, values, strict=True):
                interval["drive_account"]["metres_of_tape"] = value
                per_gb.append(value / (interval["mb_moved"] / 1024))
            median = statistics.median(per_gb)
            moved_gb = sum(i["mb_moved"] for i in intervals) / 1024
            iteration[phase]["drive_account"] = {
                "metres_per_gb": sum(values) / moved_gb,
                "repositioning_intervals": [
                    i["interval"] for i, value in zip(intervals, per_gb) if value > 1.5 * median
                ],
            }


def main():
    zvtape = pathlib.Path(sys.argv[1]).resolve() / "zvtape"
    for name, (options, metres) in FIXTURES.items():
        with tempfile.TemporaryDirectory() as scratch:
            summary_path = pathlib.Path(scratch) / "run.json"
            subprocess.run(
                [zvtape, "/vbus", DATA / f"{name}.vbus", *options, "/json", summary_path],
                cwd=scratch,
                stdout=subprocess.DEVNULL,
                check=False,
            )
            summary = json.loads(summary_path.read_text())
        if metres is not None:
            fill_in_metres(summary, metres)
        summary["settings"]["virtual_bus_file"] = f"{name}.vbus"
        (DATA / f"{name}.json").write_text(json.dumps(summary, indent=1) + "\n")


if __name__ == "__main__":
    main()
