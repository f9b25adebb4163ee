#!/usr/bin/env bash
# CPU cost of the player's window, beside the command-line player.
#
# Plays the same two crossfading MP3 songs on the paced test sound card of
# tests/drivers, once with the calyra window under Xvfb (told to play by a
# second instance's "/P") and once with calyra-tool play, and measures the
# CPU time (user + system, every thread) each process spends during the same
# stretch of playing, the crossfade included. Prints every run, the medians
# and their ratio; the goal is a window within 1.5 times the tool's cost
# (the X server's own share is printed apart). Each run takes about twice
# SECONDS.
#
# Usage: bench/ui/window_cpu.sh [--seconds N] [--runs N] [--build DIR]
# Needs the build's calyra, calyra-tool and test sound card (the tests built),
# Xvfb and lame (scripts/install-deps.sh --bench).
set -euo pipefail

seconds=20
runs=3
build="$(cd "$(dirname "$0")/../.." && pwd)/build"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --build) build="$(realpath "$2")"; shift ;;
    *) echo "usage: bench/ui/window_cpu.sh [--seconds N] [--runs N] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
calyra="$build/ui/calyra"
tool="$build/tools/calyra-tool"
asound="$build/tests/drivers/asound.conf"
for needed in "$calyra" "$tool" "$asound"; do
  [[ -e "$needed" ]] || { echo "missing $needed: build the project with its tests first" >&2; exit 2; }
done
for program in Xvfb lame; do
  command -v "$program" >/dev/null || { echo "missing $program: scripts/install-deps.sh --bench" >&2; exit 2; }
done

work="$(mktemp -d)"
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export CALYRA_USER_HIVE="$work/user.reg" CALYRA_SYSTEM_HIVE="$work/system.reg"
export ALSA_CONFIG_PATH="$asound" XDG_RUNTIME_DIR="$work/runtime"
unset QT_QPA_PLATFORM
mkdir -m 700 "$XDG_RUNTIME_DIR"
cd "$work"

card="$("$tool" devices | sed -n 's/^wav \([0-9]*\) calyra_card$/\1/p')"
[[ -n "$card" ]] || { echo "the test sound card is not listed under $asound" >&2; exit 2; }
printf '%s\n' 'Windows Registry Editor Version 5.00' '' \
  '[HKEY_CURRENT_USER\Software\Quillfen\Calyra\Options]' '"Device"="WAV"' \
  "\"Devnum\"=dword:$(printf '%08x' "$card")" '"BufSize"=dword:00000200' '"Overlap"=dword:00000fa0' \
  >"$CALYRA_USER_HIVE"

# Two songs long enough that the first crossfades into the second halfway
# through the measured stretch and the second outlasts it. Like music, they
# change their level all the time (a tone burst every eighth of a second, each
# at another level), so the meters move at every block.
song_seconds=$((seconds * 3 / 4 + 4))
song() {
  local name="$1" hz="$2" bursts=() i
  for ((i = 0; i < song_seconds * 8; ++i)); do
    bursts+=(--at "$((i / 8)).$(printf '%03d' $((i % 8 * 125))):sine=both,$hz,0.125,$((i * 7 % 30))")
  done
  "$tool" render --no-effect --duration "$song_seconds" "${bursts[@]}" "$name.wav" >/dev/null
  lame --quiet -b 192 "$name.wav" "$name.mp3"
}
song a 440
song b 523.25

ticks_per_second="$(getconf CLK_TCK)"
# CPU time of a process so far, in clock ticks: utime + stime of /proc/PID/stat.
cpu_ticks() {
  local fields
  read -r -a fields <<<"$(sed 's/.*) //' "/proc/$1/stat")"
  echo $((fields[11] + fields[12]))
}
settle=1

Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$work/display" 2>/dev/null &
xvfb=$!
started+=("$xvfb")
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; exit 2; }
display=":$(head -n1 "$work/display")"

window_runs=()
xvfb_runs=()
tool_runs=()
for run in $(seq "$runs"); do
  DISPLAY="$display" "$calyra" a.mp3 b.mp3 &
  window=$!
  started+=("$window")
  for _ in $(seq 300); do [[ -S "$XDG_RUNTIME_DIR/calyra/calyra.sock" ]] && break; sleep 0.1; done
  "$calyra" /P
  sleep "$settle"
  w0="$(cpu_ticks "$window")"
  x0="$(cpu_ticks "$xvfb")"
  sleep "$seconds"
  w1="$(cpu_ticks "$window")"
  x1="$(cpu_ticks "$xvfb")"
  kill -TERM "$window"
  wait "$window" || true

  "$tool" play a.mp3 b.mp3 >/dev/null &
  player=$!
  started+=("$player")
  sleep "$settle"
  t0="$(cpu_ticks "$player")"
  sleep "$seconds"
  t1="$(cpu_ticks "$player")"
  kill -INT "$player"
  wait "$player" || true

  window_runs+=($((w1 - w0)))
  xvfb_runs+=($((x1 - x0)))
  tool_runs+=($((t1 - t0)))
  awk -v run="$run" -v s="$seconds" -v hz="$ticks_per_second" -v w=$((w1 - w0)) -v x=$((x1 - x0)) -v t=$((t1 - t0)) \
    'BEGIN { printf "run %d: window %.2f s CPU in %d s (%.2f %%), Xvfb %.2f s (%.2f %%); calyra-tool play %.2f s (%.2f %%)\n",
             run, w / hz, s, 100 * w / hz / s, x / hz, 100 * x / hz / s, t / hz, 100 * t / hz / s }'
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
w="$(median "${window_runs[@]}")"
x="$(median "${xvfb_runs[@]}")"
t="$(median "${tool_runs[@]}")"
awk -v runs="$runs" -v s="$seconds" -v hz="$ticks_per_second" -v w="$w" -v x="$x" -v t="$t" 'BEGIN {
  printf "median of %d: window %.2f %% of one core, Xvfb %.2f %%, calyra-tool play %.2f %%\n",
         runs, 100 * w / hz / s, 100 * x / hz / s, 100 * t / hz / s
  if (t == 0) { print "ratio: none (calyra-tool play used no measurable CPU)"; exit }
  printf "ratio window / calyra-tool play %.2f (goal: at most 1.5): %s\n", w / t, (w / t <= 1.5 ? "met" : "missed")
  printf "ratio window and Xvfb / calyra-tool play %.2f\n", (w + x) / t
}'
