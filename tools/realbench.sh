#!/bin/bash
# tools/realbench.sh - zvtape on a real Linux SCSI stack against dd and against
# a bare SG_IO loop (bench/sgloop.cpp), all three on the same tape node.
#
# Boots the realstack guest once (an emulated tape drive behind the guest's
# kernel: iscsi_tcp, st, sg) and, in that one boot, for every transfer length
# and block mode, makes repetitions of three runs side by side, in alternating
# order (zvtape, dd, loop; then loop, dd, zvtape): each program writes the
# same amount from the beginning of the tape and reads it back. zvtape reads
# and compares; dd and the loop only read. Prints per cell the median of the
# repetitions' ratios zvtape/dd and zvtape/loop with its 95 % interval and the
# ratio of the best runs; the raw times stay in BUILD/realbench-results.txt.
#
# Usually run through tools/bench.sh --realstack, which builds first.
#
#   --quick           smoke check: 1 repetition, 256 KiB, 8 MB per run
#   --repetitions N   repetitions per cell (default 13)
#   --megs N          MB per run and direction (default 32)
#   --sizes LIST      transfer lengths in bytes, comma-separated
#                     (default 65536,262144,1048576)
#   --sg              the drive's sg node without st (dd cannot reach it:
#                     only zvtape and the loop)
#   --zvtape PATH     the zvtape to measure (default: the one of the build)
#   --verbose         every run's rates on standard error
#   ZV_BENCH_BUILD_DIR  the build (default build-bench); REALSTACK the harness
#                     (default tests/realstack/harness when it has vm-run.sh,
#                     else ../shared/realstack beside the project)
# Exit status: 0 when every goal is met, 3 when one is missed, 1 on a failure.
set -u

# shellcheck disable=SC2317  # the run functions are called by name
if [ "${1:-}" = --guest ]; then
    # Inside the guest, in the shared work folder. Prints one line per timed
    # run: "R repetition length mode program direction seconds MB".
    ZVTAPE=$2 LOOP=$3 REPS=$4 MEGS=$5 SIZES=$6 VERBOSE=$7
    NODE=${ZV_TAPE_NST:-$ZV_TAPE_SG}
    say() { [ "$VERBOSE" = 1 ] && echo "$*" >&2; }
    fail() {
        echo "realbench(guest): $*" >&2
        exit 1
    }
    echo "I guest_kernel $(uname -r)"
    echo "I guest_cpus $(nproc)"
    echo "I guest_cpu $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
    echo "I node $NODE"

    # zvtape: both phases in one run; its report's rate lines (KB of 1000
    # bytes a second, from its millisecond phase timer) give the times.
    zvtape_run() {  # repetition length mode block_size
        "$ZVTAPE" /dev "$NODE" /megs "$MEGS" /maxtl "$2" /lbsize "$4" /ofile zvtape.out >zvtape.console 2>&1 ||
            fail "zvtape /maxtl $2 /lbsize $4 failed: $(tr -d '\r' <zvtape.console | tail -5)"
        tr -d '\r' <zvtape.out | awk -v rep="$1" -v len="$2" -v mode="$3" -v megs="$MEGS" '
            / write transfer rate / { w = $(NF - 1) }
            / read\/compare transfer rate / { r = $(NF - 1) }
            END {
                if (w <= 0 || r <= 0) exit 1
                printf "R %s %s %s zvtape write %.6f %s\n", rep, len, mode, megs * 1048576 / (w * 1000), megs
                printf "R %s %s %s zvtape read %.6f %s\n", rep, len, mode, megs * 1048576 / (r * 1000), megs
            }' || fail "no rates in zvtape's report: $(tr -d '\r' <zvtape.out | tail -5)"
    }
    # dd through st, from the beginning of the tape: its own time, which runs
    # from just before the first block to after the close (where st writes
    # a filemark after writing).
    dd_run() {
        local count=$((MEGS * 1048576 / $2)) direction
        for direction in write read; do
            mt -f "$NODE" rewind || fail "mt rewind failed"
            mt -f "$NODE" setblk "$4" || fail "mt setblk $4 failed"
            if [ "$direction" = write ]; then
                LC_ALL=C dd if=/dev/zero of="$NODE" bs="$2" count="$count" 2>dd.err
            else
                LC_ALL=C dd if="$NODE" of=/dev/null bs="$2" count="$count" 2>dd.err
            fi || fail "dd $direction bs=$2 failed: $(tail -3 dd.err)"
            awk -v rep="$1" -v len="$2" -v mode="$3" -v megs="$MEGS" -v d="$direction" '
                / copied, / { for (i = 1; i < NF; i++) if ($(i + 1) == "s," || $(i + 1) == "s") s = $i }
                END { if (s <= 0) exit 1; printf "R %s %s %s dd %s %.6f %s\n", rep, len, mode, d, s, megs }' dd.err ||
                fail "no time in dd's output: $(tail -3 dd.err)"
        done
    }
    loop_run() {
        local direction out
        for direction in write read; do
            out=$("$LOOP" "$NODE" "$direction" "$2" "$MEGS" "$4" 2>loop.err) ||
                fail "the loop's $direction of $2 failed: $(tail -3 loop.err)"
            echo "R $1 $2 $3 loop $direction $out" |
                awk '{ printf "R %s %s %s loop %s %.6f %s\n", $2, $3, $4, $6, $7 / 1e9, $8 }'
        done
    }

    programs="zvtape dd loop"
    [ -z "${ZV_TAPE_NST:-}" ] && programs="zvtape loop"
    first_size=${SIZES%%,*}
    # Warm-up, not counted: the programs' pages come in over 9p and the
    # fresh tape's image grows on the first pass.
    for p in $programs; do "${p}_run" 0 "$first_size" variable 0 >/dev/null; done
    for rep in $(seq 1 "$REPS"); do
        order=$programs
        [ $((rep % 2)) = 0 ] && order=$(echo "$programs" | tr ' ' '\n' | tac | tr '\n' ' ')
        for length in ${SIZES//,/ }; do
            for mode in variable fixed; do
                block=0
                [ $mode = fixed ] && block=1024
                say "realbench: repetition $rep of $REPS, $length bytes, $mode ($order)"
                for p in $order; do "${p}_run" "$rep" "$length" $mode $block; done
            done
        done
    done
    echo "I guest_load $(cut -d' ' -f1-3 /proc/loadavg)"
    exit 0
fi

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${ZV_BENCH_BUILD_DIR:-$ROOT/build-bench}
REPS=13 MEGS=32 SIZES=65536,262144,1048576 SG=0 VERBOSE=0
ZVTAPE=$BUILD/zvtape
usage() {
    sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 1
}
while [ $# -gt 0 ]; do
    case "$1" in
    --quick) REPS=1 MEGS=8 SIZES=262144 ;;
    --repetitions) REPS=${2:-}; shift ;;
    --megs) MEGS=${2:-}; shift ;;
    --sizes) SIZES=${2:-}; shift ;;
    --sg) SG=1 ;;
    --zvtape) ZVTAPE=${2:-}; shift ;;
    --verbose) VERBOSE=1 ;;
    *) usage ;;
    esac
    shift
