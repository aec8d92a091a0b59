#!/usr/bin/env bash
# Runs the example application three times on one data container, as a desktop window, as a phone, and
# on the legacy engine (its config.xml switched to ORVUIWebViewEngine): every plugin on its page answers,
# each run quits cleanly with a PNG (of the page, then of the phone's screen), the page tells whether it
# has a status bar and a keyboard, and each run finds what the one before stored.
set -u
orvanta=$1 app=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
source "$(dirname "$0")/run_lib.sh"

fail() {
    echo "FAIL: $*"
    exit 1
}

# The same application on the legacy engine: one preference of its config.xml changed.
legacy="$work/hello-legacy"
cp -r "$app" "$legacy"
sed -i 's/<preference name="OrvantaWebViewEngine" value="ORVWKWebViewEngine" \/>/<preference name="OrvantaWebViewEngine" value="ORVUIWebViewEngine" \/>/' \
    "$legacy/config.xml"
grep -q 'value="ORVUIWebViewEngine" />' "$legacy/config.xml" || fail "the example's config.xml names no engine to switch"

devices=(desktop phone desktop)
apps=("$app" "$app" "$legacy")
for launch in 1 2 3; do
    out="$work/run$launch.txt"
    device=${devices[launch - 1]}
    # The run is quit as a user would once the page has heard from every plugin and the picture is written.
    start_run "$out" "$orvanta" run "${apps[launch - 1]}" --headless --device "$device" --data-dir "$work/data" \
        --screenshot "$work/hello$launch.png" --exit-after 600
    wait_for '[hello] done: ' && wait_for "orvanta: wrote the screenshot $work/hello$launch.png"
    quit_run
    sed "s/^/run $launch: /" "$out"
    [ "$run_rc" -eq 0 ] || fail "run $launch exited with status $run_rc"
    grep -q '\[hello\] done: 12 ok, 0 error' "$out" || fail "run $launch: not every plugin answered"
    grep -q "SQLite: ok - .*launch #$launch of hello.db" "$out" || fail "run $launch: the database is not launch #$launch"
    grep -q 'event: pause' "$out" || fail "run $launch: the page never heard of the quit"
    [ "$(head -c 8 "$work/hello$launch.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "run $launch: $work/hello$launch.png is no PNG"
done
grep -q 'File: ok - .*an earlier launch left "Hello from Orvanta' "$work/run2.txt" || fail "run 2 did not find the file run 1 wrote"
grep -q 'Using UIWebView' "$work/run3.txt" || fail "run 3 did not run on the legacy engine"
# The phone's picture is its whole screen, 375 x 667 points: status bar included, not just the page below it.
[ "$(od -An -tu1 -j16 -N8 "$work/hello2.png" | tr -s ' ' | sed 's/^ //')" = "0 0 1 119 0 0 2 155" ] ||
    fail "run 2: $work/hello2.png is not a picture of the whole 375 x 667 phone screen"
grep -q 'Status bar: ok - no status bar on the desktop' "$work/run1.txt" || fail "run 1: the desktop page saw a status bar"
grep -q 'Keyboard: ok - no on-screen keyboard on the desktop' "$work/run1.txt" || fail "run 1: the desktop page saw a keyboard"
grep -q 'Status bar: ok - a status bar on the phone; visible true' "$work/run2.txt" || fail "run 2: the phone page saw no status bar"
grep -q 'Keyboard: ok - an on-screen keyboard on the phone' "$work/run2.txt" || fail "run 2: the phone page saw no keyboard"
echo "the example ran three times and every plugin answered"
