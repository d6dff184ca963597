#!/usr/bin/env bash
# The sample scripts in examples/ do what the README says of them: the Windows-made ones do not
# run as they are, and after cgi-lf-convert each runs, holds no CR, and converts to itself.
set -euo pipefail
cgi_lf_convert=$1
examples=$(cd "$(dirname "$0")/../examples" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/cgi-lf-examples.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -p "$examples"/*.cgi "$work"/
cd "$work"
fail() { echo "examples: $*" >&2; exit 1; }

# The shell script stops at its interpreter line while it has a CR in it.
if ./date.cgi >/dev/null 2>&1; then fail "date.cgi runs before it is converted"; fi
cmp -s hello.cgi "$examples/hello.cgi" || fail "hello.cgi differs from examples/"

for script in *.cgi; do
    "$cgi_lf_convert" "$script" || fail "cgi-lf-convert $script failed"
    if grep -q $'\r' "$script"; then fail "$script still holds a CR"; fi
    [ -x "$script" ] || fail "$script lost its execute bit"
    before=$(cksum <"$script")
    "$cgi_lf_convert" "$script" || fail "a second cgi-lf-convert $script failed"
    [ "$(cksum <"$script")" = "$before" ] || fail "$script changed on its second conversion"
done
cmp -s hello.cgi "$examples/hello.cgi" || fail "the already converted hello.cgi was changed"

# Output taken whole: grep -q leaving early would end a script with SIGPIPE under pipefail.
runs() { local out; out=$("${@:2}") && grep -q "$1" <<<"$out"; }
runs '^Content-Type: text/plain$' ./date.cgi || fail "date.cgi does not run once converted"
runs '^Hello from a Unix script$' ./hello.cgi || fail "hello.cgi does not run"
if command -v perl >/dev/null; then
    perl -c guestbook.cgi 2>/dev/null || fail "guestbook.cgi is not valid Perl once converted"
    runs '^Visits: 1$' ./counter.cgi || fail "counter.cgi does not run once converted"
fi
if command -v python3 >/dev/null; then
    runs '^Query: a=1$' env QUERY_STRING=a=1 ./query.cgi || fail "query.cgi does not run"
fi
echo "examples: every sample converts, runs, and converts to itself"
