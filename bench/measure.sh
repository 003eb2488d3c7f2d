# Sourced by the benchmark scripts. measure COMMAND...: runs COMMAND $runs times under
# /usr/bin/time -v (its output thrown away) and prints "wall_seconds peak_rss_kb cpu_seconds"
# of the fastest run, cpu being user + system time over all its threads. Needs $runs and a
# scratch folder $out.
measure() {
    local best_wall="" best_rss="" best_cpu=""
    for _ in $(seq "$runs"); do
        /usr/bin/time -v -o "$out/time" "$@" >/dev/null
        local wall rss cpu
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$out/time")
        rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time")
        cpu=$(awk -F': ' '/(User|System) time \(seconds\)/ {s += $2} END {print s}' "$out/time")
        if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN {exit !(a < b)}'; then
            best_wall=$wall
            best_rss=$rss
            best_cpu=$cpu
        fi
    done
    echo "$best_wall $best_rss $best_cpu"
}
