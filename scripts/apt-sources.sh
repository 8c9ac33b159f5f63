# Which Debian suites this machine's apt takes packages from, as apt itself reads its sources
# (one-line and deb822 files, comment lines inside a stanza, entries marked "Enabled: no"):
# "apt-get --print-uris update" names each suite's release file and downloads nothing.
# Sourced by install-deps.sh.

# "URI SUITE" for every suite apt would fetch.
apt_suites() {
  apt-get --print-uris update 2>/dev/null |
    sed -nE "s|^'([^']+)/dists/([^/']+)/InRelease'.*|\1 \2|p"
}

backports_present() {
  apt_suites | grep -qE ' bookworm-backports$'
}

# The Debian mirror apt already takes bookworm from (a local mirror or a proxy, where the
# machine is set up so), for bookworm-backports to come from the same place.
debian_mirror() {
  apt_suites | awk '$2 ~ /^bookworm(-updates)?$/ && $1 !~ /^cdrom:/ { print $1; exit }'
}
