#!/usr/bin/env python3
# Reads `perf script -F comm,tid,time,ip,sym` of one run (see run_timeline.sh)
# and prints per slice the cores kept busy by the first thread seen (the
# window's), by the program's other threads and by exiftool, and the
# functions sampled most in each. Arguments: slice seconds, sampling rate.
import collections
import re
import sys

slice_s = float(sys.argv[1])
rate = float(sys.argv[2])
line_re = re.compile(r'\s*(.+?)\s+(\d+)\s+([\d.]+):\s+\S+\s*(.*)$')
samples = []
main_tid = None
for line in sys.stdin:
    m = line_re.match(line)
    if not m:
        continue
    comm, tid, t, sym = m.groups()
    if main_tid is None:
        main_tid = tid
    samples.append((float(t), tid, comm, sym))
if not samples:
    sys.exit("no samples")
t0 = samples[0][0]
window = collections.defaultdict(collections.Counter)
work = collections.defaultdict(collections.Counter)
exif = collections.Counter()
for t, tid, comm, sym in samples:
    k = int((t - t0) / slice_s)
    if comm.startswith('exiftool') or comm.startswith('perl'):
        exif[k] += 1
    elif tid == main_tid:
        window[k][sym[:32]] += 1
    else:
        work[k][sym[:32]] += 1
per_slice = slice_s * rate
print("   ms  window  other  exiftool | window's functions | other threads' functions")
for k in sorted(set(window) | set(work) | set(exif)):
    top = lambda c: ", ".join("%s %d" % x for x in c.most_common(2))
    print("%5.0f  %5.1f  %5.1f  %5.1f | %s | %s" % (k * slice_s * 1000, sum(window[k].values()) / per_slice,
                                               sum(work[k].values()) / per_slice, exif[k] / per_slice,
                                               top(window[k]), top(work[k])))
