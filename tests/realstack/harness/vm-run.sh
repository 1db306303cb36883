#!/bin/bash
# vm-run.sh - runs a command in a qemu guest whose real Linux SCSI stack
# (sg, st, sd over iscsi_tcp) sees tape drives emulated by tgt on the guest's
# loopback.
#
# Usage: vm-run.sh [options] -- COMMAND [ARG...]
#   --no-st            do not load st: the tapes stay unclaimed, reached through sg
#   --tapes 1|2        a second tape drive at LUN 3                            [1]
#   --tape-mb N        nominal tape size; early warning from there on         [64]
#   --tape-slack-mb N  room past early warning, then the data is lost [tape-mb/4+1]
#   --disk-mb N        size of the disk at LUN 2                              [16]
#   --mem MB           guest memory (the tapes live in it) [tapes' size + 1024]
#   --timeout S        stop the guest after S seconds (exit status 124)     [1800]
#   --accel kvm|tcg    [kvm when kvm_intel or kvm_amd is loaded, else tcg]
#   --logs DIR         keep setup.log, dmesg.log, tgtd.log and console.log there
#   -v                 the guest's setup log and the timings on stderr
#
# The guest's root is the host's (read-only, with a tmpfs on top; /tmp is the
# guest's own), so host-built programs run unchanged. The current directory
# is shared read-write at the same path; COMMAND runs there as root with
# stdin /dev/null, its stdout and stderr come back apart. In its environment:
#   ZV_TAPE_SG ZV_TAPE_NST (empty with --no-st) ZV_TAPE_HCTL
#   ZV_TAPE2_SG ZV_TAPE2_NST ZV_TAPE2_HCTL (with --tapes 2, else empty)
#   ZV_DISK_SG ZV_DISK_SD ZV_DISK_HCTL ZV_TAPE_MB ZV_SLACK_MB
# Exit status: COMMAND's; 124 on timeout, 125 when the harness failed.
# The guest kernel and initramfs come from setup.sh, in $REALSTACK_CACHE
# (default ~/.cache/realstack).
set -u

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CACHE=${REALSTACK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/realstack}
ST=1 TAPES=1 TAPE_MB=64 SLACK_MB="" DISK_MB=16 MEM="" TIMEOUT=1800 ACCEL="" LOGS="" VERBOSE=0
usage() { sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 125; }
while [ $# -gt 0 ]; do
    case $1 in
        --no-st) ST=0; shift ;;
        --tapes) TAPES=$2; shift 2 ;;
        --tape-mb) TAPE_MB=$2; shift 2 ;;
        --tape-slack-mb) SLACK_MB=$2; shift 2 ;;
        --disk-mb) DISK_MB=$2; shift 2 ;;
        --mem) MEM=$2; shift 2 ;;
        --timeout) TIMEOUT=$2; shift 2 ;;
        --accel) ACCEL=$2; shift 2 ;;
        --logs) LOGS=$2; shift 2 ;;
        -v) VERBOSE=1; shift ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
[ $# -gt 0 ] || usage
for n in "$TAPE_MB" "$DISK_MB" "$TIMEOUT" $SLACK_MB $MEM; do
    case $n in '' | *[!0-9]*) echo "vm-run: not a number: $n" >&2; exit 125 ;; esac
done
case $TAPES in 1 | 2) ;; *) echo "vm-run: --tapes takes 1 or 2" >&2; exit 125 ;; esac
SLACK_MB=${SLACK_MB:-$((TAPE_MB / 4 + 1))}
MEM=${MEM:-$(((TAPE_MB + SLACK_MB) * TAPES + 1024))}

# Named as setup.sh names it: a harness newer than the cache asks for setup.
INITRD=$CACHE/initramfs-$(cat "$HERE/setup.sh" "$HERE/guest/initramfs-init" | sha256sum | cut -c1-12).cpio.gz
KVER=$(cat "$CACHE/kver" 2>/dev/null)
KERNEL=$CACHE/vmlinux
[ -f "$KERNEL" ] || KERNEL=$CACHE/kernel/boot/vmlinuz-$KVER
if ! [ -f "$INITRD" ] || ! [ -f "$KERNEL" ] || ! command -v qemu-system-x86_64 >/dev/null; then
    echo "vm-run: the guest is not set up in $CACHE: run $HERE/setup.sh" >&2
    exit 125
