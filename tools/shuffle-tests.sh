#!/bin/sh
# Runs every test program in a random order with a few fixed seeds, so a
# test that only passes after (or before) another one is found.
set -eu
build=${1:-build}
seeds=${2:-"1 2 3"}
status=0
for program in "$build"/tests_*; do
    [ -x "$program" ] && [ -f "$program" ] || continue
    for seed in $seeds; do
        if ! "$program" --gtest_shuffle --gtest_random_seed="$seed" >"$program.shuffle.log" 2>&1; then
            echo "shuffle-tests: $(basename "$program") fails with seed $seed (see $program.shuffle.log)" >&2
            status=1
        fi
    done
done
exit $status
