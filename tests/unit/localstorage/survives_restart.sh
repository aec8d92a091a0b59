#!/usr/bin/env bash
# Web storage written by a real page survives the loss of the web engine's own store: the first run's
# page writes localStorage and IndexedDB and the termination backup copies them to Documents/Backups;
# the engine's store is wiped; the second run restores the copy at start-up, before the engine opens
# its stores, and its page reads both values back.
set -u
orvanta=$1 app=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
data="$work/data"

fail() {
    echo "FAIL: $*"
    exit 1
}

run() {
    "$orvanta" run "$app" --headless --data-dir "$data" --exit-after 10 >"$work/run$1.txt" 2>&1
    local rc=$?
    sed "s/^/run $1: /" "$work/run$1.txt"
    [ "$rc" -eq 0 ] || fail "run $1 exited with status $rc"
}

run 1
grep -q '\[webstorage\] wrote both' "$work/run1.txt" || fail "run 1: the page did not store its values"
ls "$data"/Documents/Backups/localstorage.appdata.db/*/*/LocalStorage/localstorage.sqlite3 >/dev/null 2>&1 ||
    fail "run 1: no copy of the local storage in Documents/Backups"
ls "$data"/Documents/Backups/localstorage.appdata.db/*/*/IndexedDB/*/IndexedDB.sqlite3 >/dev/null 2>&1 ||
    fail "run 1: no copy of the IndexedDB database in Documents/Backups"
ls "$data"/Documents/Backups/localstorage.appdata.db/*/*/*/*-wal >/dev/null 2>&1 &&
    fail "run 1: a write-ahead log was copied beside its database"

rm -rf "$data/WebEngine/Data"

run 2
grep -q '^Restored: localStorage database$' "$work/run2.txt" || fail "run 2: the copy was not restored at start-up"
grep -q '\[webstorage\] localStorage: hello from the first run; IndexedDB: kept in IndexedDB' "$work/run2.txt" ||
    fail "run 2: the page did not find what the first run stored"
grep -q 'Error in ORVLocalStorage' "$work/run2.txt" && fail "run 2: a copy failed"
echo "web storage survived the loss of the engine's store"
