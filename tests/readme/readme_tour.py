#!/usr/bin/env python3
"""Runs the commands of the README's tour as written and compares what they
print with what the README shows.

    readme_tour.py README BUILD_DIR

The tour lies between the lines "<!-- tour -->" and "<!-- /tour -->". In its
```console blocks a line starting with "$ " is a command; the lines after it,
up to the next command or the block's end, are what it prints (stdout and
stderr together). The commands run one after another in one fresh folder
whose build/ holds the build's bin/ (a link) and a copy of its share/, as a
build after set-up does, so files one command writes are there for the next
and the build itself is left as it was.
"""
import difflib
import os
import shutil
import subprocess
import sys
import tempfile


def tour_blocks(text):
    start, end = text.find("<!-- tour -->"), text.find("<!-- /tour -->")
    if start < 0 or end < start:
        sys.exit("readme_tour: no <!-- tour --> ... <!-- /tour --> section")
    steps, in_block = [], False
    for line in text[start:end].splitlines():
        if line.startswith("```"):
            in_block = line.strip() == "```console"
            continue
        if not in_block:
            continue
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
    if not steps:
        sys.exit("readme_tour: the tour shows no command")
    return steps


def main():
    readme, build = sys.argv[1:3]
    with open(readme, encoding="utf-8") as f:
        steps = tour_blocks(f.read())
    failed = 0
    with tempfile.TemporaryDirectory(prefix="readme-tour-") as here:
        os.makedirs(os.path.join(here, "build"))
        os.symlink(os.path.join(os.path.abspath(build), "bin"), os.path.join(here, "build", "bin"))
        shutil.copytree(os.path.join(build, "share"), os.path.join(here, "build", "share"))
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(here, "state"))
        for command, expected in steps:
            run = subprocess.run(["bash", "-c", command], cwd=here, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, text=True, timeout=60)
            got = run.stdout.rstrip("\n").split("\n") if run.stdout.strip("\n") else []
            want = expected
            while want and want[-1] == "":
                want = want[:-1]
            if got != want:
                failed += 1
                print(f"readme_tour: `{command}` prints other than the README shows:")
                sys.stdout.writelines(l + "\n" for l in difflib.unified_diff(
                    want, got, "README", "printed", lineterm=""))
    print(f"readme_tour: {len(steps)} commands, {failed} differ")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
