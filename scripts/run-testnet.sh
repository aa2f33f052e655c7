#!/usr/bin/env bash
# Starts the node on the test network in the foreground, logging to the console. The data
# directory (default ~/quillaret-testnet) is made when missing, and so is its configuration file,
# with a random JSON-RPC password; an existing configuration file is kept as it is, so that a
# node already running and its command-line client go on sharing the same password.
# Usage: scripts/run-testnet.sh [more quillaretd options...]
# QUILLARET_DATADIR sets the data directory, QUILLARET_BUILD the build directory (default build/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
datadir=${QUILLARET_DATADIR:-"$HOME/quillaret-testnet"}
build=${QUILLARET_BUILD:-"$here/build"}

# The folder holds the wallet and the JSON-RPC password: its owner's alone, as the node makes its own.
(umask 077 && mkdir -p "$datadir")
conf="$datadir/quillaret.conf"
if [ ! -e "$conf" ]; then
  # Written beside and moved into place, so that no half-written file is ever read.
  (umask 077 && echo "rpcpassword=$(openssl rand -hex 16)" > "$conf.new" && mv -n "$conf.new" "$conf")
  rm -f "$conf.new"
fi
exec "$build/quillaretd" -datadir="$datadir" -testnet -printtoconsole "$@"
