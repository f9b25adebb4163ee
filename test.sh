#!/usr/bin/env bash
# Installs what the build needs, builds Calyra and runs every test: once in a
# normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer and
# once under ThreadSanitizer. Exits non-zero on any failure.
#
#   ./test.sh           all three runs (what CI does)
#   ./test.sh --quick   the normal build only
#   ./test.sh --asan    the AddressSanitizer/UBSan build only
#   ./test.sh --tsan    the ThreadSanitizer build only
#   extra arguments after -- go to ctest (for example -- -R Wav)
set -euo pipefail
cd "$(dirname "$0")"

modes=(normal asan tsan)
ctest_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) modes=(normal) ;;
    --asan) modes=(asan) ;;
    --tsan) modes=(tsan) ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "usage: ./test.sh [--quick|--asan|--tsan] [-- CTEST-ARGS...]" >&2; exit 2 ;;
  esac
  shift
done

./scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 "${ctest_args[@]}"
}

for mode in "${modes[@]}"; do
  echo "=== $mode build ==="
  case "$mode" in
    normal) run_suite build ;;
    asan)
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_suite build-asan -DCALYRA_SANITIZE=address -DCALYRA_BUILD_BENCH=OFF ;;
    tsan)
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_suite build-tsan -DCALYRA_SANITIZE=thread -DCALYRA_BUILD_BENCH=OFF ;;
  esac
done
