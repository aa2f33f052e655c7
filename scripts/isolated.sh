#!/usr/bin/env bash
# Runs a command in a private network namespace with only loopback up, so nothing it starts can
# reach beyond this machine. Where no namespace can be made, warns and runs it as it is.
# Usage: scripts/isolated.sh command [arguments...]
set -euo pipefail
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up 2>/dev/null || true; exec "$@"' sh "$@"
fi
echo "warning: cannot create a private network namespace; running without one" >&2
exec "$@"
