#!/bin/bash
# Where a whole automatic run spends its time, thread by thread: one run under
# `perf record` (sampling every thread at 1999 Hz), then per slice of 25 ms
# how many cores the window's thread, the other threads of the program and
# exiftool kept busy, with the functions most sampled in each. Slices where
# the program keeps few cores busy are its serial stretches (on an idle
# machine; on a loaded one every slice shows the load).
#
#   bench/run_timeline.sh PROGRAM [PHOTOS...]     (default: make_bracket 6000 4000 3)
#   SLICE_MS=50 bench/run_timeline.sh ...
#
# Needs perf (linux-perf) and python3.
set -euo pipefail
PROGRAM=${1:?usage: run_timeline.sh PROGRAM [PHOTOS...]}
shift
command -v perf >/dev/null || { echo "perf not found" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/run_timeline-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
if [ $# -eq 0 ]; then
    MAKE=${MAKE_BRACKET:-$(dirname "$PROGRAM")/bench/hdr_pipeline/make_bracket}
    [ -x "$MAKE" ] || { echo "make_bracket not found beside $PROGRAM" >&2; exit 2; }
    "$MAKE" "$WORK/big" 6000 4000 3 >/dev/null
    set -- "$WORK"/big/*.jpg
fi
mkdir -p "$WORK/home" "$WORK/config" "$WORK/tmp"
env QT_QPA_PLATFORM=offscreen HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" TMPDIR="$WORK/tmp" \
    perf record -q -F 1999 -o "$WORK/perf.data" "$PROGRAM" --auto --output_fn="$WORK/out.jpg" "$@" >/dev/null 2>&1
perf script -i "$WORK/perf.data" -F comm,tid,time,ip,sym 2>/dev/null \
    | python3 "$HERE/run_timeline.py" "$(awk "BEGIN { print ${SLICE_MS:-25} / 1000 }")" 1999
