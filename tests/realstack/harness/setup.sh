#!/bin/bash
# setup.sh - everything vm-run.sh needs, built once per machine; safe to rerun.
#
# Host packages through apt-get (as root, or through sudo), Debian's kernel
# package extracted into the cache (not installed: the host keeps its own
# kernel), an uncompressed vmlinux beside it and a busybox initramfs.
# The cache is $REALSTACK_CACHE, else ~/.cache/realstack; a cache that another
# copy of this harness filled is used as it is.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CACHE=${REALSTACK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/realstack}
log() { echo "setup: $*" >&2; }
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

# The guest's root is the host's: what the guest runs (tgtd, iscsid, sg_turs,
# modprobe) is installed here.
missing=""
for p in qemu-system-x86 tgt open-iscsi sg3-utils busybox-static kmod cpio xz-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    log "installing$missing"
    $SUDO apt-get update -qq
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
    # The guest starts its own target and initiator; the host needs neither.
    if [ -d /run/systemd/system ]; then
        $SUDO systemctl disable --now tgt.service iscsid.service iscsid.socket open-iscsi.service >/dev/null 2>&1 || true
    fi
fi

mkdir -p "$CACHE"
KDIR=$CACHE/kernel
if ! [ -f "$KDIR/.done" ]; then
    # The meta package names the current kernel package of the release.
    resolve() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'; }
    kpkg=$(resolve)
    [ -n "$kpkg" ] || { $SUDO apt-get update -qq; kpkg=$(resolve); }
    [ -n "$kpkg" ] || { log "apt does not know linux-image-amd64"; exit 1; }
    log "downloading $kpkg"
    rm -rf "$KDIR" "$CACHE/deb"
    mkdir -p "$CACHE/deb"
    (cd "$CACHE/deb" && apt-get download -qq "$kpkg")
    dpkg-deb -x "$CACHE/deb/${kpkg}"_*.deb "$KDIR"
    rm -rf "$CACHE/deb"
    kver=$(ls "$KDIR/lib/modules")
    depmod -b "$KDIR" "$kver"
    echo "$kver" >"$CACHE/kver"
    rm -f "$CACHE/vmlinux"
    touch "$KDIR/.done"
fi
kver=$(cat "$CACHE/kver")

# qemu boots an ELF vmlinux at its PVH entry; under TCG that saves the guest
# seconds of decompressing itself. vm-run.sh falls back to vmlinuz without it.
if ! [ -f "$CACHE/vmlinux" ]; then
    vmlinuz=$KDIR/boot/vmlinuz-$kver
    off=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -1 | cut -d: -f1)
    # xz stops with an error at the data after the kernel: the ELF magic tells.
    [ -n "$off" ] && { tail -c +$((off + 1)) "$vmlinuz" | xz -dc >"$CACHE/vmlinux.tmp" 2>/dev/null || true; }
    if [ "$(head -c 4 "$CACHE/vmlinux.tmp" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
        mv "$CACHE/vmlinux.tmp" "$CACHE/vmlinux"
    else
        rm -f "$CACHE/vmlinux.tmp"
        log "no vmlinux in $vmlinuz; the guest boots the compressed kernel"
    fi
fi

# The initramfs is named after what it is built from, so that harnesses of
# different versions can share one cache without rebuilding it in turn.
INITRD=$CACHE/initramfs-$(cat "$HERE/setup.sh" "$HERE/guest/initramfs-init" | sha256sum | cut -c1-12).cpio.gz
if ! [ -f "$INITRD" ]; then
    log "building $INITRD"
    T=$(mktemp -d)
    trap 'rm -rf "$T"' EXIT
    mkdir -p "$T"/{bin,proc,sys,dev,lower,rw,newroot,mods}
    cp /bin/busybox "$T/bin/"
    cp "$HERE/guest/initramfs-init" "$T/init"
    # Modules in load order, their dependencies first. The SCSI ones are
    # loaded from RAM too: faster than modprobe over 9p.
    list() {
        for m in "$@"; do modprobe -d "$KDIR" -S "$kver" --show-depends "$m"; done |
            awk '$1 == "insmod" && !seen[$2]++ {print $2}'
    }
    list virtio_pci 9pnet_virtio 9p overlay >"$T/early"
    list sg sd_mod iscsi_tcp crc32c_generic st | grep -vxFf "$T/early" >"$T/late"
    for group in early late; do
        while read -r ko; do
            cp "$ko" "$T/mods/"
            basename "$ko" >>"$T/mods/$group"
        done <"$T/$group"
        rm "$T/$group"
    done
    (cd "$T" && find . | cpio -o -H newc --quiet | gzip -1) >"$INITRD.tmp"
    mv "$INITRD.tmp" "$INITRD"
fi
log "ready: kernel $kver, $INITRD"
