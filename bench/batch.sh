#!/usr/bin/env bash
# nendaro-convert -o DIR (many files in one run) against one run per file, side by side with
# hyperfine, and the peak memory of the batch run with /usr/bin/time -v:
#   - 50 record files of 100 rows to .xls (one server for the batch, one per file otherwise);
#   - 20 record files of 20 MB to .txt (loading and saving overlapped on two threads).
# The files are kept in memory (/dev/shm) so that the disk does not take part; WORK_DIR=/var/tmp
# puts them on a disk, where the syncs that make each save durable take their part.
#
#   bench/batch.sh [BUILD_DIR]        RUNS=n sets hyperfine's runs of the .txt rows (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
convert=$(realpath "$build/tools/nendaro-convert")
runs=${RUNS:-3}
work=$(mktemp -d -p "${WORK_DIR:-/dev/shm}" nendaro-batch-XXXXXX)
trap 'rm -rf "$work"' EXIT

peak_rss_mb() {
    /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>&1
    awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/time"
}

# --- 50 x 100 rows to .xls ----------------------------------------------------------------
mkdir -p "$work/small" "$work/xls-one" "$work/xls-each"
for i in $(seq -w 1 50); do
    awk -v n="$i" 'BEGIN {
        printf "<?xml version=\"1.0\"?>\r\n<orders>\r\n";
        for (r = 1; r <= 100; r++)
            printf "\t<order>\r\n\t\t<id>%d</id>\r\n\t\t<customer>customer %d</customer>\r\n\t\t<date>2026-%02d-%02d</date>\r\n\t\t<amount>%d.%02d</amount>\r\n\t\t<status>open</status>\r\n\t</order>\r\n", n * 1000 + r, r * 7, r % 12 + 1, r % 28 + 1, r * 13, r % 100;
        printf "</orders>\r\n" }' >"$work/small/orders-$i.xml"
done
echo "## 50 files x 100 rows to .xls"
hyperfine --runs 1 --shell bash --export-markdown "$work/xls.md" \
    -n "one run: nendaro-convert -o DIR (50 files)" \
    "'$convert' -o '$work/xls-one' '$work'/small/*.xml" \
    -n "50 runs: nendaro-convert IN OUT" \
    "for f in '$work'/small/*.xml; do '$convert' \"\$f\" '$work/xls-each/'\$(basename \"\$f\" .xml).xls; done" \
    >/dev/null
cat "$work/xls.md"
echo "peak RSS of the one run: $(peak_rss_mb "$convert" -o "$work/xls-one" "$work"/small/*.xml) MB"

# --- 20 x 20 MB to .txt ---------------------------------------------------------------------
rm -rf "$work/small" "$work/xls-one" "$work/xls-each"
mkdir -p "$work/big" "$work/txt-one" "$work/txt-each"
for i in $(seq -w 1 20); do "$build/bench/gen_records" 20 "$work/big/records-$i.xml" "$i" >/dev/null; done
echo
echo "## 20 files x 20 MB to .txt"
hyperfine --warmup 1 --runs "$runs" --shell bash --export-markdown "$work/txt.md" \
    -n "one run: nendaro-convert --format txt -o DIR (20 files)" \
    "'$convert' --format txt -o '$work/txt-one' '$work'/big/*.xml" \
    -n "20 runs: nendaro-convert --text IN OUT" \
    "for f in '$work'/big/*.xml; do '$convert' --text \"\$f\" '$work/txt-each/'\$(basename \"\$f\" .xml).txt; done" \
    >/dev/null
cat "$work/txt.md"
echo "peak RSS of the one run: $(peak_rss_mb "$convert" --format txt -o "$work/txt-one" "$work"/big/*.xml) MB;" \
    "of one separate run: $(peak_rss_mb "$convert" --text "$work/big/records-01.xml" "$work/one.txt") MB"
for f in "$work"/txt-one/*.txt; do
    cmp -s "$f" "$work/txt-each/$(basename "$f")" || { echo "outputs differ: $(basename "$f")"; exit 1; }
done
