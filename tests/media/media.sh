#!/usr/bin/env bash
# The media table: converts a CR LF, a lone-CR and a 10 MiB script on one medium and checks each.
#
# Usage: media.sh CONVERT PASSTHROUGH|none MEDIUM
#
# MEDIUM is one row of the table below. Every row mounts its own medium in a temporary
# folder, places the three scripts there, runs cgi-lf-convert on each, and checks the exit
# status, the message, the bytes, the mode and that no working file is left; where the medium
# outlives its mount, it is unmounted and mounted again and the bytes and modes are checked
# once more, so that a text that only reached a cache does not pass. A medium that cannot be
# set up here fails the row: nothing is skipped.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: media.sh CONVERT PASSTHROUGH|none MEDIUM" >&2
    exit 2
fi
# Absolute: the conversions run inside the mount.
cgi_lf_convert=$(realpath -m -- "$1")
passthrough=$2
[ "$passthrough" = none ] || passthrough=$(realpath -m -- "$passthrough")
medium=$3

# What each medium is, and what a conversion there must come to:
#   outcome  converts: exit 0, no message, the LF text in place;
#            refused:  exit 1, a message naming the script, the script's bytes unchanged;
#            reported: exit 1, a message naming the script, the LF text in place (the
#                      conversion happened; only making it durable failed).
#   modes    kept:       the medium stores permission bits: the script is made 0754 and
#                        must stay 0754;
#            as-mounted: the medium has no permission bits (the mount decides what every
#                        file shows): the mode must be what it showed before.
#   fstype   what findmnt must report for the mount, so that a wrong mount cannot pass.
#   remount  yes when the medium keeps its files across a new mount.
case $medium in
tmpfs) outcome=converts modes=kept fstype=tmpfs remount=no ;;
ext4) outcome=converts modes=kept fstype=ext4 remount=yes ;;
xfs) outcome=converts modes=kept fstype=xfs remount=yes ;;
btrfs) outcome=converts modes=kept fstype=btrfs remount=yes ;;
ntfs) outcome=converts modes=as-mounted fstype=fuseblk remount=yes ;;
ntfs-permissions) outcome=converts modes=kept fstype=fuseblk remount=yes ;;
exfat) outcome=converts modes=as-mounted fstype=fuseblk remount=yes ;;
fat) outcome=converts modes=as-mounted fstype=fuse.fusefat remount=yes ;;
read-only) outcome=refused modes=kept fstype=ext4 remount=yes ;;
full) outcome=refused modes=kept fstype=ext4 remount=yes ;;
fsync-einval | fsync-enotsup) outcome=converts modes=kept fstype=fuse.media-passthrough remount=yes ;;
fsync-eio) outcome=reported modes=kept fstype=fuse.media-passthrough remount=yes ;;
*)
    echo "media.sh: no medium named '$medium'" >&2
    exit 2
    ;;
esac

label=$medium
# shellcheck source=../support/mounts.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../support/mounts.sh"

[ "$(id -u)" -eq 0 ] || die "needs root: it mounts file systems and attaches loop devices"
[ -x "$cgi_lf_convert" ] || die "no cgi-lf-convert at '$cgi_lf_convert'"
need findmnt mount
need mountpoint util-linux
need losetup mount
need timeout coreutils

work=$(mktemp -d "${TMPDIR:-/tmp}/cgi-lf-media.XXXXXX")
mnt=$work/mnt
mkdir "$mnt" "$work/orig" "$work/want" "$work/err"
daemon_pid=
loop_dev=

unmount_medium() {
    if mountpoint -q "$mnt"; then
        umount "$mnt" 2>/dev/null || umount -l "$mnt"
    fi
    if [ -n "$daemon_pid" ]; then
        # A FUSE daemon writes back what it still holds after the unmount: the image is not
        # mounted again, nor its loop device detached, before it has exited.
        local i
        for ((i = 0; i < 100; i++)); do
            kill -0 "$daemon_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$daemon_pid" 2>/dev/null || true
        wait "$daemon_pid" 2>/dev/null || true
        daemon_pid=
    fi
    if [ -n "$loop_dev" ]; then
        losetup -d "$loop_dev" 2>/dev/null || true
        loop_dev=
    fi
}

cleanup() {
    unmount_medium || true
    rm -rf "$work"
}
trap cleanup EXIT
# A signal ends the script through its EXIT trap, so that no mount or loop device is left.
trap 'exit 1' INT TERM HUP

attach_loop() { # IMAGE
    loop_dev=$(losetup -f --show "$1") || die "cannot attach a loop device to $1"
}

start_daemon() { # LOG COMMAND...: a FUSE file system kept in the foreground, its pid known
    local log=$1 program=$2
    shift
    "$@" >"$log" 2>&1 &
    daemon_pid=$!
    wait_mounted "$daemon_pid" "$program" "$log"
}

