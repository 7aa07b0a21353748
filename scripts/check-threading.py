#!/usr/bin/env python3
"""Fails when code under src/ starts parallel work outside the task runner.

Every parallel loop goes through the task runner (project/parallelRanges.h),
which splits the work over the program's thread count (the core-count
setting); one piece of work started in the background goes through its
startBackgroundTask (platform/backgroundTask.h). OpenMP loops and calls
(omp pragmas, omp_* functions, <omp.h>) and QtConcurrent::run anywhere else
ignore that setting and are reported with their file and line.

Long background work (loading, a preview pass, a save, a merge stage) goes
through the job helper (project/backgroundJob.h): a QThread made, subclassed
or given a worker anywhere else is reported too.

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

# file: why it may make threads itself.
JOB_FILES = {
    "project/backgroundJob.cpp": "the job helper",
}

PATTERNS = (
    (re.compile(r"^\s*#\s*pragma\s+omp\b"), "an OpenMP pragma"),
    (re.compile(r"^\s*#\s*include\s*<omp\.h>"), "the OpenMP header"),
    (re.compile(r"\bomp_[a-z_]+\s*\("), "an OpenMP call"),
    (re.compile(r"\bQtConcurrent\s*::\s*run\b"), "QtConcurrent::run"),
)
THREAD_PATTERNS = (
    (re.compile(r"\bnew\s+QThread\b"), "a QThread of its own"),
    (re.compile(r"\bQThread\s*::\s*create\b"), "QThread::create"),
    (re.compile(r"\bmoveToThread\s*\("), "a worker moved to a thread"),
    (re.compile(r"public\s+QThread\b"), "a QThread subclass"),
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
            patterns = PATTERNS + THREAD_PATTERNS
            if rel in RUNNER_FILES:
                seen.add(rel)
                continue
            if rel in JOB_FILES:
                seen.add(rel)
                patterns = PATTERNS
            with open(os.path.join(base, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if COMMENT.match(line):
                        continue
                    for pattern, what in patterns:
                        if pattern.search(line):
                            problems.append("src/%s:%d: %s: %s" % (rel, number, what, line.strip()))
    for entry in sorted((set(RUNNER_FILES) | set(JOB_FILES)) - seen):
        problems.append("runner file no longer exists, update %s: %s"
                        % (os.path.relpath(__file__, root), entry))
    if problems:
        print("Parallel work started outside the task runner (use project/parallelRanges.h)"
              " or a thread started outside the job helper (use project/backgroundJob.h):")
        for p in problems:
            print("  " + p)
        return 1
    print("check-threading: parallel work goes through the task runner, threads through the job helper")
    return 0


if __name__ == "__main__":
    sys.exit(main())
