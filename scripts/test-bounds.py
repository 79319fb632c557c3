#!/usr/bin/env python3
"""Sets each test's slowest measured time against its time bound.

    test-bounds.py BUILD_DIR NAME=LOG[,LOG...] [NAME=LOG...]

BUILD_DIR is a configured tree whose tests ctest lists (with their TIMEOUT);
each NAME=LOG group is a setting (for example "idle", "two-cpus", "loaded")
and the ctest logs of its runs. Prints one row per test, slowest first: the
slowest time of each setting, the ctest bound, and the bound over the slowest
time. Tests whose bound is less than five times their slowest time are marked
with "<5x". A test without a TIMEOUT property has the bound given to ctest on
the command line (--timeout), here taken as DEFAULT_TIMEOUT (300 s, as the
test command passes it).
"""
import json
import re
import subprocess
import sys

DEFAULT_TIMEOUT = 300.0
RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+).*?\s(Passed|\*\*\*Failed|\*\*\*Timeout|Failed)\s+([\d.]+) sec")


def bounds(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    result = {}
    for test in json.loads(listing)["tests"]:
        timeout = DEFAULT_TIMEOUT
        for prop in test.get("properties", []):
            if prop["name"] == "TIMEOUT":
                timeout = float(prop["value"])
        result[test["name"]] = timeout
    return result


def slowest(logs):
    times = {}
    for log in logs:
        with open(log, errors="replace") as lines:
            for line in lines:
                match = RESULT.match(line)
                if match:
                    name, seconds = match.group(1), float(match.group(3))
                    times[name] = max(times.get(name, 0.0), seconds)
    return times


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    limits = bounds(sys.argv[1])
    settings = []
    for group in sys.argv[2:]:
        name, _, logs = group.partition("=")
        settings.append((name, slowest(logs.split(","))))
    names = sorted(limits, key=lambda test: -max(times.get(test, 0.0) for _, times in settings))
    header = ["test"] + [name for name, _ in settings] + ["bound", "ratio"]
    print(" | ".join(header))
    for test in names:
        worst = max(times.get(test, 0.0) for _, times in settings)
        ratio = limits[test] / worst if worst > 0 else float("inf")
        cells = [test] + [f"{times[test]:.1f} s" if test in times else "-" for _, times in settings]
        cells += [f"{limits[test]:.0f} s", f"{ratio:.0f}x" + (" <5x" if ratio < 5 else "")]
        print(" | ".join(cells))


if __name__ == "__main__":
    main()
