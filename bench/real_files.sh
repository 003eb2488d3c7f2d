#!/usr/bin/env bash
# The tables that XML files Debian ships give in both readings: columns, rows, and columns
# that hold nothing but blanks. These are a real user's first files.
#
#   bench/real_files.sh [BUILD_DIR] [FILE...]
# Defaults: evdev.xml (xkb-data), freedesktop.org.xml (shared-mime-info), vk.xml
# (libvulkan-dev); files that are not installed are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(/usr/share/X11/xkb/rules/evdev.xml
    /usr/share/mime/packages/freedesktop.org.xml /usr/share/vulkan/registry/vk.xml)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

printf '| file | reading | columns | rows | blank-only columns |\n|---|---|---|---|---|\n'
for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    for reading in default xml; do
        option=()
        [ "$reading" = xml ] && option=(--xml)
        "$build/tools/nendaro-convert" --text "${option[@]}" "$file" "$out/table.txt" 2>/dev/null ||
            { echo "| $(basename "$file") | $reading | failed | | |"; continue; }
        # Lines end in CR LF; a name in the default reading may hold a bare LF.
        awk -F'\t' -v RS='\r\n' -v f="$(basename "$file")" -v r="$reading" '
            NR == 1 { columns = NF; next }
            { rows++; for (i = 1; i <= NF; i++) if ($i ~ /[^ ]/) filled[i] = 1 }
            END {
                blank = 0
                for (i = 1; i <= columns; i++) if (!(i in filled)) blank++
                printf "| %s | %s | %d | %d | %d |\n", f, r, columns, rows, blank
            }' "$out/table.txt"
    done
done
