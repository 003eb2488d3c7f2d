# Sourced by the benchmark scripts. measure COMMAND...: runs COMMAND $runs times under
# /usr/bin/time -v (its output thrown away) and prints "wall_seconds peak_rss_kb" of the
# fastest run. Needs $runs and a scratch folder $out.
measure() {
    local best_wall="" best_rss=""
    for _ in $(seq "$runs"); do
        /usr/bin/time -v -o "$out/time" "$@" >/dev/null
        local wall rss
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$out/time")
        rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time")
        if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN {exit !(a < b)}'; then
            best_wall=$wall
            best_rss=$rss
        fi
    done
    echo "$best_wall $best_rss"
}
