#!/usr/bin/env bash
# tests/package/install.sh DEB: installs the package into a fresh minimal Debian root (apt taking
# its dependencies from the Debian mirror; the root and the packages downloaded are kept between
# runs, see debian-root.sh), starts the program there from the menu entry's Exec
# line under a private X server in a folder of scripts, converts one through the window, then
# purges the package and checks that nothing of it is left. Needs root (chroot, mounts).
# Done in a root of this machine's release and in one of Debian 13 (trixie), side by side, each
# one's lines shown when it ends; CGI_LF_INSTALL_SUITE=SUITE does it in that release's alone.
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${CGI_LF_INSTALL_SUITE:-}" ]; then
    . /etc/os-release
    logs=$(mktemp -d)
    trap 'rm -rf "$logs"' EXIT
    suites=()
    for suite in $(printf '%s\n' "$VERSION_CODENAME" trixie | awk '!seen[$0]++'); do
        CGI_LF_INSTALL_SUITE=$suite bash "$(realpath "$0")" "$@" >"$logs/$suite" 2>&1 &
        suites+=("$suite:$!")
    done
    rc=0
    for entry in "${suites[@]}"; do
        wait "${entry#*:}" || rc=1
        cat "$logs/${entry%%:*}"
    done
    exit "$rc"
fi

# In a mount namespace of its own, whatever is mounted into the new root goes when the test ends,
# however it ends.
if [ -z "${CGI_LF_INSTALL_TEST_NS:-}" ]; then
    CGI_LF_INSTALL_TEST_NS=1 exec unshare --mount --propagation private -- bash "$(realpath "$0")" "$@"
fi

source "$here/../e2e/xvfb.sh"
source "$here/debian-root.sh"
use_suite "$CGI_LF_INSTALL_SUITE"

