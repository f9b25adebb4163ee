#!/usr/bin/env bash
# Installs what the build needs, builds Calyra and starts the player's window
# with the given files or play lists; when a player runs already, the
# arguments go to it (a file replaces its list, /P /R /S /+ /- are remote
# commands). Without a display it plays the files with calyra-tool play
# instead (without files it prints the tool's help). Files are named as from
# the directory the script was started in, which is also the player's
# start-up directory.
set -euo pipefail
repo="$(cd "$(dirname "$0")" && pwd)"
start="$(pwd)"
cd "$repo"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target calyra calyra-tool
cd "$start"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): playing with calyra-tool play instead of the window."
  if [[ $# -eq 0 ]]; then
    exec "$repo/build/tools/calyra-tool" help
  fi
  exec "$repo/build/tools/calyra-tool" play "$@"
fi
exec "$repo/build/ui/calyra" "$@"
