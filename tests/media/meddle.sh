#!/usr/bin/env bash
# Others at work on a medium while cgi-lf-convert runs there, and media that refuse in ways of
# their own: each row sets up one medium, does one thing to it and checks the outcome.
#
# Usage: meddle.sh CONVERT STOP_AT_WRITE ROW
#
# STOP_AT_WRITE is the library of tests/support/StopAtWrite.cpp, by which a run holds itself at an
# instant of its own.
#
#   save-fat, save-exfat, save-sshfs
#       another program saves the script while it is converted, in place and of the same size
#       (on exFAT and FAT its times are then put back as they were; on sshfs it saves on the
#       server's side, which the mount's attribute cache does not see). The conversion must
#       refuse, keeping the save, and converting again must take it.
#   signals-exfat, foreign-exfat, rewrite-exfat, together-exfat, and the same on sshfs
#       on media where the working file needs a name (no O_TMPFILE): SIGTERM, SIGINT and
#       SIGHUP halfway through leave no working file and the script as it was; another
#       program's file renamed over my-temp.cgi halfway through, or echo junk > my-temp.cgi,
#       changes nothing in the conversion (my-temp.cgi is a script like any other, and stays as
#       that program left it); two conversions at once each leave their own script with its own
#       text.
#   crossed-sshfs
#       a conversion through the mount held halfway while another one runs in the same folder
#       on the server's side, whose lock the mount does not see: the second removes the first's
#       working file as a leftover; the first must then refuse, never rename something else.
#   immutable    (ext4) the script is chattr +i: refused, the message says it is protected.
#   append-only  (ext4) the folder is chattr +a: refused, the script as it was, and either no
#                working file left or the message names it.
#   no-inodes    (ext4) no inode is free but space is: refused, the message does not say
#                that the disk is full.
#   many-xattrs  (XFS) the script has more extended attributes than one list can hold
#                (E2BIG): refused, the message in this program's own words.
#
# Every refusal must name the script and leave its bytes and mode as they were, and none of
# the system's own error texts may be left in English in its message. Root only.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: meddle.sh CONVERT STOP_AT_WRITE ROW" >&2
    exit 2
fi
cgi_lf_convert=$(realpath -m -- "$1")
stop_lib=$(realpath -m -- "$2")
row=$3

label=$row
# shellcheck source=../support/mounts.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../support/mounts.sh"

case $row in
save-fat | save-exfat | save-sshfs) ;;
signals-exfat | foreign-exfat | rewrite-exfat | together-exfat) ;;
signals-sshfs | foreign-sshfs | rewrite-sshfs | together-sshfs | crossed-sshfs) ;;
immutable | append-only | no-inodes | many-xattrs) ;;
*)
    echo "meddle.sh: no row named '$row'" >&2
    exit 2
    ;;
esac
[ "$(id -u)" -eq 0 ] || die "needs root: it mounts file systems"
[ -x "$cgi_lf_convert" ] || die "no cgi-lf-convert at '$cgi_lf_convert'"
[ -f "$stop_lib" ] || die "no library of tests/support/StopAtWrite.cpp at '$stop_lib'"
need findmnt mount
need losetup mount
need timeout coreutils
need perl perl-base

work=$(mktemp -d "${TMPDIR:-/tmp}/cgi-lf-meddle.XXXXXX")
chmod 0755 "$work"
mnt=$work/mnt
mkdir "$mnt"
pids=()
loop_dev=

cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
    if [ -n "${fuse_pid:-}" ] || mountpoint -q "$mnt"; then
        umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
    fi
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ -z "$loop_dev" ] || losetup -d "$loop_dev" 2>/dev/null || true
    chattr -R -i -a "$mnt" 2>/dev/null || true
    ! mountpoint -q "$mnt" || umount -l "$mnt" || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# A FUSE daemon kept in the foreground, so that its pid is known and it is ended with the row.
start_fuse() { # LOG COMMAND...
    local log=$1
    shift
    "$@" >"$log" 2>&1 &
    fuse_pid=$!
    pids+=("$fuse_pid")
    wait_mounted "$fuse_pid" "$1" "$log"
}

