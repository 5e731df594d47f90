#!/usr/bin/env bash
# Sets up, builds and runs every test; exits non-zero on any failure.
# Then builds the same suite with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs it again (TF_SKIP_SANITIZE=1 leaves that out), and builds the core
# tests alone with ThreadSanitizer and runs those of the code that runs on
# threads: the prober, the load pool, the conversion pool, the copy-ahead
# and the fill that uses them (TF_SKIP_TSAN=1 leaves that out). BUILD_DIR
# names the build folder (default build; the sanitizer builds go beside it,
# -asan and -tsan). Compiler errors are always shown.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir=${BUILD_DIR:-build}
case $build_dir in /*) ;; *) build_dir="$here/$build_dir" ;; esac
BUILD_DIR="$build_dir" "$here/scripts/setup.sh"
cd "$build_dir"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j "$(nproc)"

if [ "${TF_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "== the same tests under ASan + UBSan"
  BUILD_DIR="$build_dir-asan" \
  CMAKE_ARGS="-DTF_SANITIZE=ON -DTF_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug ${CMAKE_ARGS:-}" \
    "$here/scripts/setup.sh"
  cd "$build_dir-asan"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
  LSAN_OPTIONS=suppressions="$here/tests/lsan.supp":print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900 -j "$(nproc)"
fi

if [ "${TF_SKIP_TSAN:-0}" != 1 ]; then
  echo "== the tests of the threads under ThreadSanitizer"
  tsan_dir="$build_dir-tsan"
  # The core tests only: no windows, no bench, no other program.
  cmake -S "$here" -B "$tsan_dir" -G Ninja -DTF_TSAN=ON -DTF_BUILD_GUI=OFF -DTF_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
  cmake --build "$tsan_dir" --parallel "$(nproc)" --target core_tests
  cd "$tsan_dir"
  threaded='^(Probe|ProbeCache|Prober|LoadThreadsTest|ConversionPool|ConvertingCopyTest|CopyEngine|FillRunProfileTest)[.]'
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$here/tests/tsan.supp" \
    ctest --output-on-failure --timeout 900 -j "$(nproc)" --no-tests=error -R "$threaded"
fi
