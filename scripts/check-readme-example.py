#!/usr/bin/env python3
"""Runs the README's automatic-run example as written, against a built folder.

The example names `build/lumidra` (the folder run.sh builds); the check swaps
that folder for the one given (the tests' build) and otherwise runs the
commands unchanged in the repository folder, so a renamed switch, a moved
preset or a sample path that no longer exists turns the check red.

    python3 scripts/check-readme-example.py [BUILD_DIR]

The example's photos are the sample brackets beside the repository; without
them the check says so and succeeds.
"""
import os
import re
import subprocess
import sys
import tempfile

MARK = "<!-- automatic-run example: checked by scripts/check-readme-example.py -->"


def example_commands(readme_text):
    at = readme_text.find(MARK)
    if at < 0:
        raise SystemExit("README.md: the automatic-run example's marker is missing")
    block = re.search(r"```[a-z]*\n(.*?)```", readme_text[at:], re.S)
    if not block:
        raise SystemExit("README.md: no code block after the automatic-run example's marker")
    return [line.strip() for line in block.group(1).splitlines() if line.strip()]


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    with open(os.path.join(repo, "README.md"), encoding="utf-8") as f:
        text = f.read()
    script = "\n".join(example_commands(text))
    if "../shared/testdata" in script and not os.path.isdir(os.path.join(repo, "..", "shared", "testdata")):
        print("README example: ../shared/testdata is absent, not run")
        return 0
    outputs = re.findall(r"--output_fn=(\S+)", script)
    if not outputs:
        raise SystemExit("README example: no --output_fn in the example")
    for out in outputs:
        if os.path.exists(out):
            os.remove(out)
    script = re.sub(r"(^|\s|\")build/", lambda m: m.group(1) + build.rstrip("/") + "/", script)
    print("README example:\n" + script, flush=True)
    # A scratch home: the run must not touch the settings of whoever runs the check.
    # Leaks are the tests' business; a fresh home makes fontconfig build its
    # cache, which it never frees, so a sanitizer build's leak check is off here.
    with tempfile.TemporaryDirectory(prefix="lumidra-readme-") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_RUNTIME_DIR=home)
        env["ASAN_OPTIONS"] = ":".join(o for o in env.get("ASAN_OPTIONS", "").split(":")
                                       if o and not o.startswith("detect_leaks")) + ":detect_leaks=0"
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=repo, env=env)
    if run.returncode != 0:
        print(f"README example: exit code {run.returncode}", file=sys.stderr)
        return 1
    for out in outputs:
        with open(out, "rb") as f:
            head = f.read(3)
        if head != b"\xff\xd8\xff":
            print(f"README example: {out} is not a JPEG", file=sys.stderr)
            return 1
        print(f"README example: wrote {out} ({os.path.getsize(out)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
