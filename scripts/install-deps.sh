#!/usr/bin/env bash
# Installs what building, testing and the demo need, from Debian 12's packages.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git python3
  libwxgtk3.2-dev libwxgtk-webview3.2-dev
  zlib1g-dev libcurl4-openssl-dev libssl-dev libzstd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool x11-apps imagemagick
  zstd
  python3-pyftpdlib openssl rsync curl
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
