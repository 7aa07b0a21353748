#!/bin/bash
# Accuracy of the automatic alignment on a synthetic hand-held bracket with
# known homographies: make_bracket --handheld writes the frames and their
# truth, hdr_pipeline --align aligns them to the middle frame, and the
# recovered transforms are compared with the truth on a 21 x 21 grid over the
# image. Prints per frame and over all frames the RMS and the largest
# distance in pixels.
#
#   bench/align_accuracy.sh BUILD_DIR [WIDTH HEIGHT FRAMES [DIR]]
#
# BUILD_DIR is a Release build with -DLUMIDRA_BENCH=ON. Default: 5 frames of
# 3000 x 2000 (6 MP), 1 EV apart, in /tmp/align_accuracy.
set -euo pipefail
BUILD=${1:?usage: align_accuracy.sh BUILD_DIR [WIDTH HEIGHT FRAMES [DIR]]}
W=${2:-3000}; H=${3:-2000}; FRAMES=${4:-5}; DIR=${5:-/tmp/align_accuracy}
PIPE="$BUILD/bench/hdr_pipeline/hdr_pipeline"
MAKE="$BUILD/bench/hdr_pipeline/make_bracket"
[ -x "$PIPE" ] && [ -x "$MAKE" ] || { echo "build hdr_pipeline and make_bracket in $BUILD first" >&2; exit 2; }
rm -rf "$DIR"
"$MAKE" "$DIR" "$W" "$H" "$FRAMES" 1 --handheld >/dev/null
"$PIPE" --align "$DIR"/frame_*.jpg >"$DIR/align.txt"
python3 - "$DIR/truth.txt" "$DIR/align.txt" "$W" "$H" <<'PY'
import math, os, sys
def read(path):
    t = {}
    for line in open(path):
        f = line.split()
        if len(f) == 10 and f[0] == "transform":
            t[os.path.basename(f[1])] = [float(v) for v in f[2:]]
    return t
truth, found = read(sys.argv[1]), read(sys.argv[2])
w, h = int(sys.argv[3]), int(sys.argv[4])
def apply(a, x, y):
    d = a[6] * x + a[7] * y + 1
    return (a[0] * x + a[1] * y + a[2]) / d, (a[3] * x + a[4] * y + a[5]) / d
total, n, worst = 0.0, 0, 0.0
for name in sorted(truth):
    if name not in found:
        print("%s: not aligned" % name)
        continue
    s, m = 0.0, 0.0
    for j in range(21):
        for i in range(21):
            x, y = w * i / 20.0, h * j / 20.0
            X1, Y1 = apply(truth[name], x, y)
            X2, Y2 = apply(found[name], x, y)
            d2 = (X1 - X2) ** 2 + (Y1 - Y2) ** 2
            s += d2
            m = max(m, math.sqrt(d2))
    total += s
    n += 441
    worst = max(worst, m)
    print("%s: rms %.3f px, max %.3f px" % (name, math.sqrt(s / 441), m))
if n:
    print("all: rms %.3f px, max %.3f px over %d frames" % (math.sqrt(total / n), worst, n // 441))
PY
