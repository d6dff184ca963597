#!/usr/bin/env bash
# tests/package/setup-check.sh: proves that scripts/setup installs what every step needs, on a
# fresh machine, and that the tests pass in root's own checkout. In a fresh minimal Debian root,
# with a copy of the checkout in /root/cgi-lf (root's home, which no other user may enter, as a
# clone by root lies), it runs "scripts/setup run", configures and builds the program as
# scripts/run does; runs "scripts/setup fast" and has an ordinary user run the quick loop
# (scripts/test fast) in a checkout of their own; then runs "scripts/setup test" and checks the
# package's build dependencies (dpkg-checkbuilddeps), a configure of everything (tests,
# benchmarks, the fuzz target), and the commands the test steps call (scripts/setup --commands).
# A pass of those is remembered for the same package lists, build files and Debian week; a run
# after one installs only "scripts/setup fast" (from the kept packages, debian-root.sh). Either
# way it ends by building and running, as root there, the tests whose child becomes an ordinary
# user, who must still reach the program from root's home. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)

if [ -z "${CGI_LF_SETUP_CHECK_NS:-}" ]; then
    CGI_LF_SETUP_CHECK_NS=1 exec unshare --mount --propagation private -- bash "$(realpath "$0")" "$@"
fi
source "$here/debian-root.sh"
source "$checkout/scripts/lib.sh"

key=$( {
    date -u +%G-%V
    cat "$checkout/scripts/setup" "$checkout/debian/control" "$0"
    cd "$checkout" && git ls-files -z 'CMakeLists.txt' '*/CMakeLists.txt' | xargs -0 cat
} | sha256sum | cut -c1-16)
passed=$cache_dir/setup-check-passed-$key
full=1
if [ -f "$passed" ] && [ "${CGI_LF_SETUP_CHECK_AGAIN:-0}" != 1 ]; then
    full=0
fi

work=$(mktemp -d)
root=$work/root
cleanup() {
    ! mountpoint -q "$root/proc" 2>/dev/null || umount "$root/proc" || true
    [ ! -d "$root" ] || debs_out "$root"
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
say() { echo "setup-check: $* ($SECONDS s)"; }

minimal_root "$root"
mount -t proc proc "$root/proc"
debs_in "$root"
# Root's home, as Debian makes it: closed to every other user.
src=/root/cgi-lf
chmod 0700 "$root/root"
mkdir "$root$src"
copy_checkout "$checkout" "$root$src"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
say "a fresh $VERSION_CODENAME root, the checkout in $src"

if [ "$full" = 1 ]; then
    in_root bash $src/scripts/setup run
    say "scripts/setup run: done"
    in_root cmake -S $src -B /tmp/build-run -G Ninja -DBUILD_TESTING=OFF -DCGI_LF_BENCH=OFF >/dev/null
    in_root cmake --build /tmp/build-run -j "${JOBS:-$(nproc)}" --target cgi-lf cgi-lf-convert >/dev/null
    say "the program builds with the run packages alone"

    # The quick loop, as a contributor runs it: an ordinary user in a checkout of their own, with
    # the packages of "scripts/setup fast" alone.
    in_root bash $src/scripts/setup fast
    mkdir -p "$root/home/contributor"
    copy_checkout "$checkout" "$root/home/contributor"
    chown -R 65534:65534 "$root/home/contributor"
    in_root setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/home/contributor \
        JOBS="${JOBS:-$(nproc)}" sh -c 'cd /home/contributor && bash scripts/test fast' >"$work/fast.log" 2>&1 ||
        { cat "$work/fast.log" >&2; echo "setup-check: the quick loop fails for an ordinary user" >&2; exit 1; }
    grep -E '^[0-9]+% tests passed|^ +skipped' "$work/fast.log" | sed 's/^ */setup-check: as nobody: /'
    say "the quick loop passes for an ordinary user"

    in_root bash $src/scripts/setup test
    say "scripts/setup test: done"
    [ -z "$(in_root bash $src/scripts/setup test)" ] || { echo "setup-check: a second scripts/setup is not quiet" >&2; exit 1; }
    in_root sh -c "cd $src && dpkg-checkbuilddeps"
    say "dpkg-checkbuilddeps: every build dependency is installed"
    in_root cmake -S $src -B $src/build -G Ninja -DCGI_LF_WERROR=ON -DBUILD_TESTING=ON -DCGI_LF_BENCH=ON \
        >/dev/null
    in_root env CC=clang CXX=clang++ cmake -S $src -B /tmp/build-fuzz -G Ninja -DCGI_LF_FUZZ=ON \
        -DCGI_LF_WINDOW=OFF >/dev/null
    grep -q 'startup-probe' "$root$src/build/build.ninja" || { echo "setup-check: bench/startup-probe is not configured" >&2; exit 1; }
    grep -q 'media-passthrough' "$root$src/build/build.ninja" || { echo "setup-check: tests/media's FUSE pass-through is not configured" >&2; exit 1; }
    say "CMake finds every library of the tests, the benchmarks and the fuzz target"

    # The commands the steps of scripts/test call, outside the build.
    missing=()
    for command in $(in_root bash $src/scripts/setup --commands); do
        in_root sh -c "command -v $command" >/dev/null || missing+=("$command")
    done
    in_root python3 -c 'import gi; gi.require_version("Gio", "2.0"); from gi.repository import Gio' ||
        missing+=("python3-gi's Gio")
    in_root test -f /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ||
        missing+=("Qt's wayland platform")
    if [ ${#missing[@]} -gt 0 ]; then
        echo "setup-check: scripts/setup test leaves out: ${missing[*]}" >&2
        exit 1
    fi
    say "every command of the test steps is there"

else
    say "the set-up passed before for these package lists and build files (this week)"
    in_root bash $src/scripts/setup fast >/dev/null
    in_root cmake -S $src -B $src/build -G Ninja -DBUILD_TESTING=ON -DCGI_LF_BENCH=OFF >/dev/null
    say "scripts/setup fast: done"
fi

# Root's own checkout: the tests that drop root's rights in a child, run as root there.
in_root cmake --build $src/build -j "${JOBS:-$(nproc)}" --target access_tests >/dev/null
in_root ctest --test-dir $src/build --output-on-failure -R '^(Access/|OrdinaryUserAttributes)' \
    >"$work/access.log" 2>&1 || { cat "$work/access.log" >&2; echo "setup-check: the tests as root in /root fail" >&2; exit 1; }
grep -E '^[0-9]+% tests passed' "$work/access.log" | sed "s|^|setup-check: in $src: |"
say "the tests that become an ordinary user pass in root's own checkout"
touch "$passed"
echo "setup-check: passed"
