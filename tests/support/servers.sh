# shellcheck shell=bash
# Starting a private display server (Xvfb, Weston) for the window tests; sourced by
# tests/e2e/xvfb.sh and tests/wayland/run.sh.

# wait_server PID NAME LOG TEST...: waits up to 10 s for the command TEST... to succeed while
# the server PID runs; if it does not, prints that NAME did not start, with LOG, and fails.
wait_server() {
    local pid=$1 name=$2 log=$3
    shift 3
    for _ in $(seq 100); do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    "$@" && return 0
    echo "$name did not start:" >&2
    cat "$log" >&2
    return 1
}
