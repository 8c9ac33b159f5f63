#!/usr/bin/env bash
# Installs what is missing, builds Tapfold and starts it. Arguments pass through:
#   ./run.sh --headless --data-dir /tmp/tapfold --port 8150
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh build Release OFF OFF >&2
exec ./build/tapfold "$@"
