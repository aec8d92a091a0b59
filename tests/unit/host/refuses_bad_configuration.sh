#!/usr/bin/env bash
# Runs the example application with a plugin preference it cannot work with: the command stops while
# the application starts, says why, and never shows the page.
set -u
orvanta=$1 app=$2 work=$3
rm -rf "$work" && mkdir -p "$work"

fail() {
    echo "FAIL: $*"
    exit 1
}

cp -r "$app" "$work/app"
sed -i 's/name="iosPersistentFileLocation" value="[^"]*"/name="iosPersistentFileLocation" value="bogus"/' \
    "$work/app/config.xml"
grep -q 'value="bogus"' "$work/app/config.xml" || fail "the example names no iosPersistentFileLocation"
out="$work/run.txt"
"$orvanta" run "$work/app" --headless --data-dir "$work/data" --exit-after 12 >"$out" 2>&1
rc=$?
cat "$out"
[ "$rc" -eq 1 ] || fail "exited with status $rc, not 1"
grep -q 'the application cannot start: File plugin configuration error: Please set iosPersistentFileLocation' "$out" ||
    fail "the reason is not given"
if grep -q '\[hello\]' "$out"; then
    fail "the page was started"
fi
echo "the application stopped at start-up with its configuration error"
