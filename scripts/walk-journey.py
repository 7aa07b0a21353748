#!/usr/bin/env python3
"""Walks a journey through the real program on a private virtual screen.

    scripts/walk-journey.py STEPS --out DIR [--size WxH] -- PROGRAM [ARGS...]
    scripts/walk-journey.py --check STEPS...

A step file (tests/journeys/*.steps) holds one step a line; '#' starts a comment:

    wait SECONDS          let the program work
    shot NAME             save the screen as DIR/NN-NAME.png (NN counts up)
    key KEY...            key strokes in xdotool's names (ctrl+o Return Escape ctrl+shift+z)
    type TEXT             type text into the focused widget
    click X Y [BUTTON]    click at screen coordinates (1 left, 3 right)
    double X Y            double click
    drag X1 Y1 X2 Y2      press at the first point, move in ten steps, release at the second
    press X Y             press the left button there and keep it held (keys typed while
                          it is held keep it held too)
    move X Y              move in ten steps to the point (with the held button, if any)
    release X Y           move to the point and let the held left button go
    wheel X Y up|down N   N wheel steps over a point
    focus [TITLE]         give the keyboard to the newest window whose title holds TITLE
    windows               write the open windows' titles and geometry to DIR/windows.txt
    signal NAME           send the program a signal (TERM, INT, HUP)
    ended SECONDS         wait up to SECONDS for the program to end; its exit code goes to
                          DIR/ended.txt ("running" when it did not end); the last step

The program runs under Xvfb with openbox as window manager, so dialogs take and
give back the keyboard as on a desktop. The pictures are the point: open them and
look. --check only parses the step file (CI runs it over tests/journeys/ so that a
step file nobody can walk any more does not stay behind).

Needs xvfb, xdotool, imagemagick (import) and openbox; scripts/install-deps.sh
does not install them, as only people walking journeys need them:
    apt-get install xvfb xdotool imagemagick openbox
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

VERBS = {
    # verb: (smallest, largest) number of arguments; None = any
    "wait": (1, 1),
    "shot": (1, 1),
    "key": (1, None),
    "type": (0, None),
    "click": (2, 3),
    "double": (2, 2),
    "drag": (4, 4),
    "press": (2, 2),
    "move": (2, 2),
    "release": (2, 2),
    "wheel": (3, 4),
    "focus": (0, None),
    "windows": (0, 0),
    "signal": (1, 1),
    "ended": (1, 1),
}


def parse_steps(path):
    """The steps as (line number, verb, argument text, argument list); raises ValueError."""
    steps = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            verb, _, rest = line.partition(" ")
            rest = rest.strip()
            if verb not in VERBS:
                raise ValueError(f"{path}:{number}: unknown step '{verb}'")
            args = rest.split() if verb != "type" else [rest]
            low, high = VERBS[verb]
            count = len(args) if verb != "type" else 1
            if count < low or (high is not None and count > high):
                raise ValueError(f"{path}:{number}: '{verb}' takes {low}..{high or 'any'} arguments")
            if verb == "signal" and args[0] not in SIGNALS:
                raise ValueError(f"{path}:{number}: signal is one of {', '.join(SIGNALS)}, not '{args[0]}'")
            numeric = {"wait": args[:1], "ended": args[:1], "click": args[:3], "double": args, "drag": args,
                       "press": args, "move": args, "release": args,
                       "wheel": args[:2] + args[3:]}.get(verb, [])
            for a in numeric:
                try:
                    float(a)
                except ValueError:
                    raise ValueError(f"{path}:{number}: '{a}' is not a number") from None
            if verb == "wheel" and args[2] not in ("up", "down"):
                raise ValueError(f"{path}:{number}: wheel goes up or down, not '{args[2]}'")
            steps.append((number, verb, rest, args))
    ended = [i for i, step in enumerate(steps) if step[1] == "ended"]
    if ended and ended[0] != len(steps) - 1:
        raise ValueError(f"{path}:{steps[ended[0]][0]}: 'ended' must be the last step")
    return steps


SIGNALS = {"TERM": signal.SIGTERM, "INT": signal.SIGINT, "HUP": signal.SIGHUP}


def xdo(*args):
    subprocess.run(["xdotool", *args], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def pointer():
    """The pointer's place on the screen as (x, y)."""
    found = subprocess.run(["xdotool", "getmouselocation", "--shell"], check=False,
                           capture_output=True, text=True).stdout
    place = dict(line.split("=", 1) for line in found.splitlines() if "=" in line)
    return int(place.get("X", 0)), int(place.get("Y", 0))


def start_display(size):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{size}x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        number = r.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit("walk-journey: Xvfb did not start")
    return xvfb, f":{number}"


# Whether a press step holds the left button now: xdotool's --clearmodifiers
# would let it go (and press it again) around every key.
HELD = [False]


