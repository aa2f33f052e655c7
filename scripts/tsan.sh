#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer into build-tsan/ (clang when present, else gcc) and
# runs them through ctest. Any data race or lock-order report fails the test that caused it;
# tests/tsan.supp silences only what Berkeley DB reports about its own locks.
# Usage: scripts/tsan.sh [ctest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-tsan"

if command -v clang++ >/dev/null 2>&1; then
  export CC=clang CXX=clang++
fi
# The desktop is left out: Qt's own locks and queues are not instrumented, so the sanitizer cannot
# see the order they make between threads and would report races that are none.
"$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLARET_BUILD_BENCH=OFF -DQUILLARET_BUILD_GUI=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"

# halt_on_error: a report ends the test process with exitcode, so ctest counts it as failed even
# when every assertion held. second_deadlock_stack: a lock-order report names both orders.
export TSAN_OPTIONS="suppressions=$here/tests/tsan.supp halt_on_error=1 exitcode=66 second_deadlock_stack=1${TSAN_OPTIONS:+ $TSAN_OPTIONS}"

# Instrumented code runs several times slower; the machine is shared, so at most 8 at once.
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
# Tests that open sockets run in a private network namespace with only loopback up.
"$here/scripts/isolated.sh" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 "$@"