done
for n in "$REPS" "$MEGS" ${SIZES//,/ }; do
    case "$n" in '' | *[!0-9]* | 0) echo "realbench: not a positive number: '$n'" >&2; exit 1 ;; esac
done
for size in ${SIZES//,/ }; do
    if [ $((size % 1024)) != 0 ] || [ $((MEGS * 1048576 % size)) != 0 ]; then
        echo "realbench: $size bytes: not whole 1 KiB blocks, or not a divisor of $MEGS MB" >&2
        exit 1
    fi
done
ZVTAPE=$(cd "$(dirname "$ZVTAPE")" 2>/dev/null && pwd)/$(basename "$ZVTAPE")
LOOP=$BUILD/bench/zvbench_sgloop
for program in "$ZVTAPE" "$LOOP"; do
    [ -x "$program" ] || { echo "realbench: $program is not built (run tools/bench.sh --realstack)" >&2; exit 1; }
done
# The guest mounts a /tmp of its own: what it runs must live elsewhere.
case "$ZVTAPE $LOOP $ROOT" in
*/tmp/*) echo "realbench: the guest cannot run programs under /tmp" >&2; exit 1 ;;
esac
if [ -n "${REALSTACK:-}" ]; then
    HARNESS=$REALSTACK
elif [ -x "$ROOT/tests/realstack/harness/vm-run.sh" ]; then
    HARNESS=$ROOT/tests/realstack/harness
else
    HARNESS=$(cd "$ROOT/.." && pwd)/shared/realstack
fi
[ -x "$HARNESS/vm-run.sh" ] || { echo "realbench: no harness at $HARNESS (set REALSTACK)" >&2; exit 1; }

WORK=$(mktemp -d "$BUILD/realbench.XXXXXX") || exit 1
trap 'rm -rf "$WORK"' EXIT
options=(--tape-mb $((MEGS + 8)) --timeout 5400)
[ $SG = 1 ] && options+=(--no-st)
host_load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s)
echo "realbench: one boot, $REPS repetition(s) of $SIZES bytes, $MEGS MB per run (harness $HARNESS)" >&2
(cd "$WORK" && "$HARNESS/vm-run.sh" "${options[@]}" -- "$ROOT/tools/realbench.sh" --guest "$ZVTAPE" "$LOOP" \
    "$REPS" "$MEGS" "$SIZES" "$VERBOSE") >"$WORK/results" 2>"$WORK/log"
rc=$?
if [ $rc != 0 ]; then
    tail -20 "$WORK/log" >&2
    echo "realbench: the guest run ended with status $rc" >&2
    exit 1
fi
[ $VERBOSE = 1 ] && cat "$WORK/log" >&2
cp "$WORK/results" "$BUILD/realbench-results.txt"
minutes=$(awk -v s="$start" -v e="$(date +%s)" 'BEGIN { printf "%.1f", (e - s) / 60 }')

# The table. The 95 % interval of a median is that of bench/zvbench.cpp:
# the k-th lowest and k-th highest ratio, k the largest for which
# P(Binomial(n, 1/2) < k) stays within 2.5 % (the whole range below 6).
awk -v host_cpus="$(nproc)" -v host_kernel="$(uname -r)" -v host_cpu="$(grep -m1 '^model name' /proc/cpuinfo |
    cut -d: -f2- | sed 's/^ *//')" -v load_before="$host_load_before" -v load_after="$(cut -d' ' -f1-3 /proc/loadavg)" \
    -v reps="$REPS" -v megs="$MEGS" -v minutes="$minutes" -v sizes="$SIZES" '
function sort_values(a, n,    i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
}
function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
function interval_k(n,    below, term, k, i) {
    below = 0; term = 0.5 ^ n; k = 0
    for (i = 0; i < int(n / 2); i++) {
        below += term
        if (below > 0.025) break
        k = i + 1
        term = term * (n - i) / (i + 1)
    }
    return k == 0 ? 1 : k
}
# "median (low-high) best" of the ratios of program a to program b in one
# cell; best: the best run of a against the best of b (a busy machine only
# ever slows a run down, so the best runs are the least disturbed ones).
function ratio_text(cell, a, b, goal,    r, n, rep, k, m, best_a, best_b) {
    n = 0
    best_a = best_b = 0
    for (rep = 1; rep <= reps; rep++)
        if ((cell SUBSEP a SUBSEP rep) in rate && (cell SUBSEP b SUBSEP rep) in rate) {
            r[++n] = rate[cell, a, rep] / rate[cell, b, rep]
            if (rate[cell, a, rep] > best_a) best_a = rate[cell, a, rep]
            if (rate[cell, b, rep] > best_b) best_b = rate[cell, b, rep]
        }
    if (n == 0) return "-"
    sort_values(r, n)
    k = interval_k(n)
    m = median(r, n)
    if (m < goal) missed++
    return sprintf("%.3f (%.3f-%.3f) %.3f %s", m, r[k], r[n + 1 - k], best_a / best_b, m >= goal ? "met" : "MISSED")
}
function median_rate(cell, p,    v, n, rep) {
    n = 0
    for (rep = 1; rep <= reps; rep++) if ((cell SUBSEP p SUBSEP rep) in rate) v[++n] = rate[cell, p, rep]
    if (n == 0) return "-"
    sort_values(v, n)
    return sprintf("%.1f", median(v, n))
}
function size_name(b) { return b % 1048576 == 0 ? (b / 1048576) " MiB" : (b / 1024) " KiB" }
$1 == "I" { info[$2] = substr($0, length($1) + length($2) + 3) }
$1 == "R" && $2 > 0 { rate[$3 " " $4 " " $6, $5, $2] = $8 / $7 }
END {
    printf "zvtape on a real SCSI stack: %d repetition(s), %d MB per run and direction, node %s\n", reps, megs, info["node"]
    printf "ratios of MB/s: median of the repetitions (its 95 %% interval), then best run against best run\n"
    printf "goals (on the median): zvtape/dd >= 0.97, zvtape/loop >= 0.98\n"
    printf "host: %d cores, %s, kernel %s, load %s before, %s after, %s minutes\n", host_cpus, host_cpu, host_kernel,
        load_before, load_after, minutes
    printf "guest: %s cpus, %s, kernel %s, load %s at the end\n\n", info["guest_cpus"], info["guest_cpu"],
        info["guest_kernel"], info["guest_load"]
    printf "%-24s %7s %7s %7s  %-34s %-34s\n", "cell", "zvtape", "dd", "loop", "zvtape/dd", "zvtape/loop"
    n_sizes = split(sizes, size_list, ",")
    for (s = 1; s <= n_sizes; s++)
        for (m = 1; m <= 2; m++)
            for (d = 1; d <= 2; d++) {
                mode = m == 1 ? "variable" : "fixed"
                direction = d == 1 ? "write" : "read"
                cell = size_list[s] " " mode " " direction
                printf "%-24s %7s %7s %7s  %-34s %-34s\n", \
                    (d == 1 ? "write " : "read  ") size_name(size_list[s]) " " mode, median_rate(cell, "zvtape"),
                    median_rate(cell, "dd"), median_rate(cell, "loop"), ratio_text(cell, "zvtape", "dd", 0.97),
                    ratio_text(cell, "zvtape", "loop", 0.98)
            }
    printf "\nMB/s: medians (MB of 1,048,576 bytes); zvtape reads and compares, dd and the loop only read\n"
    exit missed ? 3 : 0
}' "$WORK/results"
