#!/bin/sh
# Fails when a C++ file of the project is not formatted as .clang-format says.
# Run with --fix to format them in place.
set -eu
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
if [ "${1:-}" = --fix ]; then
    git ls-files '*.cpp' '*.h' | xargs "$format" -i
else
    git ls-files '*.cpp' '*.h' | xargs "$format" --dry-run --Werror
fi