work=$(mktemp -d)
root="$work/root"
app=
failures=0
cleanup() {
    stop_app
    stop_xvfb
    if mountpoint -q "$root/proc" 2>/dev/null; then
        umount "$root/proc" || true
    fi
    [ ! -d "$root" ] || debs_out "$root"
    # --one-file-system: never into anything still mounted below the root.
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
phase() {
    echo "== install test, $suite: $1 (${SECONDS} s so far)"
}
in_root() { DEBIAN_FRONTEND=noninteractive chroot "$root" "$@"; }

phase "a minimal $suite root"
minimal_root "$root"
mount -t proc proc "$root/proc"
in_root find / -xdev | sort >"$work/before"
debs_in "$root"

phase "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root apt-get update -qq
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$work/apt-install.log" 2>&1 \
    || { cat "$work/apt-install.log" >&2; exit 1; }
grep -E 'newly installed' "$work/apt-install.log" || true
rm "$root/tmp/$(basename "$deb")"
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' -e '/^$/d' | sort >"$work/package-files"
while read -r path; do
    [ -e "$root$path" ] || [ -L "$root$path" ] || fail "$path of the package is not installed"
done <"$work/package-files"

phase "the menu entry's Exec line, in a folder of scripts, under Xvfb"
exec_line=$(sed -n '/^\[Desktop Entry\]/,/^\[/s/^Exec=//p' "$root/usr/share/applications/cgi-lf.desktop")
# The Exec line's words as a launcher splits them: double quotes, with \" \` \$ \\ inside (the
# Desktop Entry rules, which Python's shlex follows for these); a field code (%f, %U, ...) would
# need a file to pass, and this entry takes none.
exec_words=()
if printf '%s' "$exec_line" | grep -q -E '%[^%]'; then
    fail "Exec=$exec_line has a field code"
else
    while IFS= read -r -d '' word; do
        exec_words+=("$word")
    done < <(python3 -c 'import shlex, sys
for w in shlex.split(sys.argv[1]):
    sys.stdout.write(w.replace("%%", "%") + "\0")' "$exec_line")
fi
mkdir -p "$root/srv/cgi-bin"
printf 'a\r\nb\r\n' >"$root/srv/cgi-bin/a.cgi"
printf 'c\rd\r' >"$root/srv/cgi-bin/b.cgi"
chmod 0755 "$root/srv/cgi-bin/a.cgi" "$root/srv/cgi-bin/b.cgi"
mkdir -m 0700 "$root/tmp/runtime"
start_xvfb
# The root shares this network namespace: the program reaches the X server by its abstract socket.
# The menu entry starts the program in the home folder: here, the folder of scripts.
chroot "$root" env -i -C /srv/cgi-bin PATH=/usr/local/bin:/usr/bin:/bin HOME=/srv/cgi-bin LANG=C.UTF-8 \
    DISPLAY="$DISPLAY" XDG_RUNTIME_DIR=/tmp/runtime DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    "${exec_words[@]}" 2>"$work/stderr" &
app=$!
bytes() { od -An -c "$1" | tr -s ' \n' ' '; }
if wid=$(wait_window "$app" "Убрать chr(13) из CGI") && focus_window "$wid"; then
    # Enter presses the default button: the first row, a.cgi, is the current one.
    xdotool key Return
    want=$(printf 'a\nb\n' | od -An -c | tr -s ' \n' ' ')
    for _ in $(seq 100); do
        [ "$(bytes "$root/srv/cgi-bin/a.cgi")" = "$want" ] && break
        sleep 0.1
    done
    [ "$(bytes "$root/srv/cgi-bin/a.cgi")" = "$want" ] || fail "a.cgi holds: $(bytes "$root/srv/cgi-bin/a.cgi")"
    [ "$(bytes "$root/srv/cgi-bin/b.cgi")" = "$(printf 'c\rd\r' | od -An -c | tr -s ' \n' ' ')" ] \
        || fail "b.cgi was touched"
    [ "$(stat -c %a "$root/srv/cgi-bin/a.cgi")" = 755 ] || fail "a.cgi lost its mode"
    ! compgen -G "$root/srv/cgi-bin/.my-temp.cgi.*" >/dev/null || fail "the working file was left behind"
else
    fail "no window of the installed program"
    cat "$work/stderr" >&2
fi
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
app=
stop_xvfb
rm -rf "$root/srv/cgi-bin" "$root/tmp/runtime"

phase "cgi-lf-convert on a script from Windows, then the script run"
mkdir -p "$root/srv/www"
printf '\357\273\277#!/bin/sh\r\necho "Content-Type: text/plain"\r\necho\r\necho ok\r\n' >"$root/srv/www/hello.cgi"
chmod 0755 "$root/srv/www/hello.cgi"
rc=0
in_root env -i PATH=/usr/bin:/bin LANG=C.UTF-8 cgi-lf-convert /srv/www/hello.cgi \
    >"$work/convert.out" 2>"$work/convert.err" || rc=$?
[ "$rc" = 0 ] || fail "cgi-lf-convert exited $rc: $(cat "$work/convert.err")"
[ "$(cat "$work/convert.out")" = "«/srv/www/hello.cgi»: ГОТОВО!" ] || fail "cgi-lf-convert said: $(cat "$work/convert.out")"
[ ! -s "$work/convert.err" ] || fail "cgi-lf-convert noted: $(cat "$work/convert.err")"
[ "$(in_root /srv/www/hello.cgi | od -An -c | tr -s ' \n' ' ')" = "$(printf 'Content-Type: text/plain\n\nok\n' | od -An -c | tr -s ' \n' ' ')" ] \
    || fail "the converted script does not run: $(od -An -c "$root/srv/www/hello.cgi")"
[ "$(stat -c %a "$root/srv/www/hello.cgi")" = 755 ] || fail "hello.cgi lost its mode"
[ "$(ls -A "$root/srv/www")" = hello.cgi ] || fail "cgi-lf-convert left: $(ls -A "$root/srv/www")"
rm -rf "$root/srv/www"
for page in /usr/share/man/man1/cgi-lf-convert.1.gz /usr/share/man/ru/man1/cgi-lf-convert.1.gz; do
    [ -s "$root$page" ] || fail "no manual page $page"
done

phase "apt-get purge cgi-lf"
in_root apt-get purge -y -qq cgi-lf >"$work/apt-purge.log" 2>&1 || { cat "$work/apt-purge.log" >&2; exit 1; }
# shellcheck disable=SC2016 # dpkg-query's own ${field}
if in_root dpkg-query -W -f='${db:Status-Status}' cgi-lf 2>/dev/null | grep -qv '^not-installed$'; then
    fail "dpkg still knows cgi-lf: $(in_root dpkg-query -W -f='${db:Status-Status}' cgi-lf)"
fi
ls "$root"/var/lib/dpkg/info/cgi-lf.* >/dev/null 2>&1 && fail "dpkg's records of cgi-lf are left"
in_root find / -xdev | sort >"$work/after"
# What the package put there and was not there before must be gone, folders included, unless a
# package still installed owns the folder too (hicolor's size folders come with its theme).
left=()
while read -r path; do
    [ -d "$root$path" ] && [ ! -L "$root$path" ] && in_root dpkg-query -S "$path" >/dev/null 2>&1 && continue
    left+=("$path")
done < <(comm -23 "$work/package-files" "$work/before" | comm -12 - "$work/after")
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
# Nothing else of its name either: no file named after it, no cache or index naming it. Logs and
# apt's and dpkg's own books (the previous status, the package lists) may remember it.
names=$(comm -13 "$work/before" "$work/after" | grep -E 'cgi-lf|cgi_lf' || true)
[ -z "$names" ] || fail "files named after it are left: $names"
# Binary files too: the icon theme's cache is one.
mentions=$(grep -rl -a -E 'cgi-lf|cgi_lf' "$root/etc" "$root/usr/share" "$root/var" \
    --exclude-dir=log --exclude-dir=apt --exclude='*-old' 2>/dev/null || true)
[ -z "$mentions" ] || fail "files that name it are left: $mentions"

phase "done"
if [ "$failures" -ne 0 ]; then
    echo "install test, $suite: 0 passed, $failures failed"
    exit 1
fi
echo "install test, $suite: 1 passed, 0 failed"
