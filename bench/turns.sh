# Sourced by the benchmark scripts: runs the commands of the arrays labels and commands in
# turns, so that a machine shared with others disturbs them alike, and keeps of each label
# its fastest run's wall time, CPU time (user + system, all threads) and peak memory, from
# /usr/bin/time -v, in the associative arrays wall, cpu and rss.
#
#   run_in_turns ROUNDS SCRATCH_DIR

declare -A wall cpu rss

run_in_turns() {
    local rounds=$1 scratch=$2 round i label w c r
    for ((round = 0; round < rounds; ++round)); do
        for i in "${!labels[@]}"; do
            label=${labels[$i]}
            # shellcheck disable=SC2086  # the command is split into its words on purpose
            /usr/bin/time -v -o "$scratch/time" ${commands[$i]} >/dev/null
            w=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$scratch/time")
            c=$(awk -F': ' '/(User|System) time \(seconds\)/ {s += $2} END {print s}' "$scratch/time")
            r=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$scratch/time")
            if [ -z "${wall[$label]:-}" ] || awk -v a="$w" -v b="${wall[$label]}" 'BEGIN {exit !(a < b)}'; then
                wall[$label]=$w
                cpu[$label]=$c
                rss[$label]=$r
            fi
        done
    done
}
