#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (core instrumented with ASan and UBSan) and runs each
# for a bounded time over its committed corpus. Any crash or sanitizer report fails the run.
# The same build also makes a sanitized daemon, which scripts/test-all.sh uses.
# Usage: scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz targets skipped"
  exit 0
fi

build="$here/build-fuzz"
CC=clang CXX=clang++ "$here/scripts/build.sh" "$build" -DQUILLARET_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

export LSAN_OPTIONS="suppressions=$here/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
names=()
for bin in "$build"/tests/fuzz/*_fuzz; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus="$here/tests/fuzz/corpus/${name%_fuzz}"
  mkdir -p "$work/$name"
  # New inputs go to a scratch folder; the committed corpus is only read.
  seeds=()
  [ -d "$corpus" ] && seeds+=("$corpus")
  ( cd "$work/$name" && "$bin" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1 ) &
  pids+=($!)
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]} ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/${names[$i]}.log" | awk '{print $2}') runs)"
  else
    echo "fuzz: ${names[$i]} FAILED"
    tail -n 60 "$work/${names[$i]}.log"
    failed=1
  fi
done
exit $failed
