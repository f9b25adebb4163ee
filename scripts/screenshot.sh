#!/usr/bin/env bash
# Draws the README's picture of the player's window: under Xvfb, calyra plays
# two songs that calyra-tool renders, is told to play by a second instance
# ("/P"), writes its window as a PNG once a song plays, and closes. Everything
# it reads and writes but the picture lives in a scratch directory. With
# --options or --siggen it draws that dialog instead: calyra presses the
# dialog's button once its engine exists and writes the dialog as a PNG.
#
#   scripts/screenshot.sh [OUT.png [BUILD-DIR]]            (docs/window.png, build)
#   scripts/screenshot.sh --options [OUT.png [BUILD-DIR]]  (docs/options.png, build)
#   scripts/screenshot.sh --siggen [OUT.png [BUILD-DIR]]   (docs/siggen.png, build)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
picture=window
dialog=
case "${1:-}" in
  --options) picture=options dialog=150 ;;
  --siggen) picture=siggen dialog=149 ;;
esac
if [[ -n $dialog ]]; then
  shift
fi
out="$(realpath -m "${1:-$repo/docs/$picture.png}")"
build="$(realpath "${2:-$repo/build}")"
tool="$build/tools/calyra-tool"
calyra="$build/ui/calyra"
programs=("$calyra")
[[ -z $dialog ]] && programs+=("$tool")
for program in "${programs[@]}"; do
  [[ -x "$program" ]] || { echo "missing $program: build first (cmake --build $build)" >&2; exit 2; }
done
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing: scripts/install-deps.sh installs it" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export CALYRA_USER_HIVE="$work/user.reg" CALYRA_SYSTEM_HIVE="$work/system.reg"
export ALSA_CONFIG_PATH="$work/no-devices.conf" XDG_RUNTIME_DIR="$work/runtime"
unset QT_QPA_PLATFORM
: >"$ALSA_CONFIG_PATH"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Without sound devices the render device is device 0 of the MMSys Wav driver.
printf '%s\n' 'Windows Registry Editor Version 5.00' '' \
  '[HKEY_CURRENT_USER\Software\Quillfen\Calyra\Options]' '"Device"="WAV"' '"Devnum"=dword:00000000' \
  >"$CALYRA_USER_HIVE"

cd "$work"
mkdir -p "$(dirname "$out")"
rm -f "$out"
if [[ -n $dialog ]]; then
  CALYRA_SCREENSHOT="$out" CALYRA_SCREENSHOT_DIALOG="$dialog" timeout 60 xvfb-run -a "$calyra"
  [[ -s "$out" ]] || { echo "no picture was written" >&2; exit 1; }
  echo "$out"
  exit 0
fi
"$tool" render --no-effect --duration 20 --at 0:sine=both,220,20,5 "Harbour Lights.wav" >/dev/null
"$tool" render --no-effect --duration 20 --at 0:sine=both,330,20,9 "Slow Tide.wav" >/dev/null
CALYRA_SCREENSHOT="$out" timeout 60 xvfb-run -a "$calyra" "Harbour Lights.wav" "Slow Tide.wav" &
player=$!
for _ in $(seq 300); do
  [[ -S "$XDG_RUNTIME_DIR/calyra/calyra.sock" ]] && break
  sleep 0.1
done
"$calyra" /P
wait "$player"
[[ -s "$out" ]] || { echo "no picture was written" >&2; exit 1; }
echo "$out"
