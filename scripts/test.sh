#!/usr/bin/env bash
# Installs what is needed, builds and runs every test in both configurations (normal, and
# AddressSanitizer with UndefinedBehaviorSanitizer), then runs each fuzz target for a short time.
#   FUZZ_SECONDS   seconds per fuzz target (default 20; 0 skips fuzzing)
#   SKIP_ASAN=1    skip the sanitizer configuration (for a quick local run)
#   SKIP_TRACKER=1 skip the allocation tracker configuration
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}

echo "== normal build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

if [ "${SKIP_TRACKER:-0}" != 1 ]; then
  # The allocation tracker is only in Debug builds: the engine's own tests run with it once, with
  # the tracker's tests.
  echo "== allocation tracker build (Debug): kernel tests and tracker tests"
  cmake -S . -B build-tracker -DCMAKE_BUILD_TYPE=Debug -DVEXA_ALLOC_TRACKER=ON -DVEXA_BENCH=OFF
  cmake --build build-tracker -j"$jobs" --target kernel_tests tracker_tests
  # The product's stand-in programs that some kernel tests start (the crash reporter) need the
  # whole patch layer; the ones of the normal build serve.
  rm -rf build-tracker/bin/product && cp -r build/bin/product build-tracker/bin/product
  # From their own folder: some tests leave files in the working directory, as the programs do.
  (cd build-tracker/bin/tests && ./kernel_tests --gtest_brief=1 && ./tracker_tests --gtest_brief=1)
fi

if [ "${SKIP_ASAN:-0}" != 1 ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON -DVEXA_BENCH=OFF
  cmake --build build-asan -j"$jobs"
  # The toolkit and GTK keep caches alive to the end of the process; leaks are checked by the
  # leak-specific tests, not for every GUI library.
  # tests/ubsan.supp: reports from system libraries that reach our code (see the file).
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions="$PWD/tests/ubsan.supp" \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
fi

if [ "$fuzz_seconds" != 0 ] && ls tests/fuzz/*Fuzz.cpp >/dev/null 2>&1; then
  echo "== fuzz targets (${fuzz_seconds}s each)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_FUZZ=ON \
    -DVEXA_TESTS=OFF -DVEXA_BENCH=OFF
  cmake --build build-fuzz -j"$jobs"
  for target in build-fuzz/bin/fuzz/*Fuzz; do
    name=$(basename "$target")
    corpus=tests/fuzz/corpus/$name
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    log=$work.log
    echo "-- $name"
    # Findings (crash-*, leak-*, timeout-*) are kept in build-fuzz/, never in the source tree.
    if ! ASAN_OPTIONS=detect_leaks=1 "$target" -max_total_time="$fuzz_seconds" -max_len=65536 \
        -rss_limit_mb=2048 -artifact_prefix="build-fuzz/$name-" "$work" >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "fuzz target $name found a fault (input kept in build-fuzz/)"
      exit 1
    fi
    grep -E '^Done [0-9]+ runs' "$log" || tail -n 3 "$log"
    rm -rf "$work" "$log"
  done
fi
echo "all tests passed"
