#!/usr/bin/env bash
# `orvanta package --deb`: packages a new application, checks the package with dpkg-deb (its control
# fields and its files: bundle, launcher, desktop entry, icon), unpacks it into a temporary root and
# runs the unpacked launcher headless (ORVANTA points it to the command under test; its data goes to
# the per-user container below XDG_DATA_HOME).
set -u
source "$(dirname "$0")/run_lib.sh"
orvanta=$1 work=$2
rm -rf "$work" && mkdir -p "$work"

fail() {
    echo "FAIL: $*"
    exit 1
}

app="$work/Notes"
"$orvanta" create "$app" --id org.example.Notes_App --name 'Notes' >/dev/null 2>&1 || fail "create failed"
sed -i 's|<string>1.0.0</string>|<string>2.1.0</string>|' "$app/Info.plist"

"$orvanta" package "$app" --deb --out "$work/dist" >"$work/package.txt" 2>&1 || {
    cat "$work/package.txt"
    fail "package failed"
}
deb="$work/dist/org.example.notes-app_2.1.0_all.deb"
[ -f "$deb" ] || fail "no $deb"
[ -z "$(find "$work/dist" -mindepth 1 -name '.*')" ] || fail "the staging folder was left behind"

dpkg-deb --info "$deb" >"$work/info.txt" || fail "dpkg-deb --info failed"
cat "$work/info.txt"
for field in 'Package: org.example.notes-app' 'Version: 2.1.0' 'Architecture: all' 'Depends: libgtk-4-1, libwebkitgtk-6.0-4' \
    'Description: Notes'; do
    grep -qF " $field" "$work/info.txt" || fail "the control file lacks '$field'"
done
dpkg-deb --contents "$deb" >"$work/contents.txt" || fail "dpkg-deb --contents failed"
for entry in '-rwxr-xr-x root/root .* ./usr/bin/org.example.notes-app$' \
    '-rw-r--r-- root/root .* ./usr/share/applications/org.example.Notes_App.desktop$' \
    '-rw-r--r-- root/root .* ./usr/share/pixmaps/org.example.Notes_App.png$' \
    '-rw-r--r-- root/root .* ./usr/share/org.example.Notes_App/Info.plist$' \
    '-rw-r--r-- root/root .* ./usr/share/org.example.Notes_App/www/index.html$' \
    '-rw-r--r-- root/root .* ./usr/share/org.example.Notes_App/www/plugins/device.js$'; do
    grep -q -- "$entry" "$work/contents.txt" || fail "the package holds no '$entry'"
done

root="$work/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
desktop="$root/usr/share/applications/org.example.Notes_App.desktop"
grep -qx 'Exec=org.example.notes-app %u' "$desktop" || fail "the desktop entry does not run the launcher with the link"
grep -qx 'MimeType=x-scheme-handler/notes-app;' "$desktop" || fail "the desktop entry does not declare the URL scheme"
grep -qx 'Icon=org.example.Notes_App' "$desktop" || fail "the desktop entry does not name the icon"
grep -qx 'Name=Notes' "$desktop" || fail "the desktop entry does not carry the name"
cmp -s "$root/usr/share/pixmaps/org.example.Notes_App.png" "$app/icon.png" || fail "the icon is not the bundle's"

# The unpacked launcher runs the unpacked bundle; its data lands in the per-user container.
# Under the sanitizers, LeakSanitizer's own tracer crashes at this run's exit ("Tracer caught signal 11")
# before it checks anything; the same command's leaks are checked by the other command tests.
out="$work/run.txt"
start_run "$out" env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" ORVANTA="$orvanta" \
    XDG_DATA_HOME="$work/home-data" "$root/usr/bin/org.example.notes-app" --headless --screenshot "$work/notes.png" \
    --exit-after 600
wait_for 'CONSOLE LOG [app] ready: ' && wait_for "orvanta: wrote the screenshot $work/notes.png"
quit_run
sed 's/^/launcher: /' "$out"
[ "$run_rc" -eq 0 ] || fail "the launcher exited with status $run_rc"
grep -q 'CONSOLE LOG \[app\] ready: ' "$out" || fail "the packaged page did not report the device"
[ -d "$work/home-data/orvanta/org.example.Notes_App/Library" ] || fail "no data container below XDG_DATA_HOME"
[ "$(head -c 8 "$work/notes.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no screenshot"

# Without an orvanta to run, the launcher says so.
PATH=/usr/bin:/bin ORVANTA= /bin/sh "$root/usr/bin/org.example.notes-app" >"$work/missing.txt" 2>&1
rc=$?
if [ -x /usr/bin/orvanta ] || [ -x /usr/local/bin/orvanta ]; then
    echo "(an installed orvanta exists: the missing-command case is not checked)"
else
    [ "$rc" -eq 127 ] || fail "the launcher without orvanta exited with $rc, not 127"
    grep -q 'the orvanta command is not installed' "$work/missing.txt" || fail "the launcher does not say orvanta is missing"
fi

# What cannot become a package is refused with the reason, and nothing is written.
refuse() {
    local why=$1 expected=$2
    "$orvanta" package "$work/bad" --deb --out "$work/bad-dist" >"$work/bad.txt" 2>&1
    local rc=$?
    [ "$rc" -eq 1 ] || fail "$why: exited with $rc, not 1"
    grep -qF "$expected" "$work/bad.txt" || { cat "$work/bad.txt"; fail "$why: the reason is not given"; }
    [ -z "$(ls -A "$work/bad-dist" 2>/dev/null)" ] || fail "$why: something was written"
}
cp -r "$app" "$work/bad"
sed -i 's|<string>2.1.0</string>|<string>v2</string>|' "$work/bad/Info.plist"
refuse "a version that is no package version" "CFBundleShortVersionString 'v2' is no package version"
rm -rf "$work/bad" && cp -r "$app" "$work/bad" && rm "$work/bad/icon.png"
refuse "a missing icon" "the icon icon.png (CFBundleIconFile) is not in the bundle"
rm -rf "$work/bad" && cp -r "$app" "$work/bad"
sed -i 's|<string>notes-app</string>|<string>notes;app</string>|' "$work/bad/Info.plist"
refuse "a URL scheme that would end the desktop entry's list" "'notes;app' (CFBundleURLSchemes) is no URL scheme"
"$orvanta" package "$app" --out "$work/dist" >/dev/null 2>&1
[ $? -eq 2 ] || fail "package without --deb is not a usage error"
echo "the package holds the application, and its launcher runs it"
