#!/usr/bin/env bash
# How soon cancelled work ends. Ctrl+C (SIGINT), which nendaro-convert turns into the same
# cancel as the window's Cancel button, is sent to the load of a SIZE_MB file of records
# (3 GB by default) part way, and to the .xlsx save of a table of ROWS rows (a million) twice:
# while its rows are written, and while libxlsxwriter zips the workbook. The figure is the
# time from the signal to the process's end, freeing what the work held included. Each case
# runs RUNS times (3); the slowest and the median are shown. Every run must end with status
# 1, the previous output intact and no temporary left.
#
#   bench/cancel.sh [BUILD_DIR] [SIZE_MB] [ROWS]
#
# The files are made in a folder of their own under $BENCH_DIR (default /tmp) and removed
# afterwards; the 3 GB file needs that much free space there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mb=${2:-3072}
rows=${3:-1000000}
runs=${RUNS:-3}
convert=$build/tools/nendaro-convert
work=$(mktemp -d "${BENCH_DIR:-/tmp}/nendaro-cancel-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

now() { date +%s%N; }

# Runs nendaro-convert ARGS... in the background (SIGINT at its default, as from a terminal),
# waits until the shell function WHEN succeeds, sends SIGINT and prints the milliseconds
# until the process ended. Fails unless it ended with status 1, OUTPUT holding what it held
# and no temporary beside it or in TMPDIR.
cancel_run() {
    local when=$1 output=$2
    shift 2
    printf 'previous' >"$output"
    TMPDIR=$work/tmp env --default-signal=INT "$convert" "$@" 2>"$work/stderr" &
    local pid=$!
    until "$when"; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "the work ended before it was cancelled: make it larger" >&2
            exit 1
        fi
        sleep 0.02
    done
    local start status=0
    start=$(now)
    kill -INT "$pid"
    wait "$pid" || status=$?
    local end
    end=$(now)
    if [ "$status" -ne 1 ] || [ "$(cat "$output")" != previous ] ||
        [ -n "$(ls -A "$work/tmp")" ] || [ "$(ls -A "$(dirname "$output")" | wc -l)" -ne 1 ]; then
        echo "cancelled run left something: status $status" >&2
        ls -la "$work/tmp" "$(dirname "$output")" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    echo $(((end - start) / 1000000))
}

# The moments to cancel at.
started_at=0
loading() { [ $(($(now) - started_at)) -gt $((LOAD_AFTER_MS * 1000000)) ]; }
# (pid and output are cancel_run's.) The workbook's temporaries are unnamed files in TMPDIR,
# seen among the process's open files; the zip is a temporary beside the output.
writing_rows() {
    ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -- "-> $work/tmp/" &&
        [ $(($(now) - started_at)) -gt $((ROWS_AFTER_MS * 1000000)) ]
}
zipping() {
    [ "$(ls -A "$(dirname "$output")" | wc -l)" -gt 1 ] || return 1
    sleep "${ZIP_AFTER:-0.5}"  # into the zip
}
LOAD_AFTER_MS=${LOAD_AFTER_MS:-4000}  # well into the load of 3 GB
ROWS_AFTER_MS=${ROWS_AFTER_MS:-2000}  # after the load: the workbook's rows are being written

# Prints "label  slowest  median" over the runs of one case.
report() {
    local label=$1
    shift
    local sorted
    sorted=$(printf '%s\n' "$@" | sort -n)
    printf '%-34s %6s ms %6s ms   (%s)\n' "$label" "$(tail -n1 <<<"$sorted")" \
        "$(sed -n "$((($# + 1) / 2))p" <<<"$sorted")" "$*"
}

"$build/bench/gen_records" "$mb" "$work/records.xml" >/dev/null
/usr/bin/python3 bench/gen_table.py "$rows" "$work/table.xml"
mkdir "$work/load" "$work/save"

load=() rowsPhase=() zipPhase=()
for ((i = 0; i < runs; ++i)); do
    started_at=$(now)
    load+=("$(cancel_run loading "$work/load/records.txt" --text "$work/records.xml" "$work/load/records.txt")")
    started_at=$(now)
    rowsPhase+=("$(cancel_run writing_rows "$work/save/table.xlsx" "$work/table.xml" "$work/save/table.xlsx")")
    zipPhase+=("$(cancel_run zipping "$work/save/table.xlsx" "$work/table.xml" "$work/save/table.xlsx")")
done

printf 'from Ctrl+C to the end of the process, %d runs: %-10s %9s\n' "$runs" slowest median
report "load of $mb MB" "${load[@]}"
report ".xlsx save of $rows rows, rows" "${rowsPhase[@]}"
report ".xlsx save of $rows rows, zip" "${zipPhase[@]}"