# A shell starts a background command with SIGINT ignored; cgi-lf-convert is to meet it as in
# a terminal. With STOP_AT, the run stops itself (SIGSTOP) right after the write that brings
# what it has written to STOP_AT bytes (tests/support/StopAtWrite.cpp, preloaded): the instant is the
# run's own, on a slow machine as on a fast one.
start_run() { # NAME ERR [STOP_AT]: the pid in $run_pid
    (cd "$mnt" && LD_PRELOAD=$stop_lib CGI_LF_STOP_AT=${3:--1} \
        exec perl -e '$SIG{INT} = $SIG{QUIT} = "DEFAULT"; exec @ARGV or die' \
        "$cgi_lf_convert" "$1") 2>"$2" &
    run_pid=$!
    pids+=("$run_pid")
}

state_of() { # PID: its state letter (T stopped, Z ended), empty once it is gone
    local stat
    read -r stat <"/proc/$1/stat" 2>/dev/null || return 0
    stat=${stat##*) }
    echo "${stat%% *}"
}

# Waits until run PID has stopped itself; returns 1 if about LIMIT seconds pass first (it may
# be waiting for another conversion), and 2 if it ends first.
hold_at() { # PID LIMIT
    local until=$((SECONDS + $2))
    while :; do
        case $(state_of "$1") in
        T) return 0 ;;
        Z | '') return 2 ;;
        esac
        ((SECONDS <= until)) || return 1
        sleep 0.01
    done
}

start_and_hold() { # NAME BYTES
    start_run "$1" "$work/err" "$2"
    hold_at "$run_pid" 60 || die "the conversion ended or made no progress before it could be held: $(cat "$work/err")"
}

# Lets run PID go on to its end, again if it stops itself later: its exit status in $rc.
finish() { # PID
    local state
    while state=$(state_of "$1") && [ -n "$state" ] && [ "$state" != Z ]; do
        kill -CONT "$1" 2>/dev/null || true
        sleep 0.01
    done
    rc=0
    wait "$1" || rc=$?
}

problems=()
problem() { problems+=("$*"); }

# The system's own error texts, in English as the C library has them, one a line.
perl -e 'use POSIX qw(setlocale LC_ALL); setlocale(LC_ALL, "C");
    for (1 .. 133) { $! = $_; print "$!\n" unless "$!" =~ /^Unknown error/ }' >"$work/strerror"

# What a refusal must be: exit 1, a message that names the script, with none of the system's
# English error texts left in it.
check_refusal() { # NAME
    local message
    message=$(cat "$work/err")
    [ "$rc" -eq 1 ] || problem "exit $rc, 1 expected${message:+: $message}"
    [ -n "$message" ] || problem "no message"
    [[ "$message" == *"$1"* ]] || problem "the message does not name $1: $message"
    local english
    english=$(printf '%s\n' "$message" | grep -oFf "$work/strerror" | head -n 1 || true)
    [ -z "$english" ] || problem "the system's English text '$english' is left in the message: $message"
    [ -z "$message" ] || echo "     $row says: $message"
}

no_working_file() {
    if working_file_left "$mnt"; then
        problem "$working_file is left"
    fi
}

# A CR LF script of at least SIZE bytes at PATH, and its LF text at PATH.want.
make_script() { # PATH SIZE
    printf 'print "a line of a script that came from Windows";\r\n' >"$1"
    while [ "$(stat -c %s "$1")" -lt "$2" ]; do
        cat "$1" "$1" >"$1.2" && mv "$1.2" "$1"
    done
    perl -0777 -pe 's/\r\n/\n/g' "$1" >"$1.want"
}

# A small CR LF script a.cgi in FOLDER, mode 0754; its old text stays in $work/a.cgi.
place_script() { # FOLDER
    make_script "$work/a.cgi" 4096
    cp "$work/a.cgi" "$1/a.cgi"
    chmod 0754 "$1/a.cgi"
}

# cgi-lf-convert on NAME in FOLDER, at most LIMIT seconds (60): its exit status in $rc, its
# message in $work/err.
convert_in() { # FOLDER NAME [LIMIT]
    rc=0
    (cd "$1" && timeout "${3:-60}" "$cgi_lf_convert" "$2") 2>"$work/err" || rc=$?
}

# The script at PATH still holds the old text of $work/a.cgi, with its mode.
as_it_was() { # PATH
    cmp -s "$work/a.cgi" "$1" || problem "the script changed"
    [ "$(stat -c %a "$1")" = 754 ] || problem "the mode changed"
}

