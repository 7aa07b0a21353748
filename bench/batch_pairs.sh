#!/bin/bash
# A batch against the same brackets run one after another: through the
# automatic command line (lumidra --auto in a loop) and through
# luminance-hdr-cli in a loop (merge, a tone map, JPEG; a timing peer only).
# Two sets: the four real brackets of the test data, and ten copies of the
# room bracket in ten folders (many small brackets: the fixed cost per task).
# The three sides run in turn (batch, auto loop, peer loop, batch, ...); wall
# time from /usr/bin/time; medians and the ratios batch / auto loop and
# batch / peer loop, each taken run by run, are printed.
#
#   bench/batch_pairs.sh BUILD_DIR [RUNS]
#
# BUILD_DIR is a Release build with -DLUMIDRA_BENCH=ON (lumidra and
# bench/batch_run/batch_run). TESTDATA (default ../shared/testdata beside the
# repository) holds the brackets. The night bracket's photos are below the
# program's minimum size: its task fails in the batch and in the automatic
# run alike (the peer merges it), which the figures include. Needs
# /usr/bin/time and luminance-hdr-cli (Debian: apt-get install luminance-hdr time).
set -euo pipefail
BUILD=${1:?usage: batch_pairs.sh BUILD_DIR [RUNS]}
RUNS=${2:-3}
# The peer once kept a core busy for a quarter of an hour on the night
# bracket on a loaded machine; one call is given this many seconds.
PEER_LIMIT=${PEER_LIMIT:-120}
HERE=$(cd "$(dirname "$0")/.." && pwd)
TESTDATA=${TESTDATA:-$HERE/../shared/testdata}
PROGRAM="$BUILD/lumidra"
BATCH="$BUILD/bench/batch_run/batch_run"
PEER=$(command -v luminance-hdr-cli || true)
[ -x "$PROGRAM" ] && [ -x "$BATCH" ] || { echo "build lumidra and batch_run in $BUILD first" >&2; exit 2; }
[ -n "$PEER" ] || { echo "luminance-hdr-cli not found (apt-get install luminance-hdr)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (apt-get install time)" >&2; exit 2; }
BRACKETS="$TESTDATA/brackets"
[ -d "$BRACKETS/room_7exp" ] || { echo "brackets not found under $TESTDATA" >&2; exit 2; }

WORK=$(mktemp -d /tmp/batch_pairs-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home" "$WORK/config" "$WORK/tmp" "$WORK/real" "$WORK/rooms" "$WORK/out"
for b in "$BRACKETS"/*/; do cp -r "$b" "$WORK/real/"; done
for i in $(seq -w 1 10); do cp -r "$BRACKETS/room_7exp" "$WORK/rooms/room$i"; done
ENV=(env QT_QPA_PLATFORM=offscreen HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" TMPDIR="$WORK/tmp")

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
photosOf() { find "$1" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.tif' \) | sort; }

# timed FILE SCRIPT: runs the shell script, appends its wall seconds to FILE.
# A task that fails (the night bracket) does not stop the timing.
timed() {
    /usr/bin/time -f "%e" -o "$WORK/t" bash -c "$2" >"$WORK/last.log" 2>&1 || true
    tail -1 "$WORK/t" >> "$1"
}

# run NAME FOLDER...: the three sides over the folders, RUNS times in turn.
run() {
    local name=$1; shift
    local batchCmd autoCmd peerCmd f
    # The results go elsewhere: the folders keep only their photos.
    batchCmd="${ENV[*]} '$BATCH' --scratch '$WORK/tmp' --out '$WORK/out'"
    autoCmd="true"
    peerCmd="true"
    for f in "$@"; do
        batchCmd+=" '$f'"
        local photos
        photos=$(photosOf "$f" | sed "s/.*/'&'/" | tr '\n' ' ')
        autoCmd+="; ${ENV[*]} '$PROGRAM' --auto --output_fn='$WORK/out/$(basename "$f")-auto.jpg' $photos"
        peerCmd+="; timeout $PEER_LIMIT '$PEER' --tmo durand -q 95 -o '$WORK/out/$(basename "$f")-peer.jpg' $photos"
    done
    for i in $(seq "$RUNS"); do
        timed "$WORK/$name.batch" "$batchCmd"
        timed "$WORK/$name.auto" "$autoCmd"
        timed "$WORK/$name.peer" "$peerCmd"
    done
    paste "$WORK/$name.batch" "$WORK/$name.auto" | awk '{print $1 / $2}' > "$WORK/$name.ra"
    paste "$WORK/$name.batch" "$WORK/$name.peer" | awk '{print $1 / $2}' > "$WORK/$name.rp"
    printf "%-30s batch %.2f s, auto loop %.2f s, peer loop %.2f s; batch / auto %.2f, batch / peer %.2f\n" "$name" \
        "$(median < "$WORK/$name.batch")" "$(median < "$WORK/$name.auto")" "$(median < "$WORK/$name.peer")" \
        "$(median < "$WORK/$name.ra")" "$(median < "$WORK/$name.rp")"
}

echo "median of $RUNS alternating runs, wall time"
run "four real brackets" "$WORK"/real/*/
run "ten room brackets (10 x 7)" "$WORK"/rooms/*/