fi
# Some machines offer a /dev/kvm without hardware virtualisation (kvm_pvm):
# a stock kernel crawls there, TCG is much faster.
if [ -z "$ACCEL" ]; then
    ACCEL=tcg
    [ -w /dev/kvm ] && { [ -d /sys/module/kvm_intel ] || [ -d /sys/module/kvm_amd ]; } && ACCEL=kvm
fi
case $ACCEL in
    kvm) CPU=host ;;
    tcg) CPU=max ACCEL=tcg,thread=multi ;;
    *) usage ;;
esac

CWD=$(pwd -P)
[ "$CWD" != / ] || { echo "vm-run: will not share / read-write" >&2; exit 125; }
# The control folder is shared with the guest: settings in, results out.
CTL=$(mktemp -d "${TMPDIR:-/tmp}/vm-run.XXXXXX") || exit 125
QEMU="" TAILS=""
cleanup() {
    [ -n "$QEMU" ] && kill "$QEMU" 2>/dev/null && wait "$QEMU"
    for p in $TAILS; do kill "$p" 2>/dev/null; done
    rm -rf "$CTL"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cat >"$CTL/env" <<END
ZV_HARNESS=$(printf %q "$HERE")
ZV_CACHE=$(printf %q "$CACHE")
ZV_CWD=$(printf %q "$CWD")
ZV_ST=$ST ZV_TAPES=$TAPES ZV_TAPE_MB=$TAPE_MB ZV_SLACK_MB=$SLACK_MB ZV_DISK_MB=$DISK_MB
END
{
    printf 'cd %q || exit 125\nexec' "$CWD"
    printf ' %q' "$@"
    echo
} >"$CTL/cmd"
touch "$CTL/stdout" "$CTL/stderr"

qe() { printf %s "${1//,/,,}"; }  # a comma in a qemu option value is doubled
T0=$(date +%s.%N)
timeout -k 5 "$TIMEOUT" qemu-system-x86_64 -accel "$ACCEL" -cpu "$CPU" -M q35 -m "$MEM" -smp 2 \
    -nodefaults -no-user-config -display none -no-reboot \
    -kernel "$KERNEL" -initrd "$INITRD" -append "console=ttyS0 quiet panic=-1 mitigations=off" \
    -serial "file:$(qe "$CTL/console.log")" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$(qe "$CTL"),mount_tag=zvctl,security_model=none" \
    -virtfs "local,path=$(qe "$CWD"),mount_tag=zvwork,security_model=none,multidevs=remap" \
    </dev/null >"$CTL/qemu.log" 2>&1 &
QEMU=$!
# The guest writes the command's output into the shared folder; following
# the files passes it on while it runs, and a reader that goes away early
# cannot stall the guest.
tail -s 0.2 --pid=$QEMU -c +1 -f "$CTL/stdout" & TAILS=$!
tail -s 0.2 --pid=$QEMU -c +1 -f "$CTL/stderr" >&2 & TAILS="$TAILS $!"
wait $QEMU
QRC=$?
QEMU=""
T1=$(date +%s.%N)
for p in $TAILS; do wait "$p"; done
TAILS=""

[ -n "$LOGS" ] && mkdir -p "$LOGS" && cp "$CTL"/*.log "$LOGS"/ 2>/dev/null
if [ $VERBOSE = 1 ]; then
    cat "$CTL/setup.log" >&2
    echo "vm-run: qemu ($ACCEL) ran $(awk "BEGIN { printf \"%.1f\", $T1 - $T0 }") s" >&2
fi
if [ -f "$CTL/rc" ] && ! [ -f "$CTL/fatal" ]; then
    exit "$(cat "$CTL/rc")"
fi
if [ -f "$CTL/fatal" ]; then
    cat "$CTL/fatal" >&2
    RC=125
elif [ $QRC = 124 ] || [ $QRC = 137 ]; then
    echo "vm-run: timed out after $TIMEOUT s" >&2
    RC=124
else
    echo "vm-run: the guest ended without a result (qemu exit status $QRC)" >&2
    RC=125
fi
for log in qemu console setup; do
    echo "--- $log.log" >&2
    tail -n 20 "$CTL/$log.log" >&2 2>/dev/null
done
exit $RC
