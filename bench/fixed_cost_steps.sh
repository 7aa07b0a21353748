#!/bin/bash
# The fixed cost step by step: RUNS runs of bench/fixed_cost.sh on the room
# bracket (or PHOTOS), alternating PROGRAM with BEFORE when given, and the
# median time of each step (ms since the process's libraries were loaded)
# and of each step's distance from the one before.
#
#   bench/fixed_cost_steps.sh PROGRAM [RUNS [PHOTOS...]]
#   BEFORE=OLD/lumidra bench/fixed_cost_steps.sh PROGRAM [RUNS [PHOTOS...]]
#
# An OLD build without bench/log_times borrows PROGRAM's (or LOG_TIMES_BEFORE=...).
set -euo pipefail
PROGRAM=${1:?usage: fixed_cost_steps.sh PROGRAM [RUNS [PHOTOS...]]}
RUNS=${2:-5}
shift; [ $# -gt 0 ] && shift
HERE=$(cd "$(dirname "$0")" && pwd)
TESTDATA=${TESTDATA:-$HERE/../../shared/testdata}
[ $# -gt 0 ] || set -- "$TESTDATA"/brackets/room_7exp/*.jpg
[ -f "$1" ] || { echo "photos not found (room bracket under $TESTDATA)" >&2; exit 2; }
BEFORE=${BEFORE:-}
OWN_TIMES=$(dirname "$PROGRAM")/bench/log_times/liblog_times.so
if [ -n "$BEFORE" ] && [ -z "${LOG_TIMES_BEFORE:-}" ]; then
    LOG_TIMES_BEFORE=$(dirname "$BEFORE")/bench/log_times/liblog_times.so
    [ -f "$LOG_TIMES_BEFORE" ] || LOG_TIMES_BEFORE=$OWN_TIMES
fi
OUT=$(mktemp -d /tmp/fixed_cost_steps-XXXXXX)
trap 'rm -rf "$OUT"' EXIT
for i in $(seq 1 "$RUNS"); do
    "$HERE/fixed_cost.sh" "$PROGRAM" "$@" > "$OUT/after$i" 2>/dev/null
    if [ -n "$BEFORE" ]; then
        LOG_TIMES=$LOG_TIMES_BEFORE "$HERE/fixed_cost.sh" "$BEFORE" "$@" > "$OUT/before$i" 2>/dev/null
    fi
done
python3 - "$OUT" "$RUNS" "${BEFORE:+yes}" <<'PY'
import statistics, sys
out, runs, before = sys.argv[1], int(sys.argv[2]), sys.argv[3] == 'yes'
# (name, text of the log line; the last such line where marked *)
steps = [("window built", "Lensfun DB version"), ("photos filed*", "Loaded: "),
         ("EVs listed", "EV minDiff"), ("merge asked", "Preparing to HDR generation"),
         ("merged, tone mapping asked", "tone mapping and writing"), ("exiftool warmed up", "warmUp: done"),
         ("save started", "Preparing to save"), ("EXIF step", "Exiftool..."), ("written with EXIF", "Saved:"),
         ("read back", "written and read back"), ("process ended", "[process ended")]
def times(path):
    found = {}
    for line in open(path):
        parts = line.split(None, 1)
        if len(parts) < 2:
            continue
        t, text = float(parts[0]), parts[1]
        for name, key in steps:
            if key in text and (name.endswith('*') or name not in found):
                found[name] = t
    return found
sides = [('after', 'this build')] + ([('before', 'before')] if before else [])
table = {side: [times('%s/%s%d' % (out, side, i)) for i in range(1, runs + 1)] for side, _ in sides}
def med(values):
    return '%6.0f' % statistics.median(values) if values else '     -'
head = '%-28s' % 'step (median ms)' + ''.join('%8s %8s' % (label[:8], 'step') for _, label in sides)
print(head)
previous = None
for name, _ in steps:
    row = '%-28s' % name.rstrip('*')
    for side, _ in sides:
        runs_ = table[side]
        at = [r[name] for r in runs_ if name in r]
        gap = [r[name] - r[previous] for r in runs_ if name in r and previous in r] if previous else []
        row += '  %s  %s' % (med(at), med(gap))
    print(row)
    previous = name
PY
