# shellcheck shell=bash
# What the shell tests that mount media share (tests/media/media.sh, tests/media/meddle.sh);
# sourced. The caller sets label (its row's name, for the FAIL line) and mnt (the mount point).
# shellcheck disable=SC2154 # label and mnt are the caller's

# The program's working files, as a user sees them in a folder: hidden, this and 8 letters.
working_file='.my-temp.cgi.????????'

# die TEXT: fails the row at once.
die() {
    echo "FAIL $label: $*" >&2
    exit 1
}

# need COMMAND PACKAGE: fails the row unless COMMAND is there.
need() {
    command -v "$1" >/dev/null || die "$1 is missing (Debian package $2): run bash scripts/setup"
}

# wait_mounted PID PROGRAM LOG: waits up to 10 s for $mnt to become a mount point while the
# FUSE daemon PID runs, and fails the row with the end of LOG if it ends or the time passes.
wait_mounted() {
    local i
    for ((i = 0; i < 100; i++)); do
        mountpoint -q "$mnt" && return 0
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    die "$2 did not mount: $(tail -n 5 "$3")"
}

# working_file_left FOLDER: whether a working file, or a link of its name, is in FOLDER.
working_file_left() {
    compgen -G "$1/$working_file" >/dev/null
}
