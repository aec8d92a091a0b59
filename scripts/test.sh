#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests (plainly and under
# AddressSanitizer + UndefinedBehaviorSanitizer), the end-to-end tests under a virtual display,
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

echo "== unit tests with AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON -DORV_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -L unit --output-on-failure -j "$jobs")

if [ -d js/tests ]; then
    echo "== page-side script tests"
    node --test js/tests/
fi
