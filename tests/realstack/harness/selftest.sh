#!/bin/bash
# selftest.sh - does vm-run.sh keep its promises on this machine? One full
# boot with two tapes, and a guest stopped by --timeout (about 30 s in all).
set -u
VMRUN=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/vm-run.sh
W=$(mktemp -d) && trap 'rm -rf "$W"' EXIT && cd "$W" || exit 1
failed=0
check() {  # WHAT COMMAND...
    if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failed=1; fi
}

cat >guest.sh <<'END'
printf '<%s>' "$@"; echo
echo "to stderr" >&2
echo "$ZV_TAPE_HCTL $ZV_TAPE2_HCTL $ZV_DISK_HCTL" >layout
for node in "$ZV_TAPE_SG" "$ZV_TAPE_NST" "$ZV_TAPE2_SG" "$ZV_TAPE2_NST" "$ZV_DISK_SG"; do
    [ -c "$node" ] || echo "$node is not a character device" >&2
done
[ -b "$ZV_DISK_SD" ] || echo "$ZV_DISK_SD is not a block device" >&2
[ "$(cat "/sys/class/scsi_generic/${ZV_TAPE_SG#/dev/}/device/type")" = 1 ] || echo "$ZV_TAPE_SG: no tape" >&2
exit 7
END
"$VMRUN" --tapes 2 -- bash guest.sh 'a b' "c'd" '$HOME' >out 2>err
check "the command's exit status"        [ $? = 7 ]
check "arguments passed as given"        grep -qxF "<a b><c'd><\$HOME>" out
check "stderr apart from stdout"         grep -qx "to stderr" err
check "the nodes in the environment"     [ "$(grep -cv "to stderr" err)" = 0 ]
check "files written land in the host"   grep -qx "0:0:0:1 0:0:0:3 0:0:0:2" layout
"$VMRUN" --timeout 5 -- sleep 60 >/dev/null 2>&1
check "--timeout gives 124"              [ $? = 124 ]
[ $failed = 0 ] || { echo "--- stderr of the first run"; cat err; }
exit $failed
