#!/usr/bin/env bash
# The system's low-memory warnings reach the application: with a low-memory monitor on the (here, the
# test's own) system bus, a warning is logged and empties the URL cache.
set -u
source "$(dirname "$0")/run_lib.sh"
orvanta=$1 monitor=$2 example=$3 work=$4
rm -rf "$work" && mkdir -p "$work/data/Library/Caches/nsurlcache"

fail() {
    echo "FAIL: $*"
    for f in "$work"/*.txt; do sed "s|^|$(basename "$f"): |" "$f"; done
    exit 1
}

dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus-address" 4>"$work/bus-pid" ||
    fail "no bus"
export DBUS_SYSTEM_BUS_ADDRESS=$(cat "$work/bus-address")
mkfifo "$work/warn"
"$monitor" <"$work/warn" >"$work/monitor.txt" 2>&1 &
monitor_pid=$!
exec 5>"$work/warn"
trap 'exec 5>&-; kill "$monitor_pid" "$(cat "$work/bus-pid")" 2>/dev/null' EXIT
tries=600
until grep -qx owned "$work/monitor.txt"; do
    ((tries-- > 0)) && kill -0 "$monitor_pid" 2>/dev/null || fail "the monitor did not own its name"
    sleep 0.1
done

echo "cached" >"$work/data/Library/Caches/nsurlcache/entry"
start_run "$work/out.txt" "$orvanta" run "$example" --headless --data-dir "$work/data" --exit-after 600
wait_for '[hello] done: ' || fail "the example did not run"
[ -f "$work/data/Library/Caches/nsurlcache/entry" ] || fail "the URL cache was emptied before any warning"
echo >&5
wait_for "The system is short of memory: the application is told" || fail "the warning did not reach the application"
[ -z "$(ls -A "$work/data/Library/Caches/nsurlcache")" ] || fail "the URL cache was not emptied"
quit_run
[ "$run_rc" -eq 0 ] || fail "the run exited with status $run_rc"
echo "the system's memory warnings reach the application"
