#!/usr/bin/env bash
# The developer's options of `orvanta run` on a small copy of the example: the data folder line, --live
# (a changed file of www reloads the page, which shows the new content), --verbose (a line per request of
# the local origin, a missing file as a 404) and --screenshot-after.
set -u
source "$(dirname "$0")/run_lib.sh"
orvanta=$1 example=$2 work=$3
rm -rf "$work" && mkdir -p "$work/app/www"

fail() {
    echo "FAIL: $*"
    [ -f "$work/out.txt" ] && sed 's/^/run: /' "$work/out.txt"
    exit 1
}

cp "$example/Info.plist" "$example/config.xml" "$work/app/"
cp "$example/www/orvanta.js" "$work/app/www/"
echo "first" >"$work/app/www/message.txt"
cat >"$work/app/www/index.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>Live</title>
<script src="orvanta.js"></script>
<script src="missing.js"></script>
<script>
  fetch('message.txt').then(r => r.text()).then(t => console.log('[live] message: ' + t.trim()));
</script>
HTML

start_run "$work/out.txt" "$orvanta" run "$work/app" --headless --live --verbose --data-dir "$work/data" \
    --screenshot "$work/shot.png" --screenshot-after 1 --exit-after 600
wait_for "[live] message: first" || fail "the page did not load"
echo "second" >"$work/app/www/message.txt"
wait_for "orvanta: message.txt changed: reloading the page" || fail "the change was not seen"
wait_for "[live] message: second" || fail "the page was not reloaded with the new content"
wait_for "orvanta: wrote the screenshot $work/shot.png" || fail "no screenshot"
quit_run
[ "$run_rc" -eq 0 ] || fail "the run exited with status $run_rc"

grep -qxF "orvanta: the application's data is in $work/data" "$work/out.txt" || fail "no line for the data folder"
grep -qxF "orvanta: watching $work/app/www for changes" "$work/out.txt" || fail "no line for the watched folder"
grep -qxF "GET /message.txt 200 6" "$work/out.txt" || fail "the first message.txt was not logged"
grep -qxF "GET /message.txt 200 7" "$work/out.txt" || fail "the second message.txt was not logged"
grep -qxF "GET /missing.js 404 0" "$work/out.txt" || fail "the missing file was not logged"
[ "$(head -c 8 "$work/shot.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$work/shot.png is no PNG"
echo "the developer's options work"
