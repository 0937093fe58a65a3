#!/usr/bin/env bash
# Installs what the project needs, builds it under AddressSanitizer+UBSan and runs every test,
# then builds the concurrent engine under ThreadSanitizer and runs its tests again, then builds,
# installs and checks the Debian packages.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEZO_SANITIZE=address
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs"

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEZO_SANITIZE=thread \
    -DVEZO_BUILD_DESKTOP=OFF -DVEZO_BUILD_DRIVE=OFF
cmake --build build/tsan -j "$jobs"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L engine

# The Debian packages: built, checked with lintian, installed and run.
bash tests/packaging/check.sh
