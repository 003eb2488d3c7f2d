#!/usr/bin/env bash
# The Debian package as cpack makes it from a build: its file list, its control fields and the
# programs' run path; and nendaro-convert's --help against its man page.
#   check_package.sh BUILD_DIR PACKAGING_DIR VERSION
set -u
build=$1
packaging=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
arch=$(dpkg --print-architecture)
deb="$work/nendaro_${version}_$arch.deb"
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"): $(ls "$work")"; exit 1; }

# Files, directories left out.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
want=$(sort <<'LIST'
./usr/bin/nendaro
./usr/bin/nendaro-convert
./usr/share/applications/org.nendaro.Nendaro.desktop
./usr/share/icons/hicolor/scalable/apps/org.nendaro.Nendaro.svg
./usr/share/man/man1/nendaro-convert.1
./usr/share/metainfo/org.nendaro.Nendaro.metainfo.xml
LIST
)
[ "$files" = "$want" ] || fail "files:"$'\n'"$files"$'\n'"want:"$'\n'"$want"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = nendaro ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
# Workbooks need no office: nothing is recommended for them.
[ -z "$(field Recommends)" ] || fail "Recommends: $(field Recommends)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
description=$(field Description)
[ -n "$description" ] || fail "no Description"
[[ "$description" != *$'\n;'* ]] || fail "Description: $description"
# Stripped: no debugging sections in the programs.
dpkg-deb -x "$deb" "$work/root"
for program in nendaro nendaro-convert; do
    readelf -S "$work/root/usr/bin/$program" | grep -q '\.debug_info' && fail "$program is not stripped"
done
# Computed from the programs: the C and C++ run-times, Qt, libxlsxwriter; and the Qt platform
# plugins, which no library names. Nothing of LibreOffice.
depends=$(field Depends)
for package in libc6 libstdc++6 libqt6widgets6 libqt6core6 libxlsxwriter qt6-qpa-plugins; do
    [[ ",$depends," == *[\ ,]$package[\ ,\(0-9]* ]] || fail "Depends lacks $package: $depends"
done
[[ "$depends" != *libreoffice* && "$depends" != *libuno* ]] || fail "Depends names the office: $depends"

for program in nendaro nendaro-convert; do
    readelf -d "$work/root/usr/bin/$program" | grep -qE "R(UN)?PATH" &&
        fail "$program has a run path"
done
"$work/root/usr/bin/nendaro-convert" --version | grep -qx "nendaro-convert $version" ||
    fail "the packaged nendaro-convert does not run"

# Every option that --help describes is in the man page, and the other way round.
help_options=$("$build/tools/nendaro-convert" --help | grep -oE '(^|[ [])--?[a-z]+' |
    tr -d ' [' | sort -u)
man_options=$(grep -oE '^\.(B|BI|BR|RB) [^ ]*\\-[^ ]*' "$packaging/nendaro-convert.1" |
    grep -oE '\\-(\\-)?[a-z]+' | sed 's/\\//g' | sort -u)
[ "$help_options" = "$man_options" ] ||
    fail "options in --help:"$'\n'"$help_options"$'\n'"in the man page:"$'\n'"$man_options"

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