def run_step(verb, rest, args, out, shots, program):
    if verb == "signal":
        program.send_signal(SIGNALS[args[0]])
    elif verb == "ended":
        try:
            code = str(program.wait(timeout=float(args[0])))
        except subprocess.TimeoutExpired:
            code = "running"
        with open(os.path.join(out, "ended.txt"), "w", encoding="utf-8") as f:
            f.write(code + "\n")
        print(f"walk-journey: the program's exit code: {code}")
    elif verb == "wait":
        time.sleep(float(args[0]))
    elif verb == "shot":
        shots[0] += 1
        name = os.path.join(out, f"{shots[0]:02d}-{args[0]}.png")
        subprocess.run(["import", "-window", "root", name], check=False)
        print(f"walk-journey: {name}")
    elif verb == "key":
        for k in args:
            if HELD[0]:
                xdo("key", k)
            else:
                xdo("key", "--clearmodifiers", k)
            time.sleep(0.4)
    elif verb == "type":
        xdo("type", "--delay", "40", "--", rest)
    elif verb in ("click", "double"):
        xdo("mousemove", args[0], args[1])
        if verb == "click":
            xdo("click", args[2] if len(args) > 2 else "1")
        else:
            xdo("click", "--repeat", "2", "--delay", "80", "1")
        time.sleep(0.3)
    elif verb == "drag":
        x1, y1, x2, y2 = (int(float(a)) for a in args)
        xdo("mousemove", str(x1), str(y1), "mousedown", "1")
        for i in range(1, 11):
            xdo("mousemove", str(x1 + (x2 - x1) * i // 10), str(y1 + (y2 - y1) * i // 10))
            time.sleep(0.05)
        xdo("mouseup", "1")
        time.sleep(0.3)
    elif verb == "press":
        xdo("mousemove", args[0], args[1], "mousedown", "1")
        HELD[0] = True
        time.sleep(0.3)
    elif verb == "move":
        x2, y2 = (int(float(a)) for a in args)
        x1, y1 = pointer()
        for i in range(1, 11):
            xdo("mousemove", str(x1 + (x2 - x1) * i // 10), str(y1 + (y2 - y1) * i // 10))
            time.sleep(0.05)
        time.sleep(0.3)
    elif verb == "release":
        xdo("mousemove", args[0], args[1], "mouseup", "1")
        HELD[0] = False
        time.sleep(0.3)
    elif verb == "wheel":
        button = "4" if args[2] == "up" else "5"
        xdo("mousemove", args[0], args[1])
        for _ in range(int(args[3]) if len(args) > 3 else 1):
            xdo("click", button)
            time.sleep(0.1)
    elif verb == "focus":
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", rest or "Lumidra"],
                               capture_output=True, text=True).stdout.split()
        if found:
            xdo("windowactivate", "--sync", found[-1])
    elif verb == "windows":
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                               capture_output=True, text=True).stdout.split()
        with open(os.path.join(out, "windows.txt"), "w", encoding="utf-8") as f:
            for w in found:
                title = subprocess.run(["xdotool", "getwindowname", w], capture_output=True,
                                       text=True).stdout.strip()
                geometry = subprocess.run(["xdotool", "getwindowgeometry", w], capture_output=True,
                                          text=True).stdout.split("\n")[1:]
                f.write(f"{title} :: {' '.join(' '.join(geometry).split())}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("steps", nargs="+", help="one step file (several with --check)")
    parser.add_argument("--out")
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--check", action="store_true", help="only parse the step file")
    argv = sys.argv[1:]
    command = argv[argv.index("--") + 1:] if "--" in argv else []
    opts = parser.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    try:
        parsed = [parse_steps(path) for path in opts.steps]
    except (OSError, ValueError) as e:
        sys.exit(f"walk-journey: {e}")
    if opts.check:
        return
    if len(parsed) != 1:
        parser.error("one step file at a time can be walked")
    steps = parsed[0]
    if not command or not opts.out:
        parser.error("--out DIR and a program after -- are needed")
    missing = [p for p in ("Xvfb", "xdotool", "import") if shutil.which(p) is None]
    if missing:
        sys.exit("walk-journey: missing " + ", ".join(missing) +
                 " (apt-get install xvfb xdotool imagemagick openbox)")
    os.makedirs(opts.out, exist_ok=True)

    xvfb, display = start_display(opts.size)
    env = dict(os.environ, DISPLAY=display)
    for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    os.environ.update(DISPLAY=display)
    os.environ.pop("WAYLAND_DISPLAY", None)
    wm = None
    if shutil.which("openbox"):
        wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    log = open(os.path.join(opts.out, "program.log"), "w")
    program = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT)
    shots = [0]
    status = 0
    try:
        for number, verb, rest, args in steps:
            if verb != "ended" and program.poll() is not None:
                print(f"walk-journey: the program ended (code {program.returncode}) before line "
                      f"{number} of {opts.steps}; see {opts.out}/program.log", file=sys.stderr)
                status = 1
                break
            run_step(verb, rest, args, opts.out, shots, program)
    finally:
        for p in (program, wm, xvfb):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    p.kill()
        log.close()
    print(f"walk-journey: {shots[0]} pictures in {opts.out}; the program's output is "
          f"{opts.out}/program.log")
    sys.exit(status)


if __name__ == "__main__":
    main()
