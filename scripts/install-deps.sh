#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: asks apt-get only for what is missing, and refreshes the package
# lists only when something has to be installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libmpg123-dev libasound2-dev alsa-utils
  libjack-jackd2-dev jackd2
  qt6-base-dev
  # dbus-daemon: the media player controls' test runs a private session bus.
  dbus
  # xvfb-run (the window's test under X, the README's screenshot) needs xauth.
  xvfb xauth
  clang libclang-rt-14-dev
  libsamplerate0-dev
  # The fonts the artwork program draws the buttons' captions with.
  fonts-dejavu-core fonts-dejavu-extra
  # Arial's metrics for the signal generator dialog's font (Liberation Sans).
  fonts-liberation2
  # The install test checks the menu entry with desktop-file-validate.
  desktop-file-utils
)

if [[ "${1:-}" == "--bench" ]]; then
  # Reference programs the benchmarks compare against; not needed to build or test.
  packages+=(ffmpeg lame)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
