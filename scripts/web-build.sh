#!/usr/bin/env bash
# Builds the web client into web/dist, which the program embeds: its packages first, again only
# when the lockfile has changed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/web-packages.sh
(cd web && npm run --silent build)
