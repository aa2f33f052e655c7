#!/usr/bin/env bash
# Configures and builds the tree into build/ (Ninja, ccache when present).
# Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
# QUILLARET_JOBS sets the number of parallel compile jobs (default: one per core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
shift || true

if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=${CCACHE_DIR:-"$HOME/.cache/quillaret-ccache"}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  # Paths below the tree are hashed relative to it, so a fresh clone in another folder (as CI
  # makes) reuses what an earlier build compiled.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-"$here"}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi

cmake -S "$here" -B "$build" -G Ninja "$@"
cmake --build "$build" -j "${QUILLARET_JOBS:-$(nproc)}"
