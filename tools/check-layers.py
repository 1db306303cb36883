#!/usr/bin/env python3
"""Fails when a source of the programs includes a header of a layer above its own.

The layers, from the bottom: the output channels, number and input-file
helpers and the port interface; the two port implementations; the SCSI
command layer; the tape operations; options, help and the report header;
the two programs. A file may include its own layer's headers and those below.
Tests, benchmarks and fuzzers may include anything.
"""
import pathlib
import re
import sys

LAYERS = [
    ("base", ["frontend/output", "frontend/dump", "frontend/input_file", "frontend/numbers", "frontend/settings",
              "frontend/file_target",
              "scsi/port", "scsi/codes", "scsi/device_names"]),
    ("ports", ["scsi/linux_sg", "emulator/"]),
    ("scsi", ["scsi/"]),
    ("tape", ["tape/"]),
    ("frontend", ["frontend/"]),
    ("programs", ["driver/", "scan/"]),
]
FOLDERS = ("driver", "frontend", "scsi", "tape", "scan", "emulator")


def layer_of(path):
    """The index of the first layer whose prefixes match path (without extension)."""
    stem = str(path.with_suffix(""))
    for index, (_, prefixes) in enumerate(LAYERS):
        if any(stem.startswith(prefix) for prefix in prefixes):
            return index
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    problems = []
    for folder in FOLDERS:
        for path in sorted((root / folder).glob("*.[ch]*")):
            relative = path.relative_to(root)
            own = layer_of(relative)
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = include.match(line)
                if not match:
                    continue
                target = layer_of(pathlib.Path(match.group(1)))
                if target is not None and own is not None and target > own:
                    problems.append(f"{relative}:{number}: {LAYERS[own][0]} layer includes "
                                    f"{match.group(1)} of the {LAYERS[target][0]} layer above it")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
