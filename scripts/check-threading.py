#!/usr/bin/env python3
"""Fails when code under src/ starts parallel work outside the task runner.

Every parallel loop goes through the task runner (project/parallelRanges.h),
which splits the work over the program's thread count (the core-count
setting); one piece of work started in the background goes through its
startBackgroundTask (platform/backgroundTask.h). OpenMP loops and calls
(omp pragmas, omp_* functions, <omp.h>) and QtConcurrent::run anywhere else
ignore that setting and are reported with their file and line.

Usage: check-threading.py [repository folder]
"""

import os
import re
import sys

# file: why it may start pool work itself.
RUNNER_FILES = {
    "project/parallelRanges.h": "the task runner",
    "platform/backgroundTask.h": "the task runner's background task (below the project for imageio)",
}

PATTERNS = (
    (re.compile(r"^\s*#\s*pragma\s+omp\b"), "an OpenMP pragma"),
    (re.compile(r"^\s*#\s*include\s*<omp\.h>"), "the OpenMP header"),
    (re.compile(r"\bomp_[a-z_]+\s*\("), "an OpenMP call"),
    (re.compile(r"\bQtConcurrent\s*::\s*run\b"), "QtConcurrent::run"),
)
COMMENT = re.compile(r"^\s*//")


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    src = os.path.join(root, "src")
    problems = []
    seen = set()
    for base, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(os.path.join(base, name), src).replace(os.sep, "/")
            if rel in RUNNER_FILES:
                seen.add(rel)
                continue
            with open(os.path.join(base, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if COMMENT.match(line):
                        continue
                    for pattern, what in PATTERNS:
                        if pattern.search(line):
                            problems.append("src/%s:%d: %s: %s" % (rel, number, what, line.strip()))
    for entry in sorted(set(RUNNER_FILES) - seen):
        problems.append("runner file no longer exists, update %s: %s"
                        % (os.path.relpath(__file__, root), entry))
    if problems:
        print("Parallel work started outside the task runner (use project/parallelRanges.h):")
        for p in problems:
            print("  " + p)
        return 1
    print("check-threading: parallel work goes through the task runner only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