image=$work/medium.img

make_medium() {
    case $medium in
    ext4 | read-only) need mkfs.ext4 e2fsprogs ;;
    xfs) need mkfs.xfs xfsprogs ;;
    btrfs) need mkfs.btrfs btrfs-progs ;;
    ntfs | ntfs-permissions) need mkfs.ntfs ntfs-3g && need ntfs-3g ntfs-3g ;;
    exfat) need mkfs.exfat exfatprogs && need mount.exfat-fuse exfat-fuse ;;
    fat) need mkfs.vfat dosfstools && need fusefat fusefat ;;
    fsync-*)
        if [ "$passthrough" = none ] || [ ! -x "$passthrough" ]; then
            die "media-passthrough was not built (libfuse3-dev was missing when CMake ran): run bash scripts/setup and configure again"
        fi
        ;;
    esac
    case $medium in
    fat | exfat | ntfs* | fsync-*) [ -c /dev/fuse ] || die "no /dev/fuse: FUSE is not available" ;;
    esac
    case $medium in
    ext4 | read-only) truncate -s 64M "$image" && mkfs.ext4 -q -F "$image" ;;
    full) need mkfs.ext4 e2fsprogs && truncate -s 32M "$image" && mkfs.ext4 -q -F "$image" ;;
    # mkfs.xfs refuses anything under 300 MB; the image is sparse, so it costs little.
    xfs) truncate -s 320M "$image" && mkfs.xfs -q -f "$image" ;;
    btrfs) truncate -s 256M "$image" && mkfs.btrfs -q -f "$image" >/dev/null ;;
    ntfs | ntfs-permissions) truncate -s 64M "$image" && mkfs.ntfs -q -F -Q "$image" >/dev/null 2>&1 ;;
    exfat) truncate -s 64M "$image" && mkfs.exfat "$image" >/dev/null ;;
    fat) truncate -s 64M "$image" && mkfs.vfat "$image" >/dev/null ;;
    fsync-*) mkdir "$work/backing" ;;
    esac || die "cannot make the $medium medium"
}

mount_medium() { # rw|ro
    local rw=$1
    case $medium in
    tmpfs) mount -t tmpfs -o size=64m,mode=0755 cgi-lf-media "$mnt" ;;
    ext4 | xfs | btrfs | read-only | full) mount -o "loop,$rw" "$image" "$mnt" ;;
    ntfs)
        attach_loop "$image"
        start_daemon "$work/daemon.log" ntfs-3g -o "no_detach,$rw" "$loop_dev" "$mnt"
        ;;
    ntfs-permissions)
        attach_loop "$image"
        start_daemon "$work/daemon.log" ntfs-3g -o "no_detach,permissions,$rw" "$loop_dev" "$mnt"
        ;;
    exfat)
        attach_loop "$image"
        # -d keeps it in the foreground (and logs every request, to the log file).
        start_daemon "$work/daemon.log" mount.exfat-fuse -d -o "$rw" "$loop_dev" "$mnt"
        ;;
    fat)
        # fusefat mounts read-only unless told rw+ (its experimental write support).
        local mode=rw+
        [ "$rw" = ro ] && mode=ro
        start_daemon "$work/daemon.log" fusefat -f -s -o "$mode" "$image" "$mnt"
        ;;
    fsync-*)
        local err=${medium#fsync-}
        start_daemon "$work/daemon.log" "$passthrough" "${err^^}" "$work/backing" "$mnt" -f -s \
            -o "default_permissions,fsname=cgi-lf-media,subtype=media-passthrough,$rw"
        ;;
    esac || die "cannot mount the $medium medium"
    local type
    type=$(findmnt -n -o FSTYPE --target "$mnt")
    [ "$type" = "$fstype" ] || die "the medium mounted as '$type', not '$fstype'"
}

# The three scripts and their converted texts. Every line ends with CR LF or a lone CR
# (never a bare LF), so the LF text is each CR LF and each remaining CR made an LF.
make_scripts() {
    printf '#!/usr/bin/perl\r\nprint "Content-type: text/plain\\r\\n\\r\\n";\r\n\r\nprint "crlf";\r\n' \
        >"$work/orig/crlf.cgi"
    printf '#!/bin/sh\recho "Content-type: text/plain"\recho\r\recho "lone CR"\r' \
        >"$work/orig/cr.cgi"

    # 10 MiB: a line longer than any buffer, then lines of every length up to 200 bytes with
    # both kinds of end, and a Ctrl-Z after the last line, which the conversion drops.
    local block=$work/block big=$work/orig/big.cgi i
    for ((i = 0; i < 400; i++)); do
        printf 'print "line %d %*s";' "$i" $((i % 181)) ''
        if ((i % 3 == 0)); then printf '\r'; else printf '\r\n'; fi
    done >"$block"
    { head -c 300000 /dev/zero | tr '\0' 'x' && printf '\r\n'; } >"$big"
    while [ "$(stat -c %s "$block")" -lt $((10 * 1024 * 1024)) ]; do
        cat "$block" "$block" >"$block.2" && mv "$block.2" "$block"
    done
    cat "$block" >>"$big"
    printf '\032' >>"$big"

    # perl-base is part of every Debian system.
    local name
    for name in crlf.cgi cr.cgi; do
        perl -0777 -pe 's/\r\n?/\n/g' "$work/orig/$name" >"$work/want/$name"
    done
    head -c -1 "$big" | perl -0777 -pe 's/\r\n?/\n/g' >"$work/want/big.cgi"
}

