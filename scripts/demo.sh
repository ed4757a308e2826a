#!/usr/bin/env bash
# The main job: build the updater, pack the demo firmware into it and flash an emulated
# drive with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"
echo "The updater is not assembled yet."
