# Which Debian suites this machine's apt takes packages from, as apt itself reads its sources
# (one-line and deb822 files, comment lines inside a stanza, entries marked "Enabled: no"):
# "apt-get --print-uris update" names each suite's release file and downloads nothing. What apt
# says of sources it can't read is shown. Sourced by install-deps.sh; each reader takes all of
# apt's answer, so no part of the pipe ends early under pipefail.

# "URI SUITE" for every suite apt would fetch.
apt_suites() {
  apt-get --print-uris update | sed -nE "s|^'([^']+)/dists/([^/']+)/InRelease'.*|\1 \2|p"
}

backports_present() {
  apt_suites | awk '$2 == "bookworm-backports" { found = 1 } END { exit !found }'
}

# The Debian mirror apt already takes bookworm from (a local mirror or a proxy, where the
# machine is set up so), for bookworm-backports to come from the same place.
debian_mirror() {
  apt_suites | awk '!mirror && $2 ~ /^bookworm(-updates)?$/ && $1 !~ /^cdrom:/ { mirror = $1 } END { if (mirror) print mirror }'
}
