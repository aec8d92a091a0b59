#!/usr/bin/env bash
# Links from other applications: `orvanta run APP URL` hands URL to the page's handleOpenURL; with a
# session bus, a second start of the same application hands its URL to the running one and ends, and
# so does a link opened with `gio open` through the application's desktop entry. A URL of a scheme the
# bundle does not declare never reaches the page.
set -u
source "$(dirname "$0")/run_lib.sh"
orvanta=$1 example=$2 work=$3
rm -rf "$work" && mkdir -p "$work/app/www" "$work/xdg-data/applications" "$work/xdg-config"

fail() {
    echo "FAIL: $*"
    for f in "$work"/*.txt; do sed "s|^|$(basename "$f"): |" "$f"; done
    exit 1
}

cp "$example/config.xml" "$work/app/"
cp "$example/www/orvanta.js" "$work/app/www/"
cat >"$work/app/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>org.orvanta.linktest</string>
	<key>CFBundleDisplayName</key>
	<string>Links</string>
	<key>CFBundleURLTypes</key>
	<array>
		<dict>
			<key>CFBundleURLName</key>
			<string>org.orvanta.linktest</string>
			<key>CFBundleURLSchemes</key>
			<array><string>OrvLink</string></array>
		</dict>
	</array>
</dict>
</plist>
PLIST
cat >"$work/app/www/index.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>Links</title>
<script src="orvanta.js"></script>
<script>function handleOpenURL(url) { console.log('[link] ' + url); }</script>
HTML

# A session bus of the test's own.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus-address" 4>"$work/bus-pid" ||
    fail "no session bus"
export DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus-address")
trap 'kill "$(cat "$work/bus-pid")" 2>/dev/null' EXIT

run_app() { "$orvanta" run "$work/app" "$@" --headless --data-dir "$work/data"; }

start_run "$work/first.txt" "$orvanta" run "$work/app" 'orvlink://start?x=1' --headless --data-dir "$work/data" \
    --exit-after 600
wait_for "[link] orvlink://start?x=1" || fail "the start's URL did not reach the page"

run_app 'orvlink://second/path?y=1&z=%20' >"$work/second.txt" 2>&1 || fail "the second start failed"
grep -qF "org.orvanta.linktest runs already: handed it orvlink://second/path?y=1&z=%20" "$work/second.txt" ||
    fail "the second start did not say it handed its URL over"
! grep -qF "the application's data is in" "$work/second.txt" || fail "the second start ran the application"
wait_for "[link] orvlink://second/path?y=1&z=%20" || fail "the second start's URL did not reach the page"

run_app 'https://example.com/' >"$work/undeclared.txt" 2>&1 || fail "the start with an undeclared scheme failed"
wait_for "orvanta: https://example.com/ is not handed to the application: it declares no URL scheme 'https'" ||
    fail "a URL of an undeclared scheme was not refused"

# The desktop's way: the scheme's handler is the application's desktop entry.
cat >"$work/xdg-data/applications/org.orvanta.linktest.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Links
Exec="$orvanta" run "$work/app" --headless --data-dir "$work/data" %u
MimeType=x-scheme-handler/orvlink;
ENTRY
printf '[Default Applications]\nx-scheme-handler/orvlink=org.orvanta.linktest.desktop\n' >"$work/xdg-config/mimeapps.list"
XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config" gio open 'orvlink://from-gio?q=2' \
    >"$work/gio.txt" 2>&1 || fail "gio open failed"
wait_for "[link] orvlink://from-gio?q=2" || fail "the link opened with gio did not reach the page"

# Another data folder is another instance.
"$orvanta" run "$work/app" --headless --data-dir "$work/other-data" --exit-after 0 >"$work/other.txt" 2>&1 ||
    fail "a start with other data did not run"
grep -qF "the application's data is in $work/other-data" "$work/other.txt" || fail "a start with other data was handed over"

quit_run
[ "$run_rc" -eq 0 ] || fail "the first start exited with status $run_rc"
[ "$(grep -c 'CONSOLE LOG \[link\]' "$work/first.txt")" -eq 3 ] || fail "the page did not get exactly three links"
echo "links from other applications reach the running application's page"
