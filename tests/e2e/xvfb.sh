# shellcheck shell=bash
# Helpers for driving cgi-lf in a private X server; sourced by the end-to-end test and by
# scripts/screenshot. Every wait is bounded.

# shellcheck source=../support/servers.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../support/servers.sh"

# start_xvfb: starts Xvfb on a free display, sets DISPLAY, XDG_RUNTIME_DIR, XVFB_PID and X_TMP.
start_xvfb() {
    X_TMP=$(mktemp -d)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$X_TMP/display" \
        >"$X_TMP/xvfb.log" 2>&1 &
    XVFB_PID=$!
    wait_server "$XVFB_PID" Xvfb "$X_TMP/xvfb.log" test -s "$X_TMP/display" || return 1
    DISPLAY=":$(head -n 1 "$X_TMP/display")"
    export DISPLAY
    # Qt wants a runtime folder that only the user can enter, and warns and falls back to
    # /tmp/runtime-USER without one: this one goes with the rest of X_TMP.
    export XDG_RUNTIME_DIR="$X_TMP/runtime"
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    # No session bus belongs to this X server. Without an address, libdbus would try to
    # autolaunch one through X11 (a daemon that outlives the test, or a leak when that
    # fails); a bus that is not there makes Qt go without, as it does on a bare machine.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$X_TMP/no-session-bus"
}

# stop_app: ends the program that the caller started in the background, its pid in $app.
stop_app() {
    if [ -n "${app:-}" ]; then
        kill "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
        app=
    fi
}

# stop_xvfb: ends what start_xvfb started.
stop_xvfb() {
    if [ -n "${XVFB_PID:-}" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
        XVFB_PID=
    fi
    [ -n "${X_TMP:-}" ] && rm -rf "$X_TMP"
    X_TMP=
}

# wait_window PID TITLE: prints the id of PID's visible window named exactly TITLE, waiting
# up to 10 s; fails if there is none by then or PID has ended.
wait_window() {
    local pid=$1 title=$2 wid
    for _ in $(seq 100); do
        for wid in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
            if [ "$(xdotool getwindowname "$wid" 2>/dev/null)" = "$title" ]; then
                echo "$wid"
                return 0
            fi
        done
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# focus_window WID: gives WID the keyboard focus. No window manager runs here, so the focus
# is set directly, and only once the window is viewable.
focus_window() {
    local wid=$1
    for _ in $(seq 50); do
        if xdotool windowfocus --sync "$wid" 2>/dev/null \
            && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$wid" ]; then
            sleep 0.2 # let the program see its focus-in before the keys arrive
            return 0
        fi
        sleep 0.1
    done
    return 1
}
