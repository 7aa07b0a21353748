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
or given a worker anywhere else is reported too. Work started ahead of the
step that takes its result goes through the work-ahead helper
(project/workAhead.h): a std::thread anywhere but in the helpers and the few
reasoned exceptions below is reported as well, since a thread started past
the helpers neither reports a refused start as a shortage nor is sure to be
joined before its result is read; so is std::async, which throws
where no thread can be made.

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

# file: why it may hold a std::thread itself.
STD_THREAD_FILES = {
    "project/workAhead.h": "the work-ahead helper",
    "project/backgroundJob.cpp": "the job helper (the thread it keeps between starts)",
    "platform/resourceShortage.h": "the thread-start hook every helper starts through (a refusal counts as a shortage)",
    "platform/resourceShortage.cpp": "the thread-start hook every helper starts through (a refusal counts as a shortage)",
    "platform/taskThreads.cpp": "the task runner's own helper threads, made as needed and kept",
    "platform/childProcess.cpp": "the forking thread: it must live as long as the program and is never"
                                 " joined (a child's parent-death signal follows the thread that forked it),"
                                 " and it sits below the project, where the work-ahead helper lives",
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
# Asking std::thread for the core count starts nothing.
STD_THREAD_PATTERNS = (
    (re.compile(r"\bstd\s*::\s*thread\b(?!\s*::\s*hardware_concurrency)"),
     "a thread outside the work-ahead helper"),
    # std::async with a launch policy that starts a thread throws when the
    # system has none to give, instead of reporting a shortage.
    (re.compile(r"\bstd\s*::\s*async\b"), "std::async outside the work-ahead helper"),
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
            patterns = PATTERNS
            if rel in RUNNER_FILES:
                seen.add(rel)
                continue
            if rel in JOB_FILES:
                seen.add(rel)
            else:
                patterns += THREAD_PATTERNS
            if rel in STD_THREAD_FILES:
                seen.add(rel)
            else:
                patterns += STD_THREAD_PATTERNS
            with open(os.path.join(base, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if COMMENT.match(line):
                        continue
                    for pattern, what in patterns:
                        if pattern.search(line):
                            problems.append("src/%s:%d: %s: %s" % (rel, number, what, line.strip()))
    for entry in sorted((set(RUNNER_FILES) | set(JOB_FILES) | set(STD_THREAD_FILES)) - seen):
        problems.append("listed file no longer exists, update %s: %s"
                        % (os.path.relpath(__file__, root), entry))
    if problems:
        print("Parallel work started outside the task runner (use project/parallelRanges.h)"
              " or a thread started outside the job helper (use project/backgroundJob.h)"
              " or the work-ahead helper (use project/workAhead.h):")
        for p in problems:
            print("  " + p)
        return 1
    print("check-threading: parallel work goes through the task runner, threads through the job helper"
          " and the work-ahead helper")
    return 0


if __name__ == "__main__":
    sys.exit(main())
