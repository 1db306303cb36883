#!/usr/bin/env python3
"""Fails when a source of the programs includes a header that its library may not use.

Each library is one folder (a subfolder such as scsi/port/ is a library of its
own, not part of scsi/). A file may include headers of its own folder and of
the folders of the libraries its library links directly. So nothing points up,
nothing sideways (tape/ not the emulator, scan/ not the driver), and the two
ports, which neither links the other, cannot include each other. A library
that links one it never includes from is reported too: each links only what
it uses.

Usage: check-layers.py SOURCE_ROOT LAYER_GRAPH
LAYER_GRAPH has one line per library, "name folder used-library...", as the
build writes it (CMakeLists.txt, zv_layer). Tests, benchmarks and fuzzers may
include anything.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_graph(path):
    """{folder: (library, [folders of the libraries it links])}"""
    libraries = {}
    for line in pathlib.Path(path).read_text().splitlines():
        fields = line.split()
        if fields:
            libraries[fields[0]] = (fields[1], fields[2:])
    folder_of = {name: folder for name, (folder, _) in libraries.items()}
    return {folder: (name, [folder_of[used] for used in uses if used in folder_of])
            for name, (folder, uses) in libraries.items()}


def folder_of(path, folders):
    """The deepest library folder that holds path (a str relative to the root), or None."""
    parent = str(pathlib.PurePosixPath(path).parent)
    return parent if parent in folders else None


def check(root, graph):
    problems = []
    for folder, (library, uses) in sorted(graph.items()):
        used = set()
        for path in sorted((root / folder).glob("*.[ch]*")):
            relative = path.relative_to(root).as_posix()
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = folder_of(match.group(1), graph)
                if target is None or target == folder:
                    continue
                if target in uses:
                    used.add(target)
                else:
                    problems.append(f"{relative}:{number}: {library} ({folder}/) includes {match.group(1)} "
                                    f"of {graph[target][0]} ({target}/), which it does not link")
        for unused in sorted(set(uses) - used):
            problems.append(f"{library} ({folder}/) links {graph[unused][0]} ({unused}/) "
                            f"but includes nothing of it")
    return problems


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(pathlib.Path(sys.argv[1]), read_graph(sys.argv[2]))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
