#!/usr/bin/env bash
# Builds the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer (clang) into
# build-asan/ and runs them through ctest. A memory error, a leak or undefined behaviour fails the
# test that caused it; tests/fuzz/lsan.supp silences only what Berkeley DB keeps for itself.
# Usage: scripts/asan.sh [ctest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-asan"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "asan: clang++ not found, sanitized unit tests skipped"
  exit 0
fi
export CC=clang CXX=clang++
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# The desktop and the benchmarks are left out: the desktop's tests run on an uninstrumented Qt,
# and the benchmarks measure nothing under a sanitizer.
"$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLARET_BUILD_BENCH=OFF -DQUILLARET_BUILD_GUI=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"

export LSAN_OPTIONS="suppressions=$here/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# A report ends the test process with a failing status, so ctest counts it as failed even when
# every assertion held.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# Instrumented code runs slower and takes more memory; the machine is shared, so at most 8 at once.
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
# Tests that open sockets run in a private network namespace with only loopback up.
"$here/scripts/isolated.sh" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 "$@"
