#!/usr/bin/env bash
# Runs the example application twice on one data container: every plugin on its page answers, each run
# quits cleanly with a PNG of the page, and the second run finds what the first one stored.
set -u
orvanta=$1 app=$2 work=$3
rm -rf "$work" && mkdir -p "$work"

fail() {
    echo "FAIL: $*"
    exit 1
}

for launch in 1 2; do
    out="$work/run$launch.txt"
    "$orvanta" run "$app" --headless --data-dir "$work/data" --screenshot "$work/hello$launch.png" \
        --exit-after 12 >"$out" 2>&1
    rc=$?
    sed "s/^/run $launch: /" "$out"
    [ "$rc" -eq 0 ] || fail "run $launch exited with status $rc"
    grep -q '\[hello\] done: 9 ok, 0 error' "$out" || fail "run $launch: not every plugin answered"
    grep -q "SQLite: ok - .*launch #$launch of hello.db" "$out" || fail "run $launch: the database is not launch #$launch"
    grep -q 'event: pause' "$out" || fail "run $launch: the page never heard of the quit"
    [ "$(head -c 8 "$work/hello$launch.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "run $launch: $work/hello$launch.png is no PNG"
done
grep -q 'File: ok - .*an earlier launch left "Hello from Orvanta' "$work/run2.txt" || fail "run 2 did not find the file run 1 wrote"
echo "the example ran twice and every plugin answered"
