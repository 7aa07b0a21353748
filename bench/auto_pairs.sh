#!/bin/bash
# The automatic run against luminance-hdr-cli (a timing peer only) on the two
# brackets where the fixed cost and the pixel work show: the real room bracket
# of the test data (7 JPEGs of 0.3 MP, fixed cost first) and a synthetic
# 3 x 24 MP JPEG bracket (pixel work first). Whole processes, ours and the
# peer's in turn (A B A B ...), wall time from /usr/bin/time; each pair's
# ratio (ours / peer) is taken run by run and its median printed, so a change
# of the machine's speed between runs moves both sides of a pair alike.
#
#   bench/auto_pairs.sh BUILD_DIR [RUNS]
#   BEFORE=OTHER/lumidra bench/auto_pairs.sh BUILD_DIR [RUNS]
#
# With BEFORE, that binary (an older build, kept beside its own "built-in
# presets") runs in the same alternation and its ratios are printed too:
# before / peer, and ours / before taken pair by pair (the figure that says
# what a change gained, less moved by the load than either time alone).
# BUILD_DIR is a Release build with -DLUMIDRA_BENCH=ON (for make_bracket).
# TESTDATA (default ../shared/testdata beside the repository) holds the room
# bracket. Needs /usr/bin/time and luminance-hdr-cli (Debian: apt-get install
# luminance-hdr time).
set -euo pipefail
BUILD=${1:?usage: auto_pairs.sh BUILD_DIR [RUNS]}
RUNS=${2:-5}
HERE=$(cd "$(dirname "$0")/.." && pwd)
TESTDATA=${TESTDATA:-$HERE/../shared/testdata}
PROGRAM="$BUILD/lumidra"
MAKE="$BUILD/bench/hdr_pipeline/make_bracket"
PEER=$(command -v luminance-hdr-cli || true)
BEFORE=${BEFORE:-}
[ -x "$PROGRAM" ] && [ -x "$MAKE" ] || { echo "build lumidra and make_bracket in $BUILD first" >&2; exit 2; }
[ -n "$PEER" ] || { echo "luminance-hdr-cli not found (apt-get install luminance-hdr)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (apt-get install time)" >&2; exit 2; }
[ -z "$BEFORE" ] || [ -x "$BEFORE" ] || { echo "BEFORE=$BEFORE is not a program" >&2; exit 2; }
ROOM=("$TESTDATA"/brackets/room_7exp/*.jpg)
[ -f "${ROOM[0]}" ] || { echo "room bracket not found under $TESTDATA" >&2; exit 2; }

WORK=$(mktemp -d /tmp/auto_pairs-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
"$MAKE" "$WORK/big" 6000 4000 3 >/dev/null
BIG=("$WORK"/big/*.jpg)
# The synthetic frames carry no EXIF: the peer is told their EVs (-2, 0, +2
# in file order); ours estimates them. The room photos carry theirs.
mkdir -p "$WORK/home" "$WORK/config" "$WORK/tmp"
ENV=(env QT_QPA_PLATFORM=offscreen HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" TMPDIR="$WORK/tmp")

# timed FILE COMMAND...: runs it, appends its wall seconds to FILE.
timed() {
    local file=$1; shift
    /usr/bin/time -f "%e" -o "$WORK/t" "$@" >"$WORK/last.log" 2>&1 || { echo "failed: $*" >&2; tail -3 "$WORK/last.log" >&2; exit 1; }
    cat "$WORK/t" >> "$file"
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# pair NAME PEER_ARGS -- PHOTOS...
pair() {
    local name=$1; shift
    local peerArgs=()
    while [ "$1" != "--" ]; do peerArgs+=("$1"); shift; done
    shift
    for i in $(seq "$RUNS"); do
        timed "$WORK/$name.ours" "${ENV[@]}" "$PROGRAM" --auto --output_fn="$WORK/$name-ours.jpg" "$@"
        timed "$WORK/$name.peer" "$PEER" "${peerArgs[@]}" --tmo durand -q 95 -o "$WORK/$name-peer.jpg" "$@"
        [ -z "$BEFORE" ] || timed "$WORK/$name.before" "${ENV[@]}" "$BEFORE" --auto --output_fn="$WORK/$name-before.jpg" "$@"
    done
    paste "$WORK/$name.ours" "$WORK/$name.peer" | awk '{print $1 / $2}' > "$WORK/$name.ratio"
    printf "%-28s ours %.2f s, peer %.2f s, ours / peer %.2f (runs: %s)\n" "$name" \
        "$(median < "$WORK/$name.ours")" "$(median < "$WORK/$name.peer")" "$(median < "$WORK/$name.ratio")" \
        "$(paste -d/ "$WORK/$name.ours" "$WORK/$name.peer" | tr '\n' ' ')"
    if [ -n "$BEFORE" ]; then
        paste "$WORK/$name.before" "$WORK/$name.peer" | awk '{print $1 / $2}' > "$WORK/$name.bratio"
        paste "$WORK/$name.ours" "$WORK/$name.before" | awk '{print $1 / $2}' > "$WORK/$name.oratio"
        printf "%-28s before %.2f s, before / peer %.2f, ours / before %.2f\n" "" "$(median < "$WORK/$name.before")" \
            "$(median < "$WORK/$name.bratio")" "$(median < "$WORK/$name.oratio")"
    fi
}

echo "median of $RUNS alternating runs, wall time"
pair "room bracket (7 x 0.3 MP)" -- "${ROOM[@]}"
pair "synthetic (3 x 24 MP)" -e -2,0,2 -- "${BIG[@]}"
