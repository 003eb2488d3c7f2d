#!/usr/bin/env bash
# Throughput of nendaro-convert --text against the floor (read the file, find every '<'),
# on generated record XML of 10 MB, 100 MB and 1 GB, measured side by side with
# /usr/bin/time -v. Best wall time of RUNS runs each; the input is in the page cache.
#
#   bench/run.sh [BUILD_DIR] [SIZES_MB...]
# BASELINE=path/to/another/nendaro-convert adds its row, measured in the same run, and checks
# that both write the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 100 1000)
runs=${RUNS:-3}
data=bench/data
mkdir -p "$data"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

. bench/measure.sh

printf '| file | what | wall s | MB/s | peak RSS MB | x floor | RSS / file |\n'
printf '|---|---|---|---|---|---|---|\n'
for mb in "${sizes[@]}"; do
    file=$data/records-${mb}MB.xml
    [ -f "$file" ] || "$build/bench/gen_records" "$mb" "$file"
    bytes=$(stat -c %s "$file")
    cat "$file" >/dev/null  # into the page cache
    read -r floor_wall floor_rss _ < <(measure "$build/bench/lt_floor" "$file")
    read -r conv_wall conv_rss _ < <(measure "$build/tools/nendaro-convert" --text "$file" "$out/out.xls")
    rows=("floor|$floor_wall|$floor_rss" "nendaro-convert --text|$conv_wall|$conv_rss")
    if [ -n "${BASELINE:-}" ]; then
        read -r base_wall base_rss _ < <(measure "$BASELINE" --text "$file" "$out/base.xls")
        rows+=("baseline --text|$base_wall|$base_rss")
        cmp -s "$out/out.xls" "$out/base.xls" || echo "| ${mb} MB | OUTPUTS DIFFER from the baseline |"
    fi
    for row in "${rows[@]}"; do
        IFS='|' read -r what wall rss <<<"$row"
        awk -v f="${mb} MB" -v w="$what" -v t="$wall" -v r="$rss" -v b="$bytes" -v fl="$floor_wall" 'BEGIN {
            printf "| %s | %s | %.3f | %.0f | %.0f | %.2f | %.2f |\n", f, w, t, b / 1e6 / (t > 0 ? t : 1e-3), r / 1024, t / (fl > 0 ? fl : 1e-3), r * 1024 / b
        }'
    done
done
