#!/usr/bin/env bash
# The decoding of a legacy encoding: a record file of about SIZE_MB megabytes (100 by default)
# declared windows-1250, most of its values Central European words, saved as .xlsx (every
# text decoded for the workbook and the width fit), and read as XML into tab-separated text
# (the file converted to UTF-8 before the parser). With BASELINE=another nendaro-convert, that
# build runs beside this one.
#
#   bench/legacy_decoding.sh [BUILD_DIR] [SIZE_MB]
#   BASELINE=old/nendaro-convert bench/legacy_decoding.sh build
#
# The programs take turns, RUNS rounds (3 by default), so that a machine shared with others
# disturbs them alike; of each the fastest run is kept, with its CPU time (user + system, all
# threads) and peak memory, from /usr/bin/time -v.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${2:-100}
runs=${RUNS:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

/usr/bin/python3 - "$size" "$out/cp1250.xml" <<'PY'
import random, sys
random.seed(1)
words = ["Törökország", "Šved", "čeština", "řeka", "Łódź", "Győr", "żółw", "Kőszeg", "Ústí",
         "Třebíč", "Dvořák", "ďábel", "síť", "bbb", "plain"]
target = int(sys.argv[1]) * 1000 * 1000
with open(sys.argv[2], "wb") as f:
    f.write(b'<?xml version="1.0" encoding="windows-1250"?>\n<root>\n')
    written, i = 0, 0
    while written < target and i < 1048000:  # within an .xlsx sheet
        w = lambda n: " ".join(random.choice(words) for _ in range(n))
        line = f"\t<e><a>{w(3)}</a><b>{w(2)} {i}</b><c>{i * 7}</c><d>{w(3)}</d></e>\n"
        data = line.encode("cp1250")
        f.write(data)
        written += len(data)
        i += 1
    f.write(b"</root>\n")
PY

labels=(xlsx xml-text)
commands=("$build/tools/nendaro-convert $out/cp1250.xml $out/ours.xlsx"
    "$build/tools/nendaro-convert --xml --text $out/cp1250.xml $out/ours.txt")
if [ -n "${BASELINE:-}" ]; then
    labels+=(base-xlsx base-xml-text)
    commands+=("$BASELINE $out/cp1250.xml $out/base.xlsx"
        "$BASELINE --xml --text $out/cp1250.xml $out/base.txt")
fi

# shellcheck source=bench/turns.sh
source bench/turns.sh
run_in_turns "$runs" "$out"

printf '%s bytes of windows-1250, best of %d\n' "$(stat -c %s "$out/cp1250.xml")" "$runs"
printf '%-14s %9s %9s %12s\n' "" "wall s" "CPU s" "peak KiB"
for label in "${labels[@]}"; do
    printf '%-14s %9.2f %9.2f %12d\n' "$label" "${wall[$label]}" "${cpu[$label]}" "${rss[$label]}"
done
