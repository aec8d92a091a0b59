#!/usr/bin/env bash
# Runs copies of the example application whose bundle files are damaged: each run stops at start-up
# with status 1 and one line naming what is wrong, never with an uncaught exception.
set -u
orvanta=$1 app=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
failures=0

# The Info.plist of the copy with its CFBundleIdentifier entry replaced by $1 (nothing: removed).
identifier() {
    python3 - "$1" <<'PY'
import re, sys
text = open('Info.plist').read()
changed = re.sub(r'<key>CFBundleIdentifier</key>\s*<string>[^<]*</string>', sys.argv[1], text)
assert changed != text
open('Info.plist', 'w').write(changed)
PY
}

# name | how the copy is damaged | the reason the run must give
cases=(
    "no-identifier|identifier ''|Info.plist needs a CFBundleIdentifier, a reverse-DNS identifier such as org.example.myapp"
    "number-identifier|identifier '<key>CFBundleIdentifier</key><integer>7</integer>'|Info.plist needs a CFBundleIdentifier, a reverse-DNS identifier such as org.example.myapp"
    "path-identifier|identifier '<key>CFBundleIdentifier</key><string>../../elsewhere</string>'|Info.plist needs a CFBundleIdentifier, a reverse-DNS identifier such as org.example.myapp, not '../../elsewhere'"
    "plist-garbage|echo garbage >Info.plist|Info.plist is not a valid property list: line 1 col 1: syntax error"
    "plist-array|echo '<plist><array/></plist>' >Info.plist|Info.plist must hold a dictionary at the top"
    "config-garbage|echo '<widget><preference' >config.xml|config.xml parse error line 1 col 9"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name damage reason <<<"$entry"
    cp -r "$app" "$work/$name"
    (cd "$work/$name" && eval "$damage")
    out="$work/$name.txt"
    "$orvanta" run "$work/$name" --data-dir "$work/$name-data" --exit-after 0 >"$out" 2>&1
    rc=$?
    if [ "$rc" -ne 1 ]; then
        echo "FAIL: $name: exited with status $rc, not 1"
        failures=$((failures + 1))
    fi
    if ! grep -qF "orvanta: the application cannot start: " "$out" || ! grep -qF "$reason" "$out"; then
        echo "FAIL: $name: the reason '$reason' is not given"
        failures=$((failures + 1))
    fi
    if grep -q 'terminate called' "$out"; then
        echo "FAIL: $name: an exception ended the program"
        failures=$((failures + 1))
    fi
    sed "s/^/$name: /" "$out"
done
[ "$failures" -eq 0 ] || exit 1
echo "every damaged bundle was refused with its reason"
