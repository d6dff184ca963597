# shellcheck shell=bash
# Fresh minimal Debian roots for the package's tests, sourced by install.sh and setup-check.sh:
# of this machine's own release, or of another one (use_suite trixie), from this machine's own
# Debian sources with the release's name put in. What they download is kept between runs in
# ${XDG_CACHE_HOME:-~/.cache}/cgi-lf (outside the checkout): the packages (.deb) in debs/ (debs-
# SUITE/ for another release), and a minimal root as a tarball, made again each week so that it
# stays close to the mirror.

cache_dir=${XDG_CACHE_HOME:-$HOME/.cache}/cgi-lf
mkdir -p "$cache_dir"

. /etc/os-release
host_sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -q -E '^(deb |Types:)' "$f" && host_sources+=("$f")
done
# The apt settings that reaching those sources needs.
root_aptopts=()
while IFS= read -r line; do
    root_aptopts+=(--aptopt="$line")
done < <(apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy) ' || true)

# use_suite SUITE: the roots made from now on are of SUITE (a release's code name).
use_suite() {
    suite=$1
    if [ "$suite" = "$VERSION_CODENAME" ]; then
        root_sources=("${host_sources[@]}")
        debs_dir=$cache_dir/debs
    else
        local dir=$cache_dir/sources-$suite f to
        mkdir -p "$dir"
        root_sources=()
        for f in "${host_sources[@]}"; do
            # Renamed into place: another test may be reading it.
            to=$dir/$(basename "$f")
            sed -E "s/\b$VERSION_CODENAME\b/$suite/g" "$f" >"$to.$$"
            mv "$to.$$" "$to"
            root_sources+=("$to")
        done
        debs_dir=$cache_dir/debs-$suite
    fi
    mkdir -p "$debs_dir"
}
use_suite "$VERSION_CODENAME"

# make_root OUT [MMDEBSTRAP OPTIONS...]: a minimal root made by mmdebstrap into OUT (a folder, or
# a .tar), taking the packages it has from debs/ and leaving there those it downloaded.
make_root() {
    local out=$1
    shift
    # shellcheck disable=SC2016 # mmdebstrap's hook expands "$1", the root
    mmdebstrap --quiet --variant=minbase "${root_aptopts[@]}" --skip=essential/unlink \
        --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
        --setup-hook="sync-in $debs_dir /var/cache/apt/archives/" \
        --customize-hook="sync-out /var/cache/apt/archives $debs_dir" \
        "$@" "$suite" "$out" "${root_sources[@]}" </dev/null
}

# minimal_root DIR: a minimal root in DIR (which must not exist), from this week's tarball, made
# if missing; its package lists are kept, so that apt-get update inside fetches only changes.
minimal_root() {
    local dir=$1 key tarball
    key=$( { echo "$suite"; date -u +%G-%V; cat "${root_sources[@]}"; } | sha256sum | cut -c1-16)
    tarball=$cache_dir/minbase-$suite-$key.tar
    if [ ! -f "$tarball" ]; then
        # Last week's, and those named before the release was in the name.
        rm -f "$cache_dir"/minbase-"$suite"-*.tar "$cache_dir"/minbase-????????????????.tar
        # A name of its own while it is made: another test may make the same root meanwhile.
        make_root "$tarball.$$.tmp" --format=tar --skip=cleanup/apt/lists
        mv "$tarball.$$.tmp" "$tarball"
    fi
    mkdir -p "$dir"
    tar -xf "$tarball" -C "$dir"
}

# debs_in DIR: the kept packages, linked into DIR's apt cache (each root has its own, as apt
# locks it: the install test and the set-up check run side by side).
debs_in() {
    local dir=$1
    mkdir -p "$dir/var/cache/apt/archives"
    find "$debs_dir" -maxdepth 1 -name '*.deb' -exec cp -l -n -t "$dir/var/cache/apt/archives/" {} + 2>/dev/null ||
        find "$debs_dir" -maxdepth 1 -name '*.deb' -exec cp -n -t "$dir/var/cache/apt/archives/" {} +
}
# debs_out DIR: the packages apt downloaded into DIR's cache, kept for the next run.
debs_out() {
    local dir=$1
    find "$dir/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -links 1 \
        -exec cp -n -t "$debs_dir/" {} + || true
}
