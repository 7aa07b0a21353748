#!/bin/bash
# Ghost removal against the truth: a synthetic bracket of three exposures
# (2 EV apart) with a figure walking across a brick wall, made with the light
# each photo saw (make_bracket --figure --truth), merged with the automatic
# ghost removal at its defaults (strength 4, smoothness 5, repair on) and the
# window's True HDR selectivity (2). ghost_compare then prints, after the best
# monotone mapping of the result's luminance onto the truth (fitted away from
# the figure's path), the mean distance in stops inside the path to the scene
# of each photo, the nearest one ("the chosen photo's scene") and the distance
# on the still pixels outside the path.
#
#   bench/ghost_truth.sh BUILD_DIR [WIDTH HEIGHT] [-- HDR_PIPELINE_OPTIONS...]
#
# BUILD_DIR is a Release build with -DLUMIDRA_BENCH=ON. Default size 3000 x
# 2000 (6 MP). Needs exiftool (the frames get exposure times, so their EVs are
# exactly -2, 0, +2). Prints ghost_compare's lines; "nearest K path_stops P
# still_stops S" is the summary.
set -euo pipefail
BUILD=${1:?usage: ghost_truth.sh BUILD_DIR [WIDTH HEIGHT] [-- OPTIONS...]}
shift
W=3000; H=2000
if [ $# -ge 2 ] && [ "$1" != "--" ]; then W=$1; H=$2; shift 2; fi
[ "${1:-}" = "--" ] && shift
PIPE="$BUILD/bench/hdr_pipeline/hdr_pipeline"
MAKE="$BUILD/bench/hdr_pipeline/make_bracket"
COMPARE="$BUILD/bench/hdr_pipeline/ghost_compare"
for t in "$PIPE" "$MAKE" "$COMPARE"; do
  [ -x "$t" ] || { echo "build $(basename "$t") in $BUILD first" >&2; exit 2; }
done
command -v exiftool >/dev/null || { echo "exiftool not found" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen
WORK=$(mktemp -d /tmp/ghost_truth-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
"$MAKE" "$WORK" "$W" "$H" 3 2 --figure --truth >/dev/null
# EV -2, 0, +2: 1/400, 1/100, 1/25 s at f/8, ISO 100.
exiftool -q -overwrite_original -ExposureTime=0.0025 -FNumber=8 -ISO=100 "$WORK"/frame_0_ev-2.0.jpg
exiftool -q -overwrite_original -ExposureTime=0.01 -FNumber=8 -ISO=100 "$WORK"/frame_1_ev0.0.jpg
exiftool -q -overwrite_original -ExposureTime=0.04 -FNumber=8 -ISO=100 "$WORK"/frame_2_ev2.0.jpg
"$PIPE" --selectivity 2 --deghost "$@" --save-hdr "$WORK/result.hdr" --scratch "$WORK" "$WORK"/frame_*.jpg \
  | grep -E '^(stage deghost|refused|merge failed)' || true
"$COMPARE" "$WORK/result.hdr" "$WORK/truth_0.hdr" "$WORK/truth_1.hdr" "$WORK/truth_2.hdr" \
  --truth ${GHOST_TRUTH_DIFF:+--diff "$GHOST_TRUTH_DIFF"} ${GHOST_TRUTH_DUMP:+--dump "$GHOST_TRUTH_DUMP"}
