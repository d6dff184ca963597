#!/usr/bin/env bash
# e2e.sh CGI_LF: drives the real program in a private X server with xdotool, as a user would:
# its window's icon, convert with Enter, the warning of an empty folder ending the program
# with 0, and the report of a failed conversion leaving the window open.
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb.sh"

main_title="Убрать chr(13) из CGI"
work=$(mktemp -d)
app=
failures=0
cleanup() {
    stop_app
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
start_xvfb

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# start FOLDER: starts the program in FOLDER; sets app and wid (its main window, focused).
# stop_app (xvfb.sh) ends it.
start() {
    (cd "$1" && QT_QPA_PLATFORM=xcb exec "$bin" 2>>"$work/stderr") &
    app=$!
    wid=$(wait_window "$app" "$main_title") || { fail "no main window in $1"; return 1; }
    focus_window "$wid" || { fail "cannot focus the main window"; return 1; }
}

# bytes FILE: the file's bytes, octal-dumped on one line.
bytes() { od -An -c "$1" | tr -s ' \n' ' '; }

# wait_bytes FILE EXPECTED: waits up to 60 s for FILE to hold EXPECTED (printf format). A
# conversion ends with an fsync, which waits behind the disk's other write-back: a test beside
# this one that writes a GiB can hold it for seconds.
wait_bytes() {
    local want
    # shellcheck disable=SC2059 # the expected bytes are given as a printf format
    want=$(printf "$2" | od -An -c | tr -s ' \n' ' ')
    for _ in $(seq 600); do
        [ "$(bytes "$1" 2>/dev/null)" = "$want" ] && return 0
        sleep 0.1
    done
    return 1
}

# wait_exit PID: waits up to 10 s for PID, a child of this shell, to end; sets rc to its
# exit code. Not in a $(...): only the parent shell can collect the code.
wait_exit() {
    for _ in $(seq 100); do
        if ! kill -0 "$1" 2>/dev/null; then
            rc=0
            wait "$1" || rc=$?
            return 0
        fi
        sleep 0.1
    done
    return 1
}

echo "== Enter converts the first script"
mkdir "$work/scripts"
printf 'a\r\nb\r\n' >"$work/scripts/a.cgi"
printf 'c\r\n' >"$work/scripts/b.cgi"
if start "$work/scripts"; then
    # The program's own icon, the 32 x 32 butterfly compiled into it, on its window.
    xprop -id "$wid" _NET_WM_ICON 2>/dev/null | grep -q 'Icon (32 x 32)' \
        || fail "the window has no 32 x 32 icon"
    xdotool key Return
    wait_bytes "$work/scripts/a.cgi" 'a\nb\n' || fail "a.cgi holds: $(bytes "$work/scripts/a.cgi")"
    [ "$(bytes "$work/scripts/b.cgi")" = "$(printf 'c\r\n' | od -An -c | tr -s ' \n' ' ')" ] \
        || fail "b.cgi was touched"
    ! compgen -G "$work/scripts/.my-temp.cgi.*" >/dev/null || fail "the working file was left behind"
    # The next Enter only resets the button; the one after converts again.
    xdotool key Return
    sleep 0.5
    [ "$(bytes "$work/scripts/a.cgi")" = "$(printf 'a\nb\n' | od -An -c | tr -s ' \n' ' ')" ] \
        || fail "the reset touched a.cgi"
    # Saved again from Windows meanwhile: the second conversion has work to do.
    printf 'c\r\n' >"$work/scripts/a.cgi"
    xdotool key Return
    wait_bytes "$work/scripts/a.cgi" 'c\n' || fail "the second conversion: $(bytes "$work/scripts/a.cgi")"
    stop_app
fi

echo "== an empty folder: the warning, then the program ends with 0"
mkdir "$work/empty"
if start "$work/empty"; then
    xdotool key Return
    if box=$(wait_window "$app" "Внимание!"); then
        focus_window "$box" || true
        xdotool key Return
        if wait_exit "$app"; then
            app=
            [ "$rc" = 0 ] || fail "exit code $rc after the warning"
        else
            fail "the program did not end after the warning"
            stop_app
        fi
    else
        fail "no warning window"
        stop_app
    fi
fi

echo "== a read-only script: the report, and the window stays"
mkdir "$work/readonly"
printf 'a\r\n' >"$work/readonly/a.cgi"
chmod 0444 "$work/readonly/a.cgi"
if start "$work/readonly"; then
    xdotool key Return
    if box=$(wait_window "$app" "$(basename "$bin")"); then
        focus_window "$box" || true
        xdotool key Return
        gone=no
        for _ in $(seq 100); do
            xdotool search --onlyvisible --pid "$app" 2>/dev/null | grep -qx "$box" || { gone=yes; break; }
            sleep 0.1
        done
        [ "$gone" = yes ] || fail "Return did not close the report"
        kill -0 "$app" 2>/dev/null || fail "the program ended after the report"
        wait_window "$app" "$main_title" >/dev/null || fail "the main window is gone"
    else
        fail "no report window"
    fi
    [ "$(bytes "$work/readonly/a.cgi")" = "$(printf 'a\r\n' | od -An -c | tr -s ' \n' ' ')" ] \
        || fail "the read-only script changed"
    stop_app
fi

if [ "$failures" -ne 0 ]; then
    echo "--- the program's standard error:" >&2
    cat "$work/stderr" >&2 || true
    echo "0 passed, $failures failed"
    exit 1
fi
echo "end to end: all passed"