loop_image() { # SIZE MKFS-COMMAND...: a sparse image made and mounted on $mnt
    local size=$1
    shift
    truncate -s "$size" "$work/image"
    "$@" "$work/image" >/dev/null 2>&1 || die "cannot make the medium: $*"
    loop_dev=$(losetup -f --show "$work/image") || die "cannot attach a loop device"
    mount "$loop_dev" "$mnt" || die "cannot mount the medium"
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# An sshd of the row's own on a free port of the loopback, with throwaway keys, and the
# folder $work/served mounted from it with sshfs: a web server's folder, as a user has it.
mount_sshfs() {
    need sshd openssh-server
    need ssh-keygen openssh-client
    need sshfs sshfs
    need python3 python3
    [ -c /dev/fuse ] || die "no /dev/fuse: FUSE is not available"
    local keys=$work/keys
    mkdir -m 0700 "$keys"
    mkdir -m 0755 "$work/served"
    ssh-keygen -q -t ed25519 -N '' -f "$keys/host" >/dev/null
    ssh-keygen -q -t ed25519 -N '' -f "$keys/user" >/dev/null
    cp "$keys/user.pub" "$keys/authorized_keys"
    # sshd wants its privilege separation folder; Debian makes it when the service starts.
    mkdir -p /run/sshd
    chmod 0755 /run/sshd
    local port
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        cat >"$keys/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $keys/host
AuthorizedKeysFile $keys/authorized_keys
PidFile none
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
EOF
        /usr/sbin/sshd -D -e -f "$keys/sshd_config" 2>"$work/sshd.log" &
        sshd_pid=$!
        pids+=("$sshd_pid")
        local i
        for ((i = 0; i < 100; i++)); do
            grep -q "Server listening" "$work/sshd.log" && break 2
            kill -0 "$sshd_pid" 2>/dev/null || break
            sleep 0.05
        done
        kill "$sshd_pid" 2>/dev/null || true
    done
    grep -q "Server listening" "$work/sshd.log" || die "sshd did not start: $(tail -n 5 "$work/sshd.log")"
    start_fuse "$work/sshfs.log" sshfs -f -o "port=$port,IdentityFile=$keys/user,BatchMode=yes" \
        -o "StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR" \
        "root@127.0.0.1:$work/served" "$mnt"
}

# Mounts the medium that a row's name ends with on $mnt; $server is where another program
# there sees the files (on sshfs, the server's own folder behind the mount).
mount_medium() { # fat|exfat|sshfs SIZE
    case $1 in
    fat)
        need mkfs.vfat dosfstools
        need fusefat fusefat
        truncate -s "$2" "$work/image" && mkfs.vfat "$work/image" >/dev/null
        start_fuse "$work/fuse.log" fusefat -f -s -o rw+ "$work/image" "$mnt"
        server=$mnt
        ;;
    exfat)
        need mkfs.exfat exfatprogs
        need mount.exfat-fuse exfat-fuse
        truncate -s "$2" "$work/image" && mkfs.exfat "$work/image" >/dev/null
        loop_dev=$(losetup -f --show "$work/image")
        # -d keeps it in the foreground (and logs every request, to the log file).
        start_fuse "$work/fuse.log" mount.exfat-fuse -d "$loop_dev" "$mnt"
        server=$mnt
        ;;
    sshfs)
        mount_sshfs
        server=$work/served
        ;;
    esac
}

