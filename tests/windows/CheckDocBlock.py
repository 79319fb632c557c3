#!/usr/bin/env python3
"""Checks that a fenced block of a Markdown document is what a program prints.

    CheckDocBlock.py DOC HEADING -- COMMAND [ARGS...]

Runs COMMAND (for a Windows program, with the emulator in front), and
compares its standard output, with line ends as line feeds, with the first
fenced block after the line HEADING in DOC. Exit code 0 when they are the
same; else a unified diff (document against program) and exit code 1.
A ctest test, so that a document that copies a program's text cannot drift
from it unnoticed.
"""
import difflib
import subprocess
import sys


def fenced_block(path, heading):
    lines = open(path, encoding="utf-8").read().split("\n")
    try:
        start = lines.index(heading)
    except ValueError:
        sys.exit(f"{path}: no line {heading!r}")
    fences = [i for i in range(start + 1, len(lines)) if lines[i].startswith("```")]
    if len(fences) < 2:
        sys.exit(f"{path}: no fenced block after {heading!r}")
    return [line + "\n" for line in lines[fences[0] + 1:fences[1]]]


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        sys.exit(__doc__)
    doc, heading, command = sys.argv[1], sys.argv[2], sys.argv[4:]
    expected = fenced_block(doc, heading)
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if run.returncode != 0:
        sys.stderr.write(run.stderr.decode("utf-8", "replace"))
        sys.exit(f"{' '.join(command)}: exit code {run.returncode}")
    printed = run.stdout.decode("utf-8").replace("\r\n", "\n").splitlines(keepends=True)
    if printed == expected:
        return 0
    sys.stdout.writelines(difflib.unified_diff(expected, printed, f"{doc} ({heading})", " ".join(command)))
    print(f"\nthe block under {heading!r} in {doc} is not what the program prints")
    return 1


if __name__ == "__main__":
    sys.exit(main())
