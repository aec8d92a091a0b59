#!/usr/bin/env bash
# Runs every benchmark and prints one table of ratios, each figure against its own floor measured in
# the same run. With --before, the benchmarks of a second build directory (say, one of the previous
# commit) run too, alternating with this one's, so that a change shows its before and after in one run.
#
#   scripts/bench.sh [--before BUILD_DIR] [--rounds N] [--only NAME[,NAME...]] [BUILD_DIR]
#
# BUILD_DIR defaults to build/; its benchmarks are built when missing (-DORV_BUILD_BENCH=ON). Each
# figure is the median of N rounds (default 1). The full output of every run goes to
# BUILD_DIR/bench-logs/. A ratio under 1 is better, except for speeds (marked "faster"), where above 1
# is better. A machine shared with other work disturbs the wall-clock rows most.
set -euo pipefail
cd "$(dirname "$0")/.."

before=""
rounds=1
only=""
build=build
while [ $# -gt 0 ]; do
    case "$1" in
    --before) before=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build=$1; shift ;;
    esac
done

benches=(bridge assets file filetransfer sqlite webkit)
if [ -n "$only" ]; then
    IFS=, read -r -a benches <<<"$only"
fi

# key | figure | floor | aim (<= or >= a value)
rows='echo_median|echo round trip, median|bare WebKitGTK program|<=0.8
echo_p99|echo round trip, p99|bare WebKitGTK program|<=1.0
big_json|3 MB JSON argument and result|bare WebKitGTK program|<=0.8
startup|start to deviceready|bare WebKitGTK program|<=0.8
download_speed|download 200 MiB into a file (faster)|curl -o|>=1.2
download_speed_flushed|the same (faster)|curl -o + one fsync|>=1.2
progress_per_second|progress events per second|(events/s)|<=60
file_write|file write, 64 x 1 MiB|pwrite|<=1.5
file_write_flushed|the same|pwrite + the same fsyncs|<=1.5
memory_after|memory, PSS after the workload|bare WebKitGTK program|<=1.05
flight_10000|calls in flight, 10,000|bare WebKitGTK program|<=0.25
sql_read|SQL read back, 100k rows|SQLite C API|<=1.5
bridge_batch|bridge, batches of 1,000 (CPU)|JSON parse + serialise|<=1.2
assets_small|asset server, 100 small files|direct read|<=1.5'

ensure_built() {
    local dir=$1 targets=()
    for b in "${benches[@]}"; do
        [ -x "$dir/bin/bench_$b" ] || targets+=("bench_$b")
    done
    if [ ${#targets[@]} -gt 0 ]; then
        if [ ! -f "$dir/CMakeCache.txt" ]; then
            cmake -S . -B "$dir" -G Ninja -DORV_BUILD_BENCH=ON >/dev/null
        fi
        grep -q '^ORV_BUILD_BENCH:BOOL=ON' "$dir/CMakeCache.txt" || cmake "$dir" -DORV_BUILD_BENCH=ON >/dev/null
        echo "bench: building ${targets[*]} in $dir"
        cmake --build "$dir" --target "${targets[@]}"
    fi
}

# Runs one benchmark of a build directory; appends "<key> <value>" lines to the figures file.
run_one() {
    local dir=$1 bench=$2 figures=$3 round=$4
    local log="$build/bench-logs/$(basename "$(realpath "$dir")")-$bench-$round.txt"
    echo "bench: $dir/bin/bench_$bench (round $round)" >&2
    if ! "$dir/bin/bench_$bench" >"$log" 2>&1; then
        echo "bench: bench_$bench of $dir failed; its output is in $log" >&2
        return 0
    fi
    awk '$1 == "ratio" { print $2, $3 }' "$log" >>"$figures"
}

ensure_built "$build"
[ -z "$before" ] || ensure_built "$before"
mkdir -p "$build/bench-logs"
now_figures=$(mktemp)
before_figures=$(mktemp)
trap 'rm -f "$now_figures" "$before_figures"' EXIT

for round in $(seq 1 "$rounds"); do
    for b in "${benches[@]}"; do
        [ -z "$before" ] || run_one "$before" "$b" "$before_figures" "$round"
        run_one "$build" "$b" "$now_figures" "$round"
    done
done

# Medians per key, then the table.
awk -v rows="$rows" -v withBefore="${before:+1}" '
function median(list,    n, a, i, j, t) {
    n = split(list, a, " ")
    if (n == 0) return ""
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function shown(v, key) {
    if (v == "") return "-"
    return sprintf(key == "progress_per_second" ? "%.0f" : "%.2fx", v)
}
{ file = (FILENAME == ARGV[1]) ? 1 : 2 }
file == 1 { now[$1] = now[$1] " " $2; next }
file == 2 { old[$1] = old[$1] " " $2; next }
END {
    n = split(rows, line, "\n")
    if (withBefore) {
        printf "%-40s %-26s %8s %8s %8s  %s\n", "figure", "floor", "aim", "before", "now", "aim met"
    } else {
        printf "%-40s %-26s %8s %8s  %s\n", "figure", "floor", "aim", "now", "aim met"
    }
    for (i = 1; i <= n; i++) {
        split(line[i], f, "|")
        key = f[1]; aim = f[4]
        v = median(now[key]); b = median(old[key])
        op = substr(aim, 1, 2); limit = substr(aim, 3) + 0
        met = (v == "") ? "-" : ((op == "<=" ? v + 0 <= limit : v + 0 >= limit) ? "yes" : "no")
        if (withBefore) {
            printf "%-40s %-26s %8s %8s %8s  %s\n", f[2], f[3], aim, shown(b, key), shown(v, key), met
        } else {
            printf "%-40s %-26s %8s %8s  %s\n", f[2], f[3], aim, shown(v, key), met
        }
    }
}' "$now_figures" "$before_figures"
echo "full output: $build/bench-logs/"
