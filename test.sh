#!/usr/bin/env bash
# Installs what is missing, builds Lumidra with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
# Includes must point one way between the src/ folders (fails fast, before the build).
python3 scripts/check-includes.py
# No worker reads the settings record (they get a copy in their job).
python3 scripts/check-settings-reads.py
# Parallel work goes through the task runner only (no OpenMP, no stray QtConcurrent::run).
python3 scripts/check-threading.py
# Every journey step file still parses for the walking script.
python3 scripts/walk-journey.py --check tests/journeys/*.steps
jobs="$(nproc)"
# Line tables only (-g1): sanitizer reports still name function, file and line,
# while the build compiles and links in much less time than with full debug
# information (the Debug type's own -g would otherwise come after it and win).
# LUMIDRA_UNITY compiles the library and the tests in batches of files (a
# clean build in about 40 % of the compile time).
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIDRA_SANITIZE=ON -DLUMIDRA_BENCH=OFF -DLUMIDRA_UNITY=ON \
  -DCMAKE_CXX_FLAGS="-O1 -g1" -DCMAKE_C_FLAGS="-O1 -g1" \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1" >/dev/null
cmake --build build-test -j"$jobs"
# A plain Release build of the program: the memory-cap test runs it under an
# address-space cap (prlimit --as), which a sanitizer build cannot take (its
# shadow memory alone is terabytes of address space). The benchmarks are
# compiled here too (their own kind of build), never run: a change to an
# interface they use must not leave them broken until someone next measures.
cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMIDRA_TESTS=OFF -DLUMIDRA_BENCH=ON -DLUMIDRA_UNITY=ON >/dev/null
cmake --build build-rel -j"$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
cd build-test
ctest --output-on-failure -j"$jobs" --timeout 900 "$@"
# Results must not depend on how many processors the program may use (one
# processor changes defaults and how the work is split): the suites of the
# parallel kernels and of the tone mapping run once more bound to a single
# processor (about 15 seconds).
if command -v taskset >/dev/null; then
  taskset -c 0 ctest --output-on-failure --timeout 900 -R \
    '^(presetThumbWorkerTest|toneMappingProjectTest|toneMapping|toneMappingTables|localContrast|localContrast/localContrastPass|parallelRanges|pyramid|hdrMerge|mergeToToneMapping)$'
fi
cd ..

# The README's automatic-run example runs as written (against this build).
python3 scripts/check-readme-example.py build-test

# The fuzz targets build with clang and libFuzzer as the README describes
# (so those instructions keep working); each replays its seed corpus once.
# LUMIDRA_SKIP_FUZZ_BUILD=1 leaves this step out.
if [ "${LUMIDRA_SKIP_FUZZ_BUILD:-0}" != 1 ]; then
  bash scripts/fuzz-build.sh build-fuzz "$jobs"
  bash scripts/fuzz-replay.sh build-fuzz
fi
