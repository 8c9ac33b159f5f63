#!/usr/bin/env bash
# Installs what building and testing Tapfold needs on Debian 12 (bookworm).
# Quick when everything is already there: apt is only touched for missing packages.
set -euo pipefail

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then echo sudo; else
      echo "installing packages needs root (or sudo)" >&2; exit 1
    fi
  fi
}
SUDO=$(need_root)

export DEBIAN_FRONTEND=noninteractive

# SQLCipher 4.6 and Boost 1.83 come from bookworm-backports.
backports_present() {
  grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}

packages=(
  build-essential cmake ninja-build pkg-config git lld
  libsqlcipher-dev libboost1.83-dev libssl-dev
  libsodium-dev libargon2-dev libcurl4-openssl-dev libspdlog-dev nlohmann-json3-dev
  libmdnsd-dev iproute2
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  sqlcipher
  minisign
  python3 python3-cryptography
  chromium
  # The desktop window and tray, and the virtual display and session bus their test runs on.
  libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  xvfb xauth xdotool dbus-daemon
)
backport_packages=(libsqlcipher-dev libboost1.83-dev sqlcipher)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The web client builds with Node; Debian's own is enough, and any newer one already there is kept.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  if ! backports_present; then
    echo "adding the bookworm-backports apt source"
    echo 'deb http://deb.debian.org/debian bookworm-backports main' |
      $SUDO tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
  fi
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  # The backports versions are the ones we build against; everything else from bookworm.
  from_backports=() from_main=()
  for p in "${missing[@]}"; do
    if [[ " ${backport_packages[*]} " == *" $p "* ]]; then from_backports+=("$p"); else from_main+=("$p"); fi
  done
  if [ ${#from_backports[@]} -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports "${from_backports[@]}" >/dev/null
  fi
  if [ ${#from_main[@]} -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${from_main[@]}" >/dev/null
  fi
fi
