#!/usr/bin/env bash
# A plugin built outside the source tree: installs the shell to a prefix, builds examples/plugin-echo
# against it with find_package(Orvanta), and runs the echo application with the library in its plugins
# folder beside a text file named like a library and a link to a library outside the bundle. The page's
# call to the library's class is answered, each refused library is reported with its path, and the
# application starts all the same.
set -u
source "$(dirname "$0")/run_lib.sh"
build=$1 source=$2 work=$3 flags=${4:-}
rm -rf "$work" && mkdir -p "$work"

fail() {
    echo "FAIL: $*"
    exit 1
}

cmake --install "$build" --prefix "$work/prefix" >"$work/install.txt" 2>&1 || { cat "$work/install.txt"; fail "the shell does not install"; }
[ -f "$work/prefix/lib/cmake/Orvanta/OrvantaConfig.cmake" ] || fail "no CMake package was installed"
[ -f "$work/prefix/include/orvanta/OrvantaLib/Classes/Public/ORVPlugin.hpp" ] || fail "no plugin headers were installed"

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$source/examples/plugin-echo" -B "$work/echo" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_FLAGS="$flags" "${launcher[@]}" >"$work/configure.txt" 2>&1 || { cat "$work/configure.txt"; fail "the example does not configure"; }
cmake --build "$work/echo" >"$work/build.txt" 2>&1 || { cat "$work/build.txt"; fail "the example does not build"; }
library="$work/echo/orvanta-plugin-echo.so"
[ -f "$library" ] || fail "the example built no $library"

app="$work/app"
cp -r "$source/examples/plugin-echo/app" "$app"
cp "$source/js/orvanta.js" "$app/www/"
mkdir -p "$app/plugins"
cp "$library" "$app/plugins/"
echo "this is a text file, not a shared library" >"$app/plugins/broken.so"
ln -s "$library" "$app/plugins/outside.so"

out="$work/run.txt"
start_run "$out" "$work/prefix/bin/orvanta" run "$app" --headless --data-dir "$work/data" --exit-after 600
wait_for 'CONSOLE LOG [echo] '
quit_run
cat "$out"
[ "$run_rc" -eq 0 ] || fail "exited with status $run_rc"
grep -qxF "$app/plugins/orvanta-plugin-echo.so: loaded the plugin classes ORVEcho" "$out" || fail "the library was not loaded"
grep -qF "$app/plugins/broken.so: " "$out" || fail "the text file was not reported"
grep -qxF "$app/plugins/outside.so: it leads outside $app/plugins" "$out" || fail "the link out of the bundle was not reported"
grep -q 'CONSOLE LOG \[echo\] ok: hello from the page' "$out" || fail "the page's call to ORVEcho was not answered"
echo "the plugin built against the installed shell was loaded and answered the page"
