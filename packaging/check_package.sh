#!/usr/bin/env bash
# The Debian package that cpack made from a build: its file list, its control fields, its
# changelog and the programs' run path; and each program's --help against its man page.
#   check_package.sh DEB_DIR BUILD_DIR PACKAGING_DIR VERSION PACKAGE_VERSION
set -u
debs=$1
build=$2
packaging=$3
version=$4
package_version=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

arch=$(dpkg --print-architecture)
deb="$debs/nendaro_${package_version}_$arch.deb"
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"): $(ls "$debs")"; exit 1; }

# Files, directories left out.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
want=$(sort <<'LIST'
./usr/bin/nendaro
./usr/bin/nendaro-convert
./usr/share/applications/org.nendaro.nendaro.desktop
./usr/share/icons/hicolor/scalable/apps/org.nendaro.nendaro.svg
./usr/share/lintian/overrides/nendaro
./usr/share/doc/nendaro/changelog.Debian.gz
./usr/share/doc/nendaro/copyright
./usr/share/man/man1/nendaro-convert.1.gz
./usr/share/man/man1/nendaro.1.gz
./usr/share/metainfo/org.nendaro.nendaro.metainfo.xml
LIST
)
[ "$files" = "$want" ] || fail "files:"$'\n'"$files"$'\n'"want:"$'\n'"$want"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = nendaro ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$package_version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
# Workbooks need no office: nothing is recommended for them.
[ -z "$(field Recommends)" ] || fail "Recommends: $(field Recommends)"
[[ "$(field Maintainer)" == *\<*@*.*\> && "$(field Maintainer)" != *localhost* ]] ||
    fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[ -n "$description" ] || fail "no Description"
[[ "$description" != *$'\n;'* ]] || fail "Description: $description"
# apt shows the extended description as it stands: lines of at most 80 characters.
awk 'length > 80 { exit 1 }' <<<"$description" || fail "Description has long lines: $description"
# Stripped: no debugging sections in the programs.
dpkg-deb -x "$deb" "$work/root"
for program in nendaro nendaro-convert; do
    readelf -S "$work/root/usr/bin/$program" | grep -q '\.debug_info' && fail "$program is not stripped"
done
# Computed from the programs: the C and C++ run-times, Qt, libdeflate; and the Qt platform
# plugins, which no library names. Nothing of LibreOffice, nor libxlsxwriter, which only the
# benchmarks and the tests use.
depends=$(field Depends)
for package in libc6 libstdc++6 libqt6widgets6 libqt6core6 libdeflate0 qt6-qpa-plugins; do
    [[ ",$depends," == *[\ ,]$package[\ ,\(0-9]* ]] || fail "Depends lacks $package: $depends"
done
[[ "$depends" != *libreoffice* && "$depends" != *libuno* ]] || fail "Depends names the office: $depends"
[[ "$depends" != *libxlsxwriter* ]] || fail "Depends names libxlsxwriter: $depends"

for program in nendaro nendaro-convert; do
    readelf -d "$work/root/usr/bin/$program" | grep -qE "R(UN)?PATH" &&
        fail "$program has a run path"
done
"$work/root/usr/bin/nendaro-convert" --version | grep -qx "nendaro-convert $version" ||
    fail "the packaged nendaro-convert does not run"

# The changelog's latest entry is this package.
zcat "$work/root/usr/share/doc/nendaro/changelog.Debian.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$package_version" ] ||
    fail "the changelog's latest entry is $changelog_version, the package $package_version"

# Every option that a program's --help describes is in its man page, and the other way round.
for program in tools/nendaro-convert app/nendaro; do
    name=$(basename "$program")
    help_options=$("$build/$program" --help | grep -oE '(^|[ [,])--?[a-z][a-z-]*' |
        tr -d ' [,' | sort -u)
    # The words of the bold-face macros' lines that begin with a dash.
    man_options=$(grep -E '^\.(B|BI|BR|RB) ' "$packaging/$name.1" |
        grep -oE '([ "])\\-(\\-)?[a-z]([a-z]|\\-)*' | tr -d ' "\\' | sort -u)
    [ "$help_options" = "$man_options" ] ||
        fail "options in $name --help:"$'\n'"$help_options"$'\n'"in its man page:"$'\n'"$man_options"
done

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
