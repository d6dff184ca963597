#!/usr/bin/env bash
# tests/wayland/run.sh [BUILD_DIR]: runs the window test binaries on Qt's wayland platform, under a
# private headless Weston, besides the offscreen runs that ctest makes.
set -euo pipefail
build=$(realpath "${1:-build}")
# shellcheck source=../support/servers.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../support/servers.sh"
tests_dir="$build/tests/window"

# A test that cannot hold here (no window becomes active on a headless compositor, which has no
# seat; no client learns where its window is) says so itself, with QSKIP, from what the platform
# reports it can do.

work=$(mktemp -d)
weston_pid=
cleanup() {
    if [ -n "$weston_pid" ]; then
        kill "$weston_pid" 2>/dev/null || true
        wait "$weston_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A runtime folder of our own: Weston puts its socket there, and Qt wants one that is private.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export WAYLAND_DISPLAY=cgi-lf-test
weston --backend=headless-backend.so --no-config --idle-time=0 --socket="$WAYLAND_DISPLAY" \
    >"$work/weston.log" 2>&1 &
weston_pid=$!
wait_server "$weston_pid" Weston "$work/weston.log" test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" || exit 1

export QT_QPA_PLATFORM=wayland
# No session bus belongs to this compositor; without an address libdbus would try to start one.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"

passed=0 failed=0 skipped=0 broken=0
for binary in tst_unit1 tst_hostile; do
    rc=0
    (cd "$work" && timeout 300 "$tests_dir/$binary") >"$work/$binary.log" 2>&1 || rc=$?
    totals=$(grep -E '^Totals: ' "$work/$binary.log" | tail -n 1 || true)
    echo "$binary on wayland: ${totals:-no totals}"
    if [ "$rc" -ne 0 ] || [ -z "$totals" ]; then
        grep -v '^QWARN' "$work/$binary.log" | grep -E -A3 '^(FAIL|QFATAL)' >&2 || tail -n 30 "$work/$binary.log" >&2
        broken=$((broken + 1))
    fi
    if [ -n "$totals" ]; then
        passed=$((passed + $(sed -E 's/.* ([0-9]+) passed.*/\1/' <<<"$totals")))
        failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$totals")))
        skipped=$((skipped + $(sed -E 's/.* ([0-9]+) skipped.*/\1/' <<<"$totals")))
    fi
done

# A binary that crashed or ended non-zero counts as a failure even if its totals do not say so.
if [ "$broken" -gt 0 ] && [ "$failed" -eq 0 ]; then
    failed=$broken
fi
echo "wayland: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
