#!/bin/sh
# Runs clang-tidy with the project's .clang-tidy over every C++ source of the
# programs and the tests; fails on the first finding. Needs a configured
# build folder for its compile_commands.json (default: build).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
[ -f "$build/compile_commands.json" ] || { echo "check-tidy: no $build/compile_commands.json (configure first)" >&2; exit 2; }
# Fuzzers and benchmarks are built only on request, with their own flags.
git ls-files '*.cpp' | grep -v '^fuzz/\|^bench/' | xargs -P "$(nproc)" -n 4 "$tidy" -p "$build" --quiet
