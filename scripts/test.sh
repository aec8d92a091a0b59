#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests and the end-to-end tests under a
# virtual display (plainly and under AddressSanitizer + UndefinedBehaviorSanitizer),
# the fuzz harnesses briefly, and the page-side script tests. Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
started=$SECONDS
stage_started=$SECONDS
stage() {
    if [ -n "${stage_name:-}" ]; then
        echo "== $stage_name: $((SECONDS - stage_started)) s"
    fi
    stage_name=$1
    stage_started=$SECONDS
    [ -z "$stage_name" ] || echo "== $stage_name"
}
trap 'stage ""; echo "== all: $((SECONDS - started)) s"' EXIT

stage "install"
bash scripts/setup.sh

# The tests and benchmarks are built here, beside the product that running the example needs.
stage "build"
cmake -S . -B build -G Ninja -DORV_BUILD_TESTS=ON -DORV_BUILD_BENCH=ON
cmake --build build -j "$jobs"

stage "tests"
(cd build && ctest --output-on-failure -j "$jobs")

# A test that fails here runs once more only when its output shows LeakSanitizer's own tracer crashing
# at process exit while the web engine's threads are still ending ("Tracer caught signal"), which says
# nothing of the code. Any other failure fails the run at once; so does a test that fails twice.
stage "build with AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON -DORV_BUILD_TESTS=ON \
    -DORV_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"

stage "tests with AddressSanitizer + UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS="print_stacktrace=1:suppressions=$PWD/tests/ubsan.supp"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
if ! (cd build-asan && ctest -L 'unit|gui|command' --output-on-failure -j "$jobs"); then
    rerun=$(bash scripts/tracer_crashes.sh build-asan/Testing/Temporary)
    [ -n "$rerun" ] || exit 1
    echo "== only LeakSanitizer's tracer crashed at exit in: $rerun; these run once more"
    (cd build-asan && ctest --output-on-failure -R "^($(echo "$rerun" | tr ' ' '|'))\$")
fi
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

# ---- fuzz harnesses: clang + libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer ----
# The seeds in fuzz/corpus are read; what the run finds goes to build-fuzz/corpus (kept between runs).
# A crash, a failed check or a hang fails the script; the input is left in build-fuzz/artifacts/.
stage "fuzz harnesses (60 s)"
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
    stage "page-side script tests"
    node --test js/tests/
fi

stage "TypeScript declarations (tsc on the typed sample)"
node_modules/.bin/tsc -p js/types/sample --noEmit
