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

if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  $sudo apt-get update
  updated=1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Debian's own nodejs comes without npm; a Node.js build that bundles npm needs nothing more.
if ! command -v npm >/dev/null 2>&1; then
  # A fresh machine may hold no package lists even when every package above was there.
  if ((updated == 0)); then $sudo apt-get update; fi
  echo "[setup] installing: npm"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends npm
fi

if [ -f "$here/npm-packages.sh" ]; then
  bash "$here/npm-packages.sh"
fi
