#!/usr/bin/env bash
# Installs what the build needs, builds Calyra and plays the given files or
# play lists (calyra-tool play, until the player's window exists); without
# files it prints the tool's help. Files are named as from the directory the
# script was started in, which is also the player's start-up directory.
set -euo pipefail
repo="$(cd "$(dirname "$0")" && pwd)"
start="$(pwd)"
cd "$repo"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
cd "$start"
if [[ $# -eq 0 ]]; then
  exec "$repo/build/tools/calyra-tool" help
fi
exec "$repo/build/tools/calyra-tool" play "$@"
