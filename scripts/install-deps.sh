#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# when everything is present it changes nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

mapfile -t packages < <(grep -v '^\s*#' "$here/debian-packages.txt" | grep -v '^\s*$')

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
updated=0
# Installs the given packages, reading the package lists first once per run: a fresh
# machine may hold none.
install() {
  echo "[setup] installing: $*"
  if ((updated == 0)); then $sudo apt-get update; updated=1; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "$@"
}

if ((${#missing[@]})); then install "${missing[@]}"; fi

# Debian's own nodejs comes without npm; a Node.js build that bundles npm needs nothing more.
if ! command -v npm >/dev/null 2>&1; then install npm; fi

bash "$here/npm-packages.sh"
