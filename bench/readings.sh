#!/usr/bin/env bash
# The readings side by side on one generated record file (100 MB by default), measured with
# /usr/bin/time -v, best wall time of RUNS runs each, input in the page cache:
#   floor                  read the file, find every '<'
#   default reading        the load alone (bench/load_table), then nendaro-convert --text,
#                          which loads and saves the tab-separated file
#   baseline               BASELINE=path/to/another/nendaro-convert, the same file
#   UTF-16 LE              nendaro-convert --text on the file's UTF-16 LE twin (with a mark)
#   bare parse             libxml2's SAX2 parse of the twin whose ids are attributes
#   XML reading            the load alone (load_table --xml), then nendaro-convert --xml --text,
#                          on that twin
#   record reading         nendaro-convert --record record --text, and --records (the record
#                          guessed), on that twin
#   xmllint --sax          for reference
#
#   bench/readings.sh [BUILD_DIR] [SIZE_MB]
# HYPERFINE=1 adds hyperfine's comparison of the pairs that have targets (mean and spread of
# 10 runs each): the default reading against the floor (and BASELINE), the UTF-16 LE twin
# against the UTF-8 file, and the XML reading against the bare parse.
# The files go to BENCH_DATA (bench/data by default), the outputs to TMPDIR; both may be
# /dev/shm where the disk is short of room.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mb=${2:-100}
runs=${RUNS:-3}
data=${BENCH_DATA:-bench/data}
mkdir -p "$data"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

. bench/measure.sh

utf8=$data/records-${mb}MB.xml
utf16=$data/records-${mb}MB-utf16le.xml
attr=$data/records-${mb}MB-id-attribute.xml
[ -f "$utf8" ] || "$build/bench/gen_records" "$mb" "$utf8"
if [ ! -f "$utf16" ]; then
    { printf '\xff\xfe'; sed '1s/encoding="UTF-8"/encoding="UTF-16"/' "$utf8" | iconv -f UTF-8 -t UTF-16LE; } >"$utf16"
fi
[ -f "$attr" ] || "$build/bench/gen_records" --id-attribute "$mb" "$attr"
cat "$utf8" "$utf16" "$attr" >/dev/null  # into the page cache

convert=$build/tools/nendaro-convert
rows=()
row() { # LABEL FILE COMMAND...
    local label=$1 file=$2
    shift 2
    local wall rss cpu
    read -r wall rss cpu < <(measure "$@")
    rows+=("$label|$(basename "$file")|$wall|$rss|$cpu")
}
row "floor" "$utf8" "$build/bench/lt_floor" "$utf8"
row "default reading, load alone" "$utf8" "$build/bench/load_table" "$utf8"
row "default reading" "$utf8" "$convert" --text "$utf8" "$out/utf8.txt"
if [ -n "${BASELINE:-}" ]; then
    row "baseline, default reading" "$utf8" "$BASELINE" --text "$utf8" "$out/base.txt"
    cmp -s "$out/utf8.txt" "$out/base.txt" || echo "OUTPUTS DIFFER from the baseline"
fi
row "default reading, UTF-16 LE twin" "$utf16" "$convert" --text "$utf16" "$out/utf16.txt"
cmp -s "$out/utf8.txt" "$out/utf16.txt" || echo "OUTPUTS DIFFER between the UTF-8 and UTF-16 files"
row "default reading, id attributes" "$attr" "$convert" --text "$attr" "$out/attr-default.txt"
row "libxml2 SAX2 bare parse" "$attr" "$build/bench/xml_bare_parse" "$attr"
row "XML reading, load alone" "$attr" "$build/bench/load_table" --xml "$attr"
row "XML reading (--xml)" "$attr" "$convert" --xml --text "$attr" "$out/attr.txt"
row "record reading (--record record)" "$attr" "$convert" --record record --text "$attr" "$out/records.txt"
row "record reading (--records)" "$attr" "$convert" --records --text "$attr" "$out/guessed.txt"
cmp -s "$out/records.txt" "$out/guessed.txt" || echo "OUTPUTS DIFFER between --record and --records"
row "xmllint --sax --noout" "$attr" xmllint --sax --noout "$attr"

printf '| what | file | wall s | CPU s (user + sys) | peak RSS MB |\n|---|---|---|---|---|\n'
for r in "${rows[@]}"; do
    IFS='|' read -r label file wall rss cpu <<<"$r"
    awk -v l="$label" -v f="$file" -v w="$wall" -v r="$rss" -v c="$cpu" \
        'BEGIN {printf "| %s | %s | %.3f | %.2f | %.0f |\n", l, f, w, c, r / 1024}'
done

if [ "${HYPERFINE:-}" = 1 ]; then
    hf() { hyperfine -N -w 2 -r 10 --style basic "$@" 2>&1 | grep -E '^Benchmark|Time \(mean|times faster|±'; }
    baseline=()
    [ -n "${BASELINE:-}" ] && baseline=("$BASELINE --text $utf8 $out/base.txt")
    hf "$build/bench/lt_floor $utf8" "$build/bench/load_table $utf8" \
        "$convert --text $utf8 $out/utf8.txt" "${baseline[@]}"
    hf "$convert --text $utf8 $out/utf8.txt" "$convert --text $utf16 $out/utf16.txt"
    hf "$build/bench/xml_bare_parse $attr" "$build/bench/load_table --xml $attr" \
        "$convert --xml --text $attr $out/attr.txt"
    hf "$convert --xml --text $attr $out/attr.txt" \
        "$convert --record record --text $attr $out/records.txt" \
        "$convert --records --text $attr $out/guessed.txt"
fi
