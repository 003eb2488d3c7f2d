#!/usr/bin/env bash
# Several sheets against one: ROWS records of 10 fields saved as one table, and as SHEETS
# tables of ROWS / SHEETS rows each on the sheets of one workbook (bench/save_sheets.cpp),
# each format, run in turns (bench/turns.sh), best of RUNS. Reports the save alone (the
# program's own clock) and the process (/usr/bin/time -v: wall, CPU of all threads, peak
# memory), and the ratios of several sheets to one.
#   bench/sheets_save.sh [BUILD_DIR] [SHEETS]
#   XLS_ROWS=65535 XLSX_ROWS=500000 RUNS=3 bench/sheets_save.sh build 3
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sheets=${2:-3}
runs=${RUNS:-3}
save=$(realpath "$build/bench/save_sheets")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

. bench/turns.sh
for ext in xls xlsx; do
    if [ "$ext" = xls ]; then rows=${XLS_ROWS:-65535}; else rows=${XLSX_ROWS:-500000}; fi
    # The tables alone (no save) too: what several tables cost in memory before any sheet.
    labels=(one several tables-one tables-several)
    commands=("$save $rows 10 1 $out/one.$ext $out/one.$ext.seconds"
        "$save $rows 10 $sheets $out/several.$ext $out/several.$ext.seconds"
        "$save $rows 10 1 - -" "$save $rows 10 $sheets - -")
    unset wall cpu rss
    declare -A wall cpu rss
    run_in_turns "$runs" "$out"
    one_save=$(sort -g "$out/one.$ext.seconds" | head -1)
    several_save=$(sort -g "$out/several.$ext.seconds" | head -1)
    printf '%-4s %7d rows, 1 sheet:   save %6.2f s  process wall %6.2f s  cpu %6.2f s  peak %7d KB\n' \
        "$ext" "$rows" "$one_save" "${wall[one]}" "${cpu[one]}" "${rss[one]}"
    printf '%-4s %7d rows, %d sheets:  save %6.2f s  process wall %6.2f s  cpu %6.2f s  peak %7d KB\n' \
        "$ext" "$rows" "$sheets" "$several_save" "${wall[several]}" "${cpu[several]}" "${rss[several]}"
    printf '%-4s the tables alone: peak %7d KB as 1, %7d KB as %d\n' "$ext" "${rss[tables-one]}" \
        "${rss[tables-several]}" "$sheets"
    printf '%-4s %d sheets / 1: save %.3fx  wall %.3fx  peak %.3fx\n' "$ext" "$sheets" \
        "$(awk -v a="$several_save" -v b="$one_save" 'BEGIN {print a / b}')" \
        "$(awk -v a="${wall[several]}" -v b="${wall[one]}" 'BEGIN {print a / b}')" \
        "$(awk -v a="${rss[several]}" -v b="${rss[one]}" 'BEGIN {print a / b}')"
done
