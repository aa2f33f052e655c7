#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit tests through ctest,
# the functional tests, the unit tests again under ThreadSanitizer (QUILLARET_TSAN=0 skips them)
# and under AddressSanitizer with UBSan (QUILLARET_ASAN=0 skips them), the fuzz targets for a
# bounded time, and the multi-node test once more against the sanitized daemon of the fuzz build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

"$here/scripts/install-deps.sh"

# Folders include only folders below them (compat < util < crypto < script < chain < net <
# wallet < node < rpc < daemon, gui).
python3 "$here/tools/check_layers.py" "$here"
"$here/scripts/build.sh" "$here/build"

# Unit tests. Anything that opens sockets runs in a private network namespace with only
# loopback up, so no test can reach beyond this machine.
run_isolated() { "$here/scripts/isolated.sh" "$@"; }
run_isolated ctest --test-dir "$here/build" --output-on-failure -j "$(nproc)"

# The Python peer's own check of the wire formats and of the fixture chains (no network).
if [ -f "$here/tests/functional/peer_selftest.py" ]; then
  python3 "$here/tests/functional/peer_selftest.py" --build "$here/build"
fi

if [ -d "$here/tests/functional" ] && ls "$here/tests/functional"/*_test.py >/dev/null 2>&1; then
  for t in "$here/tests/functional"/*_test.py; do
    run_isolated python3 "$t" --build "$here/build"
  done
fi

# About 75 s from a cold build on 15 cores: 45 s to build, 30 s to run.
if [ "${QUILLARET_TSAN:-1}" != 0 ]; then
  "$here/scripts/tsan.sh"
fi

# The unit tests once more under AddressSanitizer and UBSan (QUILLARET_ASAN=0 skips them).
if [ "${QUILLARET_ASAN:-1}" != 0 ]; then
  "$here/scripts/asan.sh"
fi

"$here/scripts/fuzz.sh" "${QUILLARET_FUZZ_SECONDS:-30}"

# The multi-node test once more, against the daemon of the fuzz build (ASan and UBSan, with
# the leak check at exit): a memory error, undefined behaviour or a leak fails it. Berkeley DB's
# own allocations are left out of the leak report.
if [ -x "$here/build-fuzz/quillaretd" ] && [ -f "$here/tests/functional/network_test.py" ]; then
  ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  LSAN_OPTIONS="suppressions=$here/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
  UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
    run_isolated python3 "$here/tests/functional/network_test.py" --build "$here/build-fuzz"
fi
