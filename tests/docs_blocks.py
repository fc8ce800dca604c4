#!/usr/bin/env python3
"""Runs the shell blocks of README.md and docs/*.md as a reader would type them.

A page's blocks run in order, in one folder, as one reader following the page.
- ```sh and ```shell blocks: the whole block is one `bash -euo pipefail` script,
  which must exit 0. Their output is not compared: a block whose output matters
  is written as ```console instead.
- ```console blocks: a line beginning `$ ` is a command (a line ending in `\\`
  continues it); the lines after it, up to the next command, are what it
  prints on stdout and stderr together, compared line by line. A command with
  no lines shown must exit 0; one with lines shown may fail (the lines say
  how). Before comparing, the folder's path becomes /tmp/demo in what is
  printed, and that is all that is normalised.
- A block of another language preceded by `<!-- file: PATH -->` is written to
  PATH in the folder when the run reaches it (a C program, a CMakeLists.txt).
- An HTML comment `<!-- run: WHERE -->` just before a block says that the
  suite runs it elsewhere: `package-build` (the package test's build of the
  Debian packages), `package-test` (the package test, as root, with the
  packages installed), `ci` (the CI's own entry points, .ci/run and ctest),
  `windows-release` (the Windows release's test, in a folder holding the
  release zip and the sample rasters, with Wine set up).

Used by tests/docs_test.py (every unmarked block, the build's tool and plugin
on PATH and GDAL_DRIVER_PATH) and by tests/install/deb_test.sh:
  docs_blocks.py SOURCE FOLDER package-build    the package-build blocks
  docs_blocks.py SOURCE FOLDER package-session  every page that has a
      package-test block, all its blocks but package-build, ci and
      windows-release ones
and by tests/windows/run_release.cmake:
  docs_blocks.py SOURCE FOLDER windows-release  the windows-release blocks,
      and the files of every page
Where `sudo` is not installed and the user is root, `sudo` runs its command.
"""
import glob
import os
import re
import subprocess
import sys

SHELL = ("sh", "shell")
SHELL_KINDS = SHELL + ("console",)
MARKERS = ("package-build", "package-test", "ci", "windows-release")
SHOWN_FOLDER = "/tmp/demo"
# A block that runs longer has hung: the package build, the longest, takes
# a few minutes on two cores.
BLOCK_SECONDS = 1200
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.S | re.M)
COMMENT = re.compile(r"<!--\s*(run|file):\s*(\S+)\s*-->\s*$")


class Block:
    """A fenced block: its kind, its text, its marker and file, and where it is."""

    def __init__(self, page, line, kind, text, run, file):
        self.page, self.line, self.kind, self.text = page, line, kind, text
        self.run, self.file = run, file

    def where(self):
        return "%s:%d" % (os.path.relpath(self.page), self.line)


def pages(source):
    """README.md, then docs/*.md in name order."""
    return [os.path.join(source, "README.md")] + \
        sorted(glob.glob(os.path.join(source, "docs", "*.md")))


def blocks(page):
    """The page's fenced blocks, with the comment of the line before each."""
    with open(page) as f:
        text = f.read()
    found = []
    for match in FENCE.finditer(text):
        before = text[:match.start()].rstrip("\n").rsplit("\n", 1)[-1]
        comment = COMMENT.search(before)
        run = comment.group(2) if comment and comment.group(1) == "run" else None
        file = comment.group(2) if comment and comment.group(1) == "file" else None
        if run is not None and run not in MARKERS:
            raise ValueError("%s: unknown marker run: %s" % (page, run))
        line = text.count("\n", 0, match.start()) + 1
        found.append(Block(page, line, match.group(1), match.group(2), run, file))
    return found


def console_steps(text):
    """(command, shown lines) of each `$ ` command of a console block."""
    steps = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("$ "):
            raise ValueError("output before any command: %r" % line)
        command = line[2:]
        while command.endswith("\\") and i + 1 < len(lines):
            i += 1
            command += "\n" + lines[i]
        shown = []
        while i + 1 < len(lines) and not lines[i + 1].startswith("$ "):
            i += 1
            shown.append(lines[i])
        steps.append((command, shown))
        i += 1
    return steps


def preamble():
    """What every script starts with: sudo for root where it is missing."""
    if os.geteuid() == 0 and not any(os.access(os.path.join(d, "sudo"), os.X_OK)
                                     for d in os.environ.get("PATH", "").split(os.pathsep)):
        return 'sudo() { "$@"; }\n'
    return ""


def run_block(block, folder, env=None):
    """Runs one block in folder; a list of what went wrong, empty when all is as shown."""
    if block.file is not None:
        path = os.path.join(folder, block.file)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(block.text)
        return []
    if block.kind in SHELL:
        try:
            done = subprocess.run(["bash", "-euo", "pipefail", "-c", preamble() + block.text],
                                  cwd=folder, env=env, capture_output=True, text=True,
                                  timeout=BLOCK_SECONDS)
        except subprocess.TimeoutExpired:
            return ["%s: the block ran over %d s" % (block.where(), BLOCK_SECONDS)]
        if done.returncode != 0:
            return ["%s: the block exited %d:\n%s%s" % (block.where(), done.returncode,
                                                        done.stdout, done.stderr)]
        return []
    faults = []
    real = os.path.realpath(folder)
    for command, shown in console_steps(block.text):
        try:
            done = subprocess.run(["bash", "-o", "pipefail", "-c", preamble() + command + " 2>&1"],
                                  cwd=folder, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=BLOCK_SECONDS)
        except subprocess.TimeoutExpired:
            faults.append("%s: `%s` ran over %d s" % (block.where(), command, BLOCK_SECONDS))
            continue
        printed = done.stdout.replace(real, SHOWN_FOLDER).replace(folder, SHOWN_FOLDER)
        printed = printed.splitlines()
        if printed != shown:
            faults.append("%s: `%s` printed:\n%s\nwhere the page shows:\n%s"
                          % (block.where(), command, "\n".join(printed), "\n".join(shown)))
        elif not shown and done.returncode != 0:
            faults.append("%s: `%s` exited %d" % (block.where(), command, done.returncode))
    return faults


def runnable(block):
    return block.file is not None or block.kind in SHELL_KINDS


def run_page(page, folder, keep, env=None):
    """Runs the blocks of page that keep(block) accepts; what went wrong."""
    faults = []
    for block in blocks(page):
        if runnable(block) and keep(block):
            faults += run_block(block, folder, env)
    return faults


def main(source, folder, mode):
    faults = []
    if mode == "package-build":
        for page in pages(source):
            faults += run_page(page, folder, lambda b: b.run == "package-build")
    elif mode == "package-session":
        for page in pages(source):
            if any(b.run == "package-test" for b in blocks(page)):
                faults += run_page(page, folder,
                                   lambda b: b.run not in ("package-build", "ci",
                                                           "windows-release"))
    elif mode == "windows-release":
        for page in pages(source):
            faults += run_page(page, folder,
                               lambda b: b.file is not None or b.run == "windows-release")
    else:
        raise SystemExit("usage: docs_blocks.py SOURCE FOLDER "
                         "package-build|package-session|windows-release")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
