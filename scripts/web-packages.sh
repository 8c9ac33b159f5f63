#!/usr/bin/env bash
# Installs the web client's packages, again only when the lockfile has changed.
set -euo pipefail
cd "$(dirname "$0")/../web"
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules ] || [ "$(cat node_modules/.lock-sum 2>/dev/null)" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund
  echo "$lock_sum" > node_modules/.lock-sum
fi