case $row in
save-fat | save-exfat | save-sshfs)
    mount_medium "${row#save-}" 64M
    make_script "$work/big.cgi" $((8 * 1024 * 1024))
    cp "$work/big.cgi" "$server/big.cgi"
    # The saved text: the first byte of the script made another, the size as it was.
    { printf '#' && tail -c +2 "$work/big.cgi"; } >"$work/saved.cgi"
    perl -0777 -pe 's/\r\n/\n/g' "$work/saved.cgi" >"$work/saved.cgi.want"
    # A time that every medium keeps as it is (FAT counts in 2 s), settled before the
    # conversion first looks at the script. Both times are set: exfat-fuse takes a change of
    # the modification time alone for "now". A FUSE daemon may also give the file a time of
    # its own when it hears of the writer's close, which comes to it some time after the close
    # itself: the time is set until it stays.
    settle_time() { # FILE
        local i
        for ((i = 0; i < 30; i++)); do
            touch -d @1700000000 "$1"
            sync "$1"
            sleep 0.1
            [ "$(stat -c %Y "$1")" != 1700000000 ] || return 0
        done
        die "the time of $1 does not stay as it is set"
    }
    settle_time "$server/big.cgi"
    stamp=$(stat -c %.9Y "$server/big.cgi")

    start_and_hold big.cgi $((4 * 1024 * 1024))
    printf '#' | dd of="$server/big.cgi" conv=notrunc,fsync status=none
    # A program that keeps the file's time, or a medium whose times are too coarse to show
    # the save: the times read as they were before. Synced, so that the FUSE daemon writes
    # no time of its own over it afterwards.
    if [ "$row" != save-sshfs ]; then
        settle_time "$server/big.cgi"
        now=$(stat -c %.9Y "$server/big.cgi")
        [ "$now" = "$stamp" ] || die "the save's time could not be put back ($now, not $stamp)"
    fi
    finish "$run_pid"
    check_refusal big.cgi
    cmp -s "$work/saved.cgi" "$server/big.cgi" || problem "the save was not kept: the script does not hold the saved text"
    no_working_file

    convert_in "$mnt" big.cgi 120
    [ "$rc" -eq 0 ] || problem "converting again: exit $rc: $(cat "$work/err")"
    cmp -s "$work/saved.cgi.want" "$server/big.cgi" || problem "converting again did not give the saved text converted"
    no_working_file
    ;;

signals-* | foreign-* | rewrite-* | together-*)
    mount_medium "${row#*-}" 256M
    make_script "$work/big.cgi" $((32 * 1024 * 1024))
    half=$(($(stat -c %s "$work/big.cgi.want") / 2))
    cp "$work/big.cgi" "$mnt/big.cgi"
    case $row in
    signals-*)
        for sig in TERM INT HUP; do
            start_and_hold big.cgi $((half / 2))
            kill -"$sig" "$run_pid"
            finish "$run_pid"
            [ "$rc" -ne 0 ] || problem "SIG$sig: the conversion went on to its end"
            cmp -s "$work/big.cgi" "$mnt/big.cgi" || problem "SIG$sig: the script changed"
            if working_file_left "$mnt"; then
                problem "SIG$sig: $working_file is left"
                # shellcheck disable=SC2086 # the pattern, globbed on purpose
                rm -f "$mnt"/$working_file
            fi
        done
        ;;
    foreign-* | rewrite-*)
        printf 'old text\r\n' >"$mnt/my-temp.cgi"
        start_and_hold big.cgi "$half"
        if [ "${row%%-*}" = foreign ]; then
            printf 'foreign text\n' >"$mnt/staged.tmp"
            mv -f "$mnt/staged.tmp" "$mnt/my-temp.cgi"
            left="foreign text"
        else
            printf 'junk\n' >"$mnt/my-temp.cgi"
            left=junk
        fi
        finish "$run_pid"
        [ "$rc" -eq 0 ] || problem "exit $rc: $(cat "$work/err")"
        if ! cmp -s "$work/big.cgi.want" "$mnt/big.cgi"; then
            problem "the script does not hold its new text but $(stat -c %s "$mnt/big.cgi") bytes beginning $(head -c 12 "$mnt/big.cgi" | od -An -c | tr -s ' ')"
        fi
        [ "$(cat "$mnt/my-temp.cgi" 2>/dev/null)" = "$left" ] \
            || problem "my-temp.cgi does not hold what the other program left there"
        no_working_file
        ;;
    together-*)
        # The second script: the same lines, each marked, so that the two texts differ.
        perl -pe 's/^print "/print "other /' "$work/big.cgi" >"$work/other.cgi"
        perl -0777 -pe 's/\r\n/\n/g' "$work/other.cgi" >"$work/other.cgi.want"
        cp "$work/other.cgi" "$mnt/other.cgi"
        start_and_hold big.cgi "$half"
        first=$run_pid
        start_run other.cgi "$work/err2" "$half"
        second=$run_pid
        hold_at "$second" 1 || true
        finish "$first"
        rc_first=$rc
        finish "$second"
        rc_second=$rc
        for pair in "big.cgi $rc_first" "other.cgi $rc_second"; do
            # shellcheck disable=SC2086 # a name and a status, split on purpose
            set -- $pair
            if cmp -s "$work/$1.want" "$mnt/$1"; then
                :
            elif cmp -s "$work/$1" "$mnt/$1"; then
                [ "$2" -ne 0 ] || problem "$1 was reported converted but holds its old text"
            else
                problem "$1 holds neither its old nor its new text"
            fi
        done
        [ "$rc_first" -eq 0 ] || [ "$rc_second" -eq 0 ] || problem "neither conversion was done: $(cat "$work/err" "$work/err2")"
        no_working_file
        ;;
    esac
    ;;

