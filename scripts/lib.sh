# shellcheck shell=bash
# What the commands of scripts/ share, sourced by them: the checkout's owner and its files.

# give_back CHECKOUT: run as root (sudo) in another user's checkout, gives what root made in it
# (build folders, ctest's records, a package's tree) back to that user, so that their own next
# build, test or git status can deal with it. Nothing to do for root's own checkout.
give_back() {
    local checkout=$1 owner
    [ "$(id -u)" -eq 0 ] || return 0
    owner=$(stat -c %u:%g "$checkout")
    [ "${owner%%:*}" != 0 ] || return 0
    find "$checkout" -xdev -uid 0 -print0 | xargs -0 -r chown -h "$owner" || true
}

# checkout_files CHECKOUT: the checkout's files, NUL-separated and relative to it: those git knows
# (tracked, or new and not ignored, and not deleted), or, outside a git tree, all but the builds.
checkout_files() {
    local checkout=$1
    if git -C "$checkout" rev-parse --git-dir >/dev/null 2>&1; then
        # shellcheck disable=SC2016 # the inner shell expands "$f"
        (cd "$checkout" && git ls-files -z --cached --others --exclude-standard |
            xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh)
    else
        (cd "$checkout" && find . \( -path './build*' -o -path ./.git \) -prune -o -type f -printf '%P\0')
    fi
}

# copy_checkout CHECKOUT DEST: a copy of those files in DEST (which exists), with their times.
copy_checkout() {
    local checkout=$1 dest=$2
    checkout_files "$checkout" | (cd "$checkout" && tar --null -T - -cf -) | tar -xf - -C "$dest"
}

# The installed tool of a family whose Debian names carry the LLVM version (clang-tidy-14 on
# Debian 12, -19 on Debian 13): the unversioned name that Debian's defaults provide, or the newest
# versioned one. find_llvm_tool NAME prints its path; nothing and status 1 when there is none.
find_llvm_tool() {
    local name=$1 candidate
    if command -v "$name"; then
        return 0
    fi
    while read -r candidate; do
        if [ "${candidate%-*}" = "$name" ] && [[ ${candidate##*-} =~ ^[0-9]+$ ]]; then
            command -v "$candidate"
            return 0
        fi
    done < <(compgen -c "$name-" | sort -u -V -r)
    return 1
}