names=(crlf.cgi cr.cgi big.cgi)
declare -A problems mode_before

problem() { # NAME TEXT
    problems[$1]+="${problems[$1]:+; }$2"
}

check_files() { # WHEN: the bytes, the mode, no working file
    local when=$1 name expected
    for name in "${names[@]}"; do
        if [ "$outcome" = refused ]; then expected=$work/orig/$name; else expected=$work/want/$name; fi
        if [ ! -f "$mnt/$name" ]; then
            problem "$name" "$when: the script is gone"
        elif cmp -s "$expected" "$mnt/$name"; then
            :
        elif [ "$outcome" != refused ] && cmp -s "$work/orig/$name" "$mnt/$name"; then
            problem "$name" "$when: the script still holds its old text"
        else
            problem "$name" "$when: wrong bytes ($(stat -c %s "$mnt/$name") bytes, $(stat -c %s "$expected") expected)"
        fi
        local mode
        mode=$(stat -c %a "$mnt/$name" 2>/dev/null || echo none)
        [ "$mode" = "${mode_before[$name]}" ] \
            || problem "$name" "$when: mode $mode, was ${mode_before[$name]}"
    done
    if working_file_left "$mnt"; then
        for name in "${names[@]}"; do problem "$name" "$when: $working_file is left"; done
    fi
}

make_medium
make_scripts
mount_medium rw
for name in "${names[@]}"; do
    cp "$work/orig/$name" "$mnt/$name"
    if [ "$modes" = kept ]; then
        chmod 0754 "$mnt/$name"
        mode=$(stat -c %a "$mnt/$name")
        [ "$mode" = 754 ] || die "the medium does not keep mode 754 (it shows $mode)"
    fi
    mode_before[$name]=$(stat -c %a "$mnt/$name")
done
case $medium in
read-only)
    mount -o remount,ro "$mnt" || die "cannot make the mount read-only"
    ;;
full)
    # The first pass fills whole megabytes, the second the blocks that are left; the sync
    # gives back what ext4 had set aside for the open files, which the third pass takes.
    dd if=/dev/zero of="$mnt/filler" bs=1M status=none 2>/dev/null || true
    dd if=/dev/zero of="$mnt/filler2" bs=1k status=none 2>/dev/null || true
    sync -f "$mnt/filler"
    dd if=/dev/zero of="$mnt/filler3" bs=1k status=none 2>/dev/null || true
    sync -f "$mnt/filler"
    ;;
esac

for name in "${names[@]}"; do
    rc=0
    (cd "$mnt" && timeout 120 "$cgi_lf_convert" "$name") 2>"$work/err/$name" || rc=$?
    message=$(cat "$work/err/$name")
    case $outcome in
    converts)
        [ "$rc" -eq 0 ] || problem "$name" "exit $rc: $message"
        [ "$rc" -ne 0 ] || [ -z "$message" ] || problem "$name" "succeeded with a message: $message"
        ;;
    refused | reported)
        [ "$rc" -eq 1 ] || problem "$name" "exit $rc, 1 expected${message:+: $message}"
        if [ -z "$message" ]; then
            problem "$name" "no message"
        elif [[ "$message" != *"$name"* ]]; then
            problem "$name" "the message does not name the script: $message"
        else
            # The message, for the log of a passing row too.
            echo "     $medium $name says: $message"
        fi
        ;;
    esac
    # Checked after each conversion, not only at the end: a working file left by one
    # conversion would be removed by the next.
    if working_file_left "$mnt"; then
        problem "$name" "$working_file is left"
    fi
done
check_files "after the conversions"

if [ "$remount" = yes ]; then
    unmount_medium
    mount_medium ro
    check_files "mounted again"
fi

passed=0 failed=0
for name in "${names[@]}"; do
    if [ -z "${problems[$name]:-}" ]; then
        echo "ok   $medium $name"
        passed=$((passed + 1))
    else
        echo "FAIL $medium $name: ${problems[$name]}"
        failed=$((failed + 1))
    fi
done
echo "$medium: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
