#!/usr/bin/env python3
"""Fails when a source file includes a header from a folder above its own.

The folders under src/ form layers; a file may include headers of its own
folder and of the folders below it:

    platform < app < imageio < project < hdr < widgets < views < panels
             < dialogs (hdrdialogs, documents) < mainwindow (mainwindow, batch)

imageio (readers, writers, EXIF, the exiftool daemon) needs only app and
platform, and the project loads its photos through it, so it sits below the
project.

The few includes the design needs the other way are listed in ALLOWED with
the reason; anything else running upwards is reported with its file and line.
Two folders on one layer may include each other's headers only one way: a
pair that includes each other (say batch/ and mainwindow/) is reported with
one include of each direction.
Inside mainwindow/, a role of the window (window*.h/.cpp) may not include the
window's own header (mainWindow.h): the window includes its roles, not back.
Usage: check-includes.py [repository folder]
"""

import os
import re
import sys

LAYERS = {
    "platform": 0,
    "app": 1,
    "imageio": 2,
    "project": 3,
    "hdr": 4,
    "widgets": 5,
    "views": 6,
    "panels": 7,
    "hdrdialogs": 8,
    "documents": 8,
    "mainwindow": 9,
    "batch": 9,
}

# (including file, included header): why the include runs upwards.
# The project reaches the HDR engine (lens database, preprocessing of a loaded
# HDR image, photo-file switch) through project/hdrEngineHooks.h, which the
# engine implements: no exception is needed for it.
ALLOWED = {
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# The main window's roles (src/mainwindow/window*: windowPhotos, windowSaving
# ...) reach the window through the frame services and the roles table of
# mainwindow/windowFrame.h, handed to them at construction; an include of the
# window itself would let a role lean on the window's private part again.
WINDOW_HEADER = "mainwindow/mainWindow.h"


def role_includes_window(rel, target):
    folder, _, name = rel.partition("/")
    return folder == "mainwindow" and name.startswith("window") and target == WINDOW_HEADER


def folder_of(path):
    parts = path.split("/")
    return parts[0] if len(parts) > 1 else None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    src = os.path.join(root, "src")
    problems = []
    unknown = set()
    used = set()
    # (including folder, included folder) -> the first such include seen
    between = {}
    for base, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(os.path.join(base, name), src).replace(os.sep, "/")
            own = folder_of(rel)
            if own is None:
                continue  # main.cpp sits above every folder
            if own not in LAYERS:
                unknown.add(own)
                continue
            with open(os.path.join(base, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if role_includes_window(rel, target):
                        problems.append("src/%s:%d: a window role includes %s (use mainwindow/windowFrame.h)"
                                        % (rel, number, target))
                        continue
                    other = folder_of(target)
                    if other not in LAYERS:
                        continue
                    if other != own:
                        between.setdefault((own, other), "src/%s:%d: %s" % (rel, number, target))
                    if LAYERS[other] <= LAYERS[own]:
                        continue
                    if (rel, target) in ALLOWED:
                        used.add((rel, target))
                        continue
                    problems.append("src/%s:%d: %s (%s) includes %s (%s)"
                                    % (rel, number, own, LAYERS[own], target, LAYERS[other]))
    for (a, b) in sorted(between):
        if a < b and (b, a) in between:
            problems.append("%s/ and %s/ include each other: %s; %s"
                            % (a, b, between[(a, b)], between[(b, a)]))
    for folder in sorted(unknown):
        problems.append("src/%s/: folder without a layer; add it to LAYERS in %s"
                        % (folder, os.path.relpath(__file__, root)))
    for entry in sorted(set(ALLOWED) - used):
        problems.append("allowed exception no longer needed, remove it: %s includes %s" % entry)
    if problems:
        print("Includes that run the wrong way (a folder may include only its own and lower layers,"
              " and two folders not each other):")
        for p in problems:
            print("  " + p)
        return 1
    print("check-includes: every include points down, no two folders include each other, no role includes the window"
          " (%d allowed exceptions)" % len(ALLOWED))
    return 0


if __name__ == "__main__":
    sys.exit(main())
