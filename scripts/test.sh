#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests and the end-to-end tests under a
# virtual display (plainly and under AddressSanitizer + UndefinedBehaviorSanitizer),
# the fuzz harnesses briefly, and the page-side script tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

echo "== build"
cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"

echo "== tests"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== every test again with AddressSanitizer + UndefinedBehaviorSanitizer"
# A test that fails here runs once more: LeakSanitizer's own tracer can crash at process exit while the
# web engine's threads are still ending ("Tracer caught signal 11"), which says nothing of the code.
# A fault that fails twice fails the run; ctest prints every failed attempt.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON -DORV_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 \
    UBSAN_OPTIONS="print_stacktrace=1:suppressions=$PWD/../tests/ubsan.supp" \
    LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp" \
    ctest -L 'unit|gui|command' --output-on-failure -j "$jobs" --repeat until-pass:2)

# ---- fuzz harnesses: clang + libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer ----
# The seeds in fuzz/corpus are read; what the run finds goes to build-fuzz/corpus (kept between runs).
# A crash, a failed check or a hang fails the script; the input is left in build-fuzz/artifacts/.
echo "== fuzz harnesses (60 s)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DORV_BUILD_FUZZ=ON -DORV_SANITIZE=ON \
    -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target fuzz_bridge
mkdir -p build-fuzz/corpus/bridge build-fuzz/artifacts
if ! build-fuzz/bin/fuzz_bridge -max_total_time=60 -max_len=8192 -timeout=30 -dict=fuzz/bridge.dict \
        -artifact_prefix=build-fuzz/artifacts/ build-fuzz/corpus/bridge fuzz/corpus \
        >build-fuzz/fuzz_bridge.log 2>&1; then
    tail -n 80 build-fuzz/fuzz_bridge.log
    echo "fuzz_bridge failed; the input is in build-fuzz/artifacts/ (full log: build-fuzz/fuzz_bridge.log)"
    exit 1
fi
tail -n 1 build-fuzz/fuzz_bridge.log
# ---- end of fuzz harnesses ----

if [ -d js/tests ]; then
    echo "== page-side script tests"
    node --test js/tests/
fi

echo "== TypeScript declarations (tsc on the typed sample)"
node_modules/.bin/tsc -p js/types/sample --noEmit
