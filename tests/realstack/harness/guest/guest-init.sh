#!/bin/bash
# PID 1 of the guest, on the overlay root: a fresh tape image each run
# served by tgtd, logged in to over the loopback by the kernel's iSCSI
# initiator, then the command in the shared working directory; power off.
# vm-run.sh leaves its settings in /run/zv/env and the command in
# /run/zv/cmd, and reads the results back from there.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8 TERM=dumb

. /run/zv/env
exec </dev/null >>/run/zv/setup.log 2>&1
say() { local up; read -r up _ </proc/uptime; echo "[$up] $*"; }

finish() {
    sync
    dmesg >/run/zv/dmesg.log
    tail -n 5000 /run/tgtd.log >/run/zv/tgtd.log
    echo "$1" >/run/zv/rc
    echo o >/proc/sysrq-trigger
    sleep 10
    exit "$1"  # PID 1 ending panics the kernel, which ends qemu (-no-reboot)
}
fatal() { say "FATAL: $*"; echo "vm-run (guest): $*" >/run/zv/fatal; finish 125; }

say "guest-init"
# tgtd and iscsid ask for the RDMA modules (for iSER), which take seconds to
# load under TCG and serve nothing here; the modules needed are loaded.
echo /bin/true >/proc/sys/kernel/modprobe
# A line per command: kept off the share, only its end is copied back.
tgtd -f >/run/tgtd.log 2>&1 &
# Each tape image on a tmpfs of its own: tgt reports early warning at the
# nominal size but has no end of medium, so the full tmpfs is that end.
IQN=iqn.2024-01.test.zv:vtl
for ((t = 1; t <= ZV_TAPES; t++)); do
    mkdir -p "/run/tape$t"
    mount -t tmpfs -o size=$((ZV_TAPE_MB + ZV_SLACK_MB))m tmpfs "/run/tape$t"
    tgtimg --op new --device-type tape --barcode "ZV000${t}L5" --size "$ZV_TAPE_MB" --type data \
        --file "/run/tape$t/tape.img" --thin-provisioning >/dev/null || fatal "tgtimg failed"
done
truncate -s "${ZV_DISK_MB}M" /run/disk.img
tgt() { tgtadm --lld iscsi --op new --mode "$@"; }
configure() {
    # tgtd answers on its management socket before its iSCSI driver is
    # ready and may refuse the first requests: start over a few times.
    local i
    for ((i = 0; i < 100; i++)); do [ -S /run/tgtd/socket.0 ] && break; sleep 0.05; done
    for ((i = 0; i < 30; i++)); do
        tgt target --tid 1 -T "$IQN" &&
            tgt logicalunit --tid 1 --lun 1 --bstype ssc --device-type tape -b /run/tape1/tape.img &&
            tgt logicalunit --tid 1 --lun 2 -b /run/disk.img &&
            { [ "$ZV_TAPES" = 1 ] ||
                tgt logicalunit --tid 1 --lun 3 --bstype ssc --device-type tape -b /run/tape2/tape.img; } &&
            tgtadm --lld iscsi --op bind --mode target --tid 1 -I ALL && return 0
        tgtadm --lld iscsi --op delete --force --mode target --tid 1
        sleep 0.2
    done
    return 1
}
configure || fatal "tgtd refused the configuration"
say "target ready"
echo "InitiatorName=iqn.2024-01.test.zv:guest" >/etc/iscsi/initiatorname.iscsi
iscsid || fatal "iscsid failed"
iscsiadm -m discovery -t sendtargets -p 127.0.0.1 >/dev/null || fatal "iSCSI discovery failed"
iscsiadm -m node -T "$IQN" -p 127.0.0.1 --login >/dev/null || fatal "iSCSI login failed"
echo /sbin/modprobe >/proc/sys/kernel/modprobe
say "logged in"

# The LUNs are scanned in the background: wait for their nodes, st's too
# when st is loaded. Globs, not ls: under TCG every program started costs.
shopt -s nullglob
probe() {  # LUN NAME: ZV_NAME_HCTL, _SG, _NST, _SD of the device at LUN
    local d=(/sys/bus/scsi/devices/*:*:*:"$1")
    local sg=("${d[0]}"/scsi_generic/sg*) st=("${d[0]}"/scsi_tape/nst*) sd=("${d[0]}"/block/sd*)
    declare -gx "ZV_$2_HCTL=${d[0]##*/}" "ZV_$2_SG=${sg[0]:+/dev/${sg[0]##*/}}" \
        "ZV_$2_NST=${st[0]:+/dev/${st[0]##*/}}" "ZV_$2_SD=${sd[0]:+/dev/${sd[0]##*/}}"
}
tape_ready() {  # NAME
    local sg_var=ZV_$1_SG nst_var=ZV_$1_NST
    [ -n "${!sg_var}" ] && { [ "$ZV_ST" = 0 ] || [ -n "${!nst_var}" ]; }
}
for ((i = 0; i < 400; i++)); do
    probe 1 TAPE && probe 2 DISK && probe 3 TAPE2
    tape_ready TAPE && [ -n "$ZV_DISK_SG" ] && [ -n "$ZV_DISK_SD" ] &&
        { [ "$ZV_TAPES" = 1 ] || tape_ready TAPE2; } && break
    sleep 0.05
done
tape_ready TAPE || fatal "no tape appeared"
unset ZV_TAPE_SD ZV_TAPE2_SD ZV_DISK_NST
export ZV_TAPE_MB ZV_SLACK_MB
# The command should not meet the drives' power-on unit attentions.
for dev in "$ZV_TAPE_SG" $ZV_TAPE2_SG; do sg_turs -n 3 "$dev" >/dev/null 2>&1; done
say "tape $ZV_TAPE_HCTL $ZV_TAPE_SG $ZV_TAPE_NST; disk $ZV_DISK_HCTL $ZV_DISK_SG $ZV_DISK_SD;" \
    "tape 2 ${ZV_TAPE2_HCTL:--}"

say "command starts"
bash /run/zv/cmd >>/run/zv/stdout 2>>/run/zv/stderr
rc=$?
say "command ended with $rc"
finish "$rc"
