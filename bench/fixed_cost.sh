#!/bin/bash
# Where the automatic run's time goes on small photos: one run with the debug
# log on, under strace, which stamps every line the program writes to its log
# (and the start of exiftool and the end of the process); prints each line's
# time from the start in milliseconds. strace slows the calls it traces a
# little: compare runs of this script with each other, not with whole-process
# timings. The table of bench/README.md takes the medians of a few runs.
#
#   bench/fixed_cost.sh PROGRAM [PHOTOS...]
#
# Without photos: two synthetic photos of the smallest size the program takes
# (128 x 128, made with make_bracket beside PROGRAM's build, or MAKE_BRACKET=...).
# Needs strace.
set -euo pipefail
PROGRAM=${1:?usage: fixed_cost.sh PROGRAM [PHOTOS...]}
shift
command -v strace >/dev/null || { echo "strace not found (apt-get install strace)" >&2; exit 2; }
WORK=$(mktemp -d /tmp/fixed_cost-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
if [ $# -eq 0 ]; then
    MAKE=${MAKE_BRACKET:-$(dirname "$PROGRAM")/bench/hdr_pipeline/make_bracket}
    [ -x "$MAKE" ] || { echo "make_bracket not found beside $PROGRAM" >&2; exit 2; }
    "$MAKE" "$WORK/min" 128 128 2 >/dev/null
    set -- "$WORK"/min/*.jpg
fi
VERSION=$(sed -n 's/^project(lumidra VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
mkdir -p "$WORK/home" "$WORK/config/Lumidra" "$WORK/tmp"
printf '[General]\nCurrentVersion=%s\nLogToFile=2\n\n[Misc]\nAutoCheckUpdates=false\n' "$VERSION" \
    > "$WORK/config/Lumidra/Lumidra 3.ini"
env QT_QPA_PLATFORM=offscreen HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" TMPDIR="$WORK/tmp" \
    strace -f -ttt -y -s 100 -e trace=write,execve,exit_group -e signal=none -o "$WORK/trace" \
    "$PROGRAM" --auto --output_fn="$WORK/out.jpg" "$@" >/dev/null 2>&1
# Lines of the log (one write each), exiftool's start, the end.
awk 'NR == 1 { t0 = $2 }
     /debug_log\.txt>/ { s = $0; sub(/^[^"]*"/, "", s); sub(/\\n".*$/, "", s); sub(/".*$/, "", s);
                         if (s != "") printf "%7.1f  %s\n", ($2 - t0) * 1000, s }
     /execve\(.*exiftool/ { printf "%7.1f  [exiftool started]\n", ($2 - t0) * 1000 }
     /exit_group/ && !/exiftool/ { last = $2 }
     END { printf "%7.1f  [process ended]\n", (last - t0) * 1000 }' "$WORK/trace"
