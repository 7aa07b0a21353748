#!/bin/bash
# The window's start with no photos: from the start of the process to the
# first frame the main window shows (QBackingStore::flush, seen by the
# preloaded first_paint library; the splash's frames are skipped), on a
# virtual X server (Xvfb) as a person's desktop would show it. Runs RUNS
# starts, alternating with BEFORE when given, and prints each and the median.
#
#   bench/window_start.sh BUILD_DIR [RUNS]
#   BEFORE=OTHER/lumidra bench/window_start.sh BUILD_DIR [RUNS]
#
# BUILD_DIR is a Release build with -DLUMIDRA_BENCH=ON (for first_paint).
# Needs xvfb-run (Debian: apt-get install xvfb).
set -euo pipefail
BUILD=${1:?usage: window_start.sh BUILD_DIR [RUNS]}
RUNS=${2:-5}
SHIM="$BUILD/bench/first_paint/libfirst_paint.so"
[ -x "$BUILD/lumidra" ] && [ -f "$SHIM" ] || { echo "build lumidra and first_paint in $BUILD first" >&2; exit 2; }
command -v xvfb-run >/dev/null || { echo "xvfb-run not found (apt-get install xvfb)" >&2; exit 2; }
WORK=$(mktemp -d /tmp/window_start-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
VERSION=$(sed -n 's/^project(lumidra VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")

# once NAME PROGRAM: one start with fresh settings (the version of this build
# stored, so no first-start notice), the time appended to WORK/NAME.
once() {
    rm -rf "$WORK/home" "$WORK/config" "$WORK/tmp"
    mkdir -p "$WORK/home" "$WORK/config/Lumidra" "$WORK/tmp"
    printf '[General]\nCurrentVersion=%s\n\n[Misc]\nAutoCheckUpdates=false\n' "$VERSION" \
        > "$WORK/config/Lumidra/Lumidra 3.ini"
    xvfb-run -a -s "-screen 0 1920x1080x24" sh -c '
        export FIRST_PAINT_T0=$(date +%s%N)
        exec timeout 60 "$@" 2>&1' sh \
        env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" TMPDIR="$WORK/tmp" LD_PRELOAD="$SHIM" \
        FIRST_PAINT_SKIP=splash "$2" | sed -n 's/^first frame: \([0-9.]*\) ms.*/\1/p' >> "$WORK/$1"
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
BEFORE=${BEFORE:-}
for i in $(seq "$RUNS"); do
    [ -z "$BEFORE" ] || once before "$BEFORE"
    once ours "$BUILD/lumidra"
done
echo "start to the main window's first frame, ms: $(tr '\n' ' ' < "$WORK/ours")-> median $(median < "$WORK/ours")"
[ -z "$BEFORE" ] || echo "before ($BEFORE): $(tr '\n' ' ' < "$WORK/before")-> median $(median < "$WORK/before")"
