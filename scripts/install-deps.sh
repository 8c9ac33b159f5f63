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
  libmdnsd-dev iproute2 curl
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
  missing+=(nodejs)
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

# npm as its makers ship it, from its registry: Debian's package brings hundreds of small
# packages and takes longer to install than the whole compiler. The download must match the
# digest the registry published for this version before anything of it is unpacked.
NPM_VERSION=10.9.11
NPM_SHA512=PakPh1DVnNuaxWehZ9dDQcvBAmpJq7knHiDWKGSxT58V11cDVCZzLh2N+pjMUaT2aKbjzfpbgtc8MXMegN7IjA==
if ! command -v npm >/dev/null 2>&1; then
  echo "installing npm $NPM_VERSION"
  download=$(mktemp -d)
  trap 'rm -rf "$download"' EXIT
  curl -fsSL --retry 3 -o "$download/npm.tgz" "https://registry.npmjs.org/npm/-/npm-$NPM_VERSION.tgz"
  want=$(echo "$NPM_SHA512" | base64 -d | od -An -v -tx1 | tr -d ' \n')
  got=$(sha512sum "$download/npm.tgz" | cut -d' ' -f1)
  if [ "$got" != "$want" ]; then
    echo "the npm download does not match its published digest; nothing was installed" >&2
    exit 1
  fi
  $SUDO rm -rf /usr/local/lib/npm
  $SUDO mkdir -p /usr/local/lib/npm /usr/local/bin
  $SUDO tar -xzf "$download/npm.tgz" -C /usr/local/lib/npm --strip-components=1 --no-same-owner
  $SUDO ln -sf /usr/local/lib/npm/bin/npm-cli.js /usr/local/bin/npm
  $SUDO ln -sf /usr/local/lib/npm/bin/npx-cli.js /usr/local/bin/npx
fi
