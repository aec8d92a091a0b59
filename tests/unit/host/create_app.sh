#!/usr/bin/env bash
# `orvanta create`, from an installed copy of the command (cmake --install into a temporary prefix, so
# the template is found beside the installed executable, not in the source tree): the new bundle holds
# what an application needs, maps every built-in plugin as the example does, and its starter page runs
# headless and reports the device; a folder that is not empty and identifiers that are no reverse-DNS
# names are refused without writing anything.
set -u
source "$(dirname "$0")/run_lib.sh"
cmake=$1 build=$2 source=$3 work=$4
rm -rf "$work" && mkdir -p "$work"

fail() {
    echo "FAIL: $*"
    exit 1
}

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.txt" 2>&1 || {
    cat "$work/install.txt"
    fail "cmake --install failed"
}
orvanta="$work/prefix/bin/orvanta"

# A name with markup characters, and the identifier made of it.
app="$work/apps/My App"
"$orvanta" create "$app" --name 'Tom & Jerry <Notes>' >"$work/create.txt" 2>&1 || {
    cat "$work/create.txt"
    fail "create failed"
}
for file in Info.plist config.xml icon.png Default.png www/index.html www/app.js www/app.css www/orvanta.js types/orvanta.d.ts; do
    [ -f "$app/$file" ] || fail "the new bundle has no $file"
done
cmp -s "$app/www/orvanta.js" "$source/js/orvanta.js" || fail "www/orvanta.js is not the bridge of js/"
diff <(ls "$source/js/plugins") <(ls "$app/www/plugins") || fail "www/plugins is not the set of page modules"
diff <(ls "$source/js/types"/*.d.ts | xargs -n1 basename) <(ls "$app/types") || fail "types/ is not the set of typings"
grep -A1 '<key>CFBundleIdentifier</key>' "$app/Info.plist" | grep -q '<string>org.example.tomjerrynotes</string>' ||
    fail "the identifier is not derived from the name"
grep -A1 '<key>CFBundleDisplayName</key>' "$app/Info.plist" | grep -qF '<string>Tom &amp; Jerry &lt;Notes&gt;</string>' ||
    fail "CFBundleDisplayName is not the name"
grep -A1 '<key>CFBundleShortVersionString</key>' "$app/Info.plist" | grep -q '<string>1.0.0</string>' ||
    fail "the version is not 1.0.0"
grep -A1 '<key>CFBundleURLSchemes</key>' "$app/Info.plist" | grep -q '<array>' &&
    grep -q '<string>tomjerrynotes</string>' "$app/Info.plist" || fail "Info.plist declares no URL scheme"
grep -qF '<name>Tom &amp; Jerry &lt;Notes&gt;</name>' "$app/config.xml" || fail "config.xml does not carry the name"
grep -qF '<title>Tom &amp; Jerry &lt;Notes&gt;</title>' "$app/www/index.html" || fail "the page does not carry the name"
grep -q '<preference name="OrvantaWebViewEngine" value="ORVWKWebViewEngine" />' "$app/config.xml" ||
    fail "config.xml does not choose the WebKit engine"
# Every plugin class the example maps is mapped under the same service name.
features() { grep -o '<feature name="[^"]*">\|name="ios-package" value="[^"]*"' "$1" | paste - - | sort; }
diff <(features "$source/examples/hello/config.xml") <(features "$app/config.xml") ||
    fail "config.xml does not map every built-in plugin as the example does"

# The starter page runs and tells which device it runs on.
out="$work/run.txt"
start_run "$out" "$orvanta" run "$app" --headless --data-dir "$work/data" --screenshot "$work/app.png" --exit-after 600
wait_for 'CONSOLE LOG [app] ready: ' && wait_for "orvanta: wrote the screenshot $work/app.png"
quit_run
sed 's/^/run: /' "$out"
[ "$run_rc" -eq 0 ] || fail "the new application exited with status $run_rc"
grep -q 'CONSOLE LOG \[app\] ready: ' "$out" || fail "the starter page did not report the device"
[ "$(head -c 8 "$work/app.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no screenshot"

# An identifier given with --id is used as it is.
"$orvanta" create "$work/apps/second" --id com.Example.second_app >/dev/null 2>&1 || fail "create with --id failed"
grep -q '<string>com.Example.second_app</string>' "$work/apps/second/Info.plist" || fail "--id is not the identifier"
grep -q 'id="com.Example.second_app"' "$work/apps/second/config.xml" || fail "config.xml does not carry --id"

# A folder that is not empty is left as it is.
mkdir -p "$work/apps/busy" && echo keep >"$work/apps/busy/notes.txt"
"$orvanta" create "$work/apps/busy" >"$work/busy.txt" 2>&1
rc=$?
cat "$work/busy.txt"
[ "$rc" -eq 1 ] || fail "create into a folder that is not empty exited with $rc, not 1"
grep -q 'is not empty' "$work/busy.txt" || fail "the refusal does not say why"
[ "$(ls -A "$work/apps/busy")" = notes.txt ] || fail "create wrote into a folder that is not empty"

# Identifiers that are no reverse-DNS names are refused before anything is written.
for id in bad org..example 1org.example org.9lives org.ex\ ample org.example/app .org.example org.example. ''; do
    "$orvanta" create "$work/apps/refused" --id "$id" >"$work/refused.txt" 2>&1
    rc=$?
    [ "$rc" -eq 2 ] || fail "--id '$id' exited with $rc, not 2"
    grep -q -- "--id needs a reverse-DNS identifier" "$work/refused.txt" || fail "--id '$id': the refusal does not say why"
    [ ! -e "$work/apps/refused" ] || fail "--id '$id': the folder was created"
done
echo "create wrote a bundle that runs, and refused what it must"
