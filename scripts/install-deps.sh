#!/usr/bin/env bash
# Installs what building and testing Tapfold needs on Debian 12 (bookworm):
#   scripts/install-deps.sh        everything
#   scripts/install-deps.sh web    only Node and npm, which the web client's build and unit tests
#                                  need: they can run while the rest installs
# Quick when everything is already there: apt is only touched for missing packages.
set -euo pipefail
only=${1:-}
case "$only" in
  "" | web) ;;
  *) echo "usage: $0 [web]" >&2; exit 2 ;;
esac

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then echo sudo; else
      echo "installing packages needs root (or sudo)" >&2; exit 1
    fi
  fi
}
SUDO=$(need_root)

export DEBIAN_FRONTEND=noninteractive

# SQLCipher 4.6 and Boost 1.83 come from bookworm-backports: whether apt takes it already, and
# the mirror to add it from.
source "$(dirname "$0")/apt-sources.sh"

packages=(
  build-essential cmake ninja-build pkg-config git lld
  libsqlcipher-dev libboost1.83-dev libssl-dev
  libsodium-dev libargon2-dev libcurl4-openssl-dev libspdlog-dev nlohmann-json3-dev
  libmdnsd-dev iproute2 curl
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  sqlcipher
  minisign
  python3 python3-cryptography
  # the browser tests' browser: Debian's build of Chromium's headless shell
  chromium-headless-shell
  # The desktop window and tray, and the virtual display and session bus their test runs on.
  libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  xvfb xauth xdotool dbus-daemon
)
backport_packages=(libsqlcipher-dev libboost1.83-dev sqlcipher)
[ "$only" != web ] || packages=()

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

# The npm registry this machine's npm set-up names, if any: npm_config_registry, else the last
# "registry=" of the user's npmrc, else of the global one (npm's own order).
configured_npm_registry() {
  local value=${npm_config_registry:-${NPM_CONFIG_REGISTRY:-}} file
  if [ -z "$value" ]; then
    for file in "${npm_config_userconfig:-${NPM_CONFIG_USERCONFIG:-$HOME/.npmrc}}" \
      "${npm_config_globalconfig:-${NPM_CONFIG_GLOBALCONFIG:-/usr/local/etc/npmrc}}" /etc/npmrc; do
      [ -f "$file" ] || continue
      value=$(sed -nE 's/^[[:space:]]*registry[[:space:]]*=[[:space:]]*"?([^"[:space:]]+).*/\1/p' "$file" | tail -n 1)
      [ -z "$value" ] || break
    done
  fi
  echo "${value%/}"
}

# npm: as its makers ship it, from the registry the machine's npm set-up names (a download, much
# quicker to install), or else Debian's package (hundreds of small packages).
npm_registry=""
npm_from_debian=no
if ! command -v npm >/dev/null 2>&1; then
  npm_registry=$(configured_npm_registry)
  if [ -z "$npm_registry" ]; then
    missing+=(npm)
    npm_from_debian=yes
  elif ! command -v curl >/dev/null 2>&1 && [[ " ${missing[*]} " != *" curl "* ]]; then
    missing+=(curl)
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$only" != web ] && ! backports_present; then
    mirror=$(debian_mirror)
    if [ -z "$mirror" ]; then
      echo "no apt source for bookworm found to take bookworm-backports from; add one for bookworm-backports (main)" >&2
      exit 1
    fi
    # A file of that name already there is the machine owner's, kept as it is.
    list=/etc/apt/sources.list.d/bookworm-backports.list
    if [ -e "$list" ]; then
      echo "apt takes nothing from bookworm-backports, and $list is already there; enable bookworm-backports (main) in it" >&2
      exit 1
    fi
    echo "adding the bookworm-backports apt source ($mirror)"
    echo "deb $mirror bookworm-backports main" | $SUDO tee "$list" >/dev/null
  fi
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  apt_install() { $SUDO env DEBIAN_FRONTEND=noninteractive ${eatmydata:-} apt-get install -y -qq --no-install-recommends "$@" >/dev/null; }
  # A clean machine's install is about a thousand packages, most of them small, and dpkg syncs
  # each file it writes and each change of its own records to the disk: that waiting was most of
  # the install's time. For more than a few packages, eatmydata (a small Debian package) turns
  # the syncs into nothing; the kernel writes everything out shortly after all the same. Debian's
  # npm alone is a few hundred.
  eatmydata=""
  if [ ${#missing[@]} -gt 10 ] || [ "$npm_from_debian" = yes ]; then
    command -v eatmydata >/dev/null 2>&1 || apt_install eatmydata
    eatmydata=eatmydata
  fi
  # The backports versions are the ones we build against; everything else from bookworm.
  from_backports=() from_main=()
  for p in "${missing[@]}"; do
    if [[ " ${backport_packages[*]} " == *" $p "* ]]; then from_backports+=("$p"); else from_main+=("$p"); fi
  done
  if [ ${#from_backports[@]} -gt 0 ]; then
    apt_install -t bookworm-backports "${from_backports[@]}"
  fi
  if [ ${#from_main[@]} -gt 0 ]; then
    apt_install "${from_main[@]}"
  fi
  # What dpkg wrote unsynced is on the disk before anything goes on: a power cut from here on
  # finds every installed package whole.
  if [ -n "$eatmydata" ]; then sync; fi
fi

# npm from the named registry: the download must match the digest the registry published for
# this version before anything of it is unpacked.
NPM_VERSION=10.9.11
NPM_SHA512=PakPh1DVnNuaxWehZ9dDQcvBAmpJq7knHiDWKGSxT58V11cDVCZzLh2N+pjMUaT2aKbjzfpbgtc8MXMegN7IjA==
if [ -n "$npm_registry" ] && ! command -v npm >/dev/null 2>&1; then
  echo "installing npm $NPM_VERSION from $npm_registry"
  download=$(mktemp -d)
  trap 'rm -rf "$download"' EXIT
  curl -fsSL --retry 3 -o "$download/npm.tgz" "$npm_registry/npm/-/npm-$NPM_VERSION.tgz"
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
