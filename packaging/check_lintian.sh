#!/usr/bin/env bash
# lintian on the package that cpack made from the package build, and the hardening of its
# programs. Fails on any error or warning that an override in the package does not justify,
# and on every hardening that lintian reports missing (as information only).
#   check_lintian.sh DEB_DIR PACKAGE_VERSION
set -u
debs=$1
package_version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

deb="$debs/nendaro_${package_version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"): $(ls "$debs")"; exit 1; }

# Shown with the overrides and their reasons; told apart by the tags' letters below, as
# lintian counts a shown override among the warnings it fails on.
lintian --info --display-info --show-overrides --fail-on none "$deb" >"$work/lintian" 2>&1 ||
    fail "lintian could not run"
cat "$work/lintian"
grep -E '^[EW]: ' "$work/lintian" >/dev/null && fail "lintian: errors or warnings"
grep -E '^I: .* hardening-' "$work/lintian" >/dev/null && fail "lintian: hardening missing"

# What Debian's flags make of a program, read from the programs themselves: immediate
# binding and read-only relocations (-z relro -z now), a position-independent executable,
# the stack protector and the fortified functions.
dpkg-deb -x "$deb" "$work/root"
for program in nendaro nendaro-convert; do
    file="$work/root/usr/bin/$program"
    readelf -lW "$file" | grep -q GNU_RELRO || fail "$program: no RELRO"
    readelf -dW "$file" | grep -qE 'BIND_NOW|FLAGS_1.* NOW' || fail "$program: not bound now"
    readelf -dW "$file" | grep -qE 'FLAGS_1.* PIE' || fail "$program: not a PIE"
    symbols=$(readelf --dyn-syms -W "$file")
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program: no stack protector"
    grep -qE '__[a-z_]+_chk(@|$| )' <<<"$symbols" || fail "$program: no fortified function"
done

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
