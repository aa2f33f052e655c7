#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quillaret needs, when any is missing.
# Safe to run again: it asks apt only for what is not installed yet.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-dev
  libssl-dev openssl
  libsecp256k1-dev
  libdb5.3++-dev
  libboost1.81-dev libboost-filesystem1.81-dev libboost-program-options1.81-dev
  libboost-thread1.81-dev libboost-date-time1.81-dev libboost-iostreams1.81-dev
  libboost-json1.81-dev
  libminiupnpc-dev
  libjemalloc-dev
  qt6-base-dev qt6-tools-dev qt6-l10n-tools libqt6test6 qt6-qpa-plugins xvfb
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 iproute2 nftables util-linux curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
# Through env so the settings survive sudo's cleared environment; C messages for the lock test.
# Another install holding the package manager's lock (an unattended upgrade, a second run of
# this script) is waited for, up to ten minutes, rather than failing at once.
lock_seconds=600
apt=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get -o DPkg::Lock::Timeout=$lock_seconds)

# apt-get update takes the package lists' own lock, for which the time-out above does not wait:
# while another update holds it, try again until the same deadline.
update_lists() {
  local deadline=$((SECONDS + lock_seconds)) errors
  errors=$(mktemp)
  until "${apt[@]}" update -qq 2>"$errors"; do
    if ! grep -q "Could not get lock" "$errors" || [ $SECONDS -ge $deadline ]; then
      cat "$errors" >&2
      rm -f "$errors"
      return 1
    fi
    sleep 5
  done
  cat "$errors" >&2
  rm -f "$errors"
}

update_lists
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
