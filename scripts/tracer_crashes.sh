#!/usr/bin/env bash
# Prints the names of the failed tests of the last ctest run (in the Testing/Temporary folder given)
# when every one of them failed only because LeakSanitizer's own tracer crashed at process exit
# ("Tracer caught signal"); prints nothing when any failed test failed otherwise (or nothing is known).
set -euo pipefail
dir=$1
failed="$dir/LastTestsFailed.log"
log="$dir/LastTest.log"
[ -s "$failed" ] && [ -s "$log" ] || exit 0
names=()
while IFS=: read -r _ name; do
    [ -n "$name" ] && names+=("$name")
done <"$failed"
[ "${#names[@]}" -gt 0 ] || exit 0
for name in "${names[@]}"; do
    # The test's section of the log: from its "Testing: NAME" line to its '"NAME" end time' line.
    output=$(awk -v name="$name" '
        $0 ~ ("^[0-9]+/[0-9]+ Testing: " name "$") { inside = 1 }
        inside { print }
        inside && index($0, "\"" name "\" end time") == 1 { inside = 0 }' "$log")
    grep -q "Tracer caught signal" <<<"$output" || exit 0
done
echo "${names[*]}"
