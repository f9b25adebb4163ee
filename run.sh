#!/usr/bin/env bash
# Installs what the build needs, builds Calyra and starts the player with the
# given files or play lists.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [[ $# -eq 0 ]]; then
  exec build/tools/calyra-tool help
fi
exec build/tools/calyra-tool "$@"
