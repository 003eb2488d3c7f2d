#!/usr/bin/env bash
# --combine against the files converted one by one: FILES generated record files of SIZE_MB
# each (20 of 20 MB by default), each form run in turns (bench/turns.sh), best of RUNS, with
# /usr/bin/time -v: wall, CPU (all threads) and peak memory.
#   one by one   nendaro-convert F.xml F.EXT for every file, the times summed (the memory: the
#                largest of them)
#   combined     nendaro-convert --combine ALL.EXT F1.xml ... FN.xml
# for EXT txt and xlsx (SUFFIXES="txt xlsx" by default).
#   bench/combine.sh [BUILD_DIR] [FILES] [SIZE_MB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${2:-20}
mb=${3:-20}
runs=${RUNS:-3}
suffixes=${SUFFIXES:-"txt xlsx"}
data=${BENCH_DATA:-bench/data}/combine-${files}x${mb}MB
convert=$(realpath "$build/tools/nendaro-convert")
mkdir -p "$data"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
inputs=()
for i in $(seq -w 1 "$files"); do
    f=$data/part$i.xml
    # Each file its own records: the generator's records, their ids moved on by the file's number.
    [ -f "$f" ] || "$build/bench/gen_records" "$mb" "$f" >/dev/null
    inputs+=("$f")
done

. bench/turns.sh
for ext in $suffixes; do
    labels=() commands=()
    for i in "${!inputs[@]}"; do
        labels+=("one-$i")
        commands+=("$convert ${inputs[$i]} $out/one-$i.$ext")
    done
    labels+=(combined)
    commands+=("$convert --combine $out/all.$ext ${inputs[*]}")
    unset wall cpu rss
    declare -A wall cpu rss
    run_in_turns "$runs" "$out"
    sum_wall=0 sum_cpu=0 max_rss=0
    for i in "${!inputs[@]}"; do
        sum_wall=$(awk -v a="$sum_wall" -v b="${wall[one-$i]}" 'BEGIN {print a + b}')
        sum_cpu=$(awk -v a="$sum_cpu" -v b="${cpu[one-$i]}" 'BEGIN {print a + b}')
        [ "${rss[one-$i]}" -gt "$max_rss" ] && max_rss=${rss[one-$i]}
    done
    printf '%-5s one by one: wall %6.2f s  cpu %6.2f s  peak %7d KB (largest)\n' "$ext" "$sum_wall" "$sum_cpu" "$max_rss"
    printf '%-5s combined:   wall %6.2f s  cpu %6.2f s  peak %7d KB   (%.3fx the wall)\n' "$ext" \
        "${wall[combined]}" "${cpu[combined]}" "${rss[combined]}" \
        "$(awk -v a="${wall[combined]}" -v b="$sum_wall" 'BEGIN {print a / b}')"
done
