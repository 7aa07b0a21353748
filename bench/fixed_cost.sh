#!/bin/bash
# Where the automatic run's time goes on small photos: one run with the debug
# log on and bench/log_times preloaded, which stamps every line the program
# writes to its log with the milliseconds since the process's libraries were
# loaded; prints those lines, then the whole process's wall time. The stamps
# cost about a microsecond a line (strace, used before, slowed every step).
# Compare a few runs: single runs on a shared machine swing by 100 ms and more.
#
#   bench/fixed_cost.sh PROGRAM [PHOTOS...]
#
# Without photos: two synthetic photos of the smallest size the program takes
# (128 x 128, made with make_bracket beside PROGRAM's build, or MAKE_BRACKET=...).
# PROGRAM's build must have bench/log_times (-DLUMIDRA_BENCH=ON), or LOG_TIMES=...
set -euo pipefail
PROGRAM=${1:?usage: fixed_cost.sh PROGRAM [PHOTOS...]}
shift
BUILD=$(dirname "$PROGRAM")
PRELOAD=${LOG_TIMES:-$BUILD/bench/log_times/liblog_times.so}
[ -f "$PRELOAD" ] || { echo "log_times library not found: $PRELOAD" >&2; exit 2; }
WORK=$(mktemp -d /tmp/fixed_cost-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
if [ $# -eq 0 ]; then
    MAKE=${MAKE_BRACKET:-$BUILD/bench/hdr_pipeline/make_bracket}
    [ -x "$MAKE" ] || { echo "make_bracket not found beside $PROGRAM" >&2; exit 2; }
    "$MAKE" "$WORK/min" 128 128 2 >/dev/null
    set -- "$WORK"/min/*.jpg
fi
VERSION=$(sed -n 's/^project(lumidra VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
mkdir -p "$WORK/home" "$WORK/config/Lumidra" "$WORK/tmp"
printf '[General]\nCurrentVersion=%s\nLogToFile=2\n\n[Misc]\nAutoCheckUpdates=false\n' "$VERSION" \
    > "$WORK/config/Lumidra/Lumidra 3.ini"
START=$(date +%s%N)
env QT_QPA_PLATFORM=offscreen HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" TMPDIR="$WORK/tmp" \
    LD_PRELOAD="$(realpath "$PRELOAD")" LOG_TIMES_OUT="$WORK/times" \
    "$PROGRAM" --auto --output_fn="$WORK/out.jpg" "$@" >/dev/null 2>&1 || true
END=$(date +%s%N)
cat "$WORK/times"
awk -v ns=$((END - START)) 'BEGIN { printf "%9.1f [process ended: wall time of the whole process, its start included]\n", ns / 1e6 }'