crossed-sshfs)
    mount_medium sshfs 256M
    make_script "$work/big.cgi" $((32 * 1024 * 1024))
    half=$(($(stat -c %s "$work/big.cgi.want") / 2))
    cp "$work/big.cgi" "$mnt/big.cgi"
    place_script "$server"
    start_and_hold big.cgi "$half"
    convert_in "$server" a.cgi
    [ "$rc" -eq 0 ] || problem "the conversion on the server's side: exit $rc: $(cat "$work/err")"
    cmp -s "$work/a.cgi.want" "$server/a.cgi" || problem "a.cgi was not converted on the server's side"
    finish "$run_pid"
    check_refusal big.cgi
    cmp -s "$work/big.cgi" "$mnt/big.cgi" || problem "big.cgi does not hold its old text"
    cmp -s "$work/a.cgi.want" "$server/a.cgi" || problem "a.cgi lost its text to the other conversion"
    no_working_file
    ;;

immutable)
    need mkfs.ext4 e2fsprogs
    need chattr e2fsprogs
    loop_image 32M mkfs.ext4 -q -F
    place_script "$mnt"
    chattr +i "$mnt/a.cgi"
    convert_in "$mnt" a.cgi
    check_refusal a.cgi
    grep -q 'защищ' "$work/err" || problem "the message does not say that the file is protected (защищён): $(cat "$work/err")"
    chattr -i "$mnt/a.cgi"
    as_it_was "$mnt/a.cgi"
    no_working_file
    ;;

append-only)
    need mkfs.ext4 e2fsprogs
    need chattr e2fsprogs
    loop_image 32M mkfs.ext4 -q -F
    mkdir "$mnt/site"
    place_script "$mnt/site"
    chattr +a "$mnt/site"
    convert_in "$mnt/site" a.cgi
    check_refusal a.cgi
    # A working file made there cannot be removed again: it is not made, or the message says
    # that it is left (оставлен, остался).
    if working_file_left "$mnt/site" \
        && ! { grep -q '\.my-temp\.cgi\.' "$work/err" && grep -qE 'оста[вл]' "$work/err"; }; then
        problem "$working_file is left in the append-only folder and the message does not say so: $(cat "$work/err")"
    fi
    chattr -a "$mnt/site"
    as_it_was "$mnt/site/a.cgi"
    ;;

no-inodes)
    need mkfs.ext4 e2fsprogs
    # 64 inodes, most of them the file system's own; the rest filled with empty files.
    loop_image 32M mkfs.ext4 -q -F -N 64
    place_script "$mnt"
    mkdir "$mnt/filler"
    i=0
    while touch "$mnt/filler/$i" 2>/dev/null; do i=$((i + 1)); done
    [ "$(df --output=iavail "$mnt" | tail -n 1 | tr -d ' ')" -eq 0 ] || die "inodes are still free"
    [ "$(df --output=avail -B1M "$mnt" | tail -n 1 | tr -d ' ')" -gt 8 ] || die "no space is free"
    convert_in "$mnt" a.cgi
    check_refusal a.cgi
    if grep -qE 'не осталось места|диск заполнен|нет места' "$work/err"; then
        problem "the message says the disk is full, though space is free: $(cat "$work/err")"
    fi
    as_it_was "$mnt/a.cgi"
    no_working_file
    ;;

many-xattrs)
    need mkfs.xfs xfsprogs
    need setfattr attr
    loop_image 320M mkfs.xfs -q -f
    place_script "$mnt"
    # Names of 200 bytes: 400 of them make a list of 80 KiB, more than one list may hold.
    long=$(printf 'n%.0s' {1..190})
    for ((i = 0; i < 400; i++)); do
        setfattr -n "user.$long$i" -v x "$mnt/a.cgi" || die "cannot set attribute $i"
    done
    getfattr -d "$mnt/a.cgi" >/dev/null 2>&1 && die "the attributes fit in one list: no E2BIG to show"
    convert_in "$mnt" a.cgi
    check_refusal a.cgi
    as_it_was "$mnt/a.cgi"
    no_working_file
    ;;
esac

if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $row"
    exit 0
fi
for p in "${problems[@]}"; do echo "FAIL $row: $p"; done
exit 1
