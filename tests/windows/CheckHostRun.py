#!/usr/bin/env python3
"""Runs a Windows host (zorvhost or the MSVC-ABI host) once, for a test, and
checks what it printed (the tests come from cmake/ZorvhostTest.cmake).

  CheckHostRun.py --check KIND --exit-code N --plugin PATH [options]
                  -- EMULATOR... -- HOST ARGUMENT...

EMULATOR is the command that runs Windows programs (Wine), possibly empty; the
word PLUGIN among the host's arguments stands for the plug-in's path as the
host sees it. Before the run, --registry imports a .reg file with regedit;
--scenario and --call-log point the stand-in updater at its scenario and call
log, and after the run the checker waits for the server to log its end, so
that the next test meets no server of this one.

What is compared (--check):
  output   standard output with the file --expected. Posts and requests arrive
           on the plug-in's threads, before or after the lines of the main
           flow: each is one block ("post ..." or "request ..." up to its
           closing "}"), moved to the end in both texts, keeping their order
           among themselves.
  match    standard output with the regular expression --match, as a whole;
           with --json every line must also be a JSON object.
  timed    standard output with the file --expected, for runs whose output
           carries elapsed times or comes as JSON Lines (--json: every line
           must be a JSON object). Watch mode's time stamps become "+Ts"
           (since the start) or "T:T:T" (clock), in text at the start of an
           item and in JSON as "time"; the check's elapsed times ("1.2s",
           "elapsedMs":1202) become "T". The lines of the main flow (result and
           reply, notifications, release) come first, the plug-in's threads'
           lines after them in their own order, since the two kinds may
           interleave either way.
  error    standard error of a command line that must fail: its first line is
           --first-line (the plug-in's path written as PLUGIN), a usage error
           (exit code 2) is followed by the one-line usage only (--usage, when
           given: that line before "; see ..."), a load failure by the Windows
           error --windows-error ("-" when it has none); standard output stays
           empty and standard error ends its lines in LF only.
  printed  nothing: the output is printed (the host checks itself).
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

STAND_IN_KEY = r"HKLM\Software\TrellanTests\StandInUpdater"
# The stand-in logs its end within this after the host's run has ended.
SERVER_STOP_SECONDS = 60
ZORVHOST_USAGE = "usage: zorvhost [watch] [options] PLUGIN.dll [Key[:type]=Value ...]"


class CheckFailed(Exception):
    pass


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", required=True, choices=["output", "match", "timed", "error", "printed"])
    parser.add_argument("--exit-code", required=True, type=int)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--expected")
    parser.add_argument("--match")
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--registry")
    parser.add_argument("--scenario")
    parser.add_argument("--call-log")
    parser.add_argument("--first-line")
    parser.add_argument("--windows-error")
    parser.add_argument("--usage", default=ZORVHOST_USAGE)
    if argv.count("--") < 2:
        parser.error("expected -- EMULATOR... -- HOST ARGUMENT...")
    first = argv.index("--")
    second = argv.index("--", first + 1)
    options = parser.parse_args(argv[:first])
    options.emulator = argv[first + 1:second]
    options.host, *options.host_args = argv[second + 1:]
    needed = {"output": ["expected"], "timed": ["expected"], "match": ["match"],
              "error": ["first_line", "windows_error"]}
    for name in needed.get(options.check, []):
        if getattr(options, name) is None:
            parser.error(f"--check {options.check} needs --{name.replace('_', '-')}")
    if options.scenario and not options.call_log:
        parser.error("--scenario needs --call-log")
    return options


def windows_path(emulator, path):
    """A Unix path as Windows programs under Wine see it, by Wine's own winepath."""
    if not emulator or not os.path.isabs(path):
        return path
    run = subprocess.run(emulator + ["winepath", "-w", path], stdout=subprocess.PIPE, text=True)
    if run.returncode != 0 or not run.stdout.strip():
        raise CheckFailed(f"winepath cannot map {path}")
    return run.stdout.strip()


def run_quietly(command, what):
    if subprocess.run(command, stdout=subprocess.DEVNULL).returncode != 0:
        raise CheckFailed(what)


def set_stand_in_path(emulator, name, path):
    run_quietly(emulator + ["reg", "add", STAND_IN_KEY, "/v", name, "/t", "REG_SZ",
                            "/d", windows_path(emulator, path), "/f"],
                f"cannot point the stand-in updater's {name} at {path}")


def server_stopped(call_log):
    """A server that was never started has no call log and nothing to wait for."""
    if not os.path.exists(call_log):
        return True
    deadline = time.monotonic() + SERVER_STOP_SECONDS
    while True:
        with open(call_log, encoding="utf-8", errors="replace") as log:
            if any(line.startswith("server stop") for line in log):
                return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)


def split_lines(text):
    """The text's lines, CR LF read as LF; a last line end ends the last line."""
    text = text.replace("\r\n", "\n")
    if text.endswith("\n"):
        text = text[:-1]
    return text.split("\n")


def order_blocks(text, first, pattern):
    """The text's blocks (a line, or a line ending in " {" with the lines up to
    its closing "}") whose first line matches pattern put before (first) or
    after the others, each kind in its own order."""
    matching, others = [], []
    kind, in_block = others, False
    for line in split_lines(text):
        if not in_block:
            kind = matching if re.search(pattern, line) else others
            in_block = line.endswith(" {")
        elif line == "}":
            in_block = False
        kind.append(line)
    ordered = matching + others if first else others + matching
    return "\n".join(ordered) + "\n"


TIME_PATTERNS = [
    (r"(^|\n)\+[0-9]+\.[0-9]{3}s ", r"\1+Ts "),
    (r"(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} ", r"\1T:T:T "),
    (r'"time":"\+[0-9]+\.[0-9]{3}s"', '"time":"+Ts"'),
    (r'"time":"[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}"', '"time":"T:T:T"'),
    (r"(^|\n)(\+Ts |T:T:T |)(checking|checked) [0-9]+\.[0-9]s  ", r"\1\2\3 Ts  "),
    (r'"elapsedMs":[0-9]+', '"elapsedMs":T'),
]


def without_times(text):
    text = text.replace("\r\n", "\n")
    for pattern, replacement in TIME_PATTERNS:
        text = re.sub(pattern, replacement, text)
    return text


def read_expected(path):
    with open(path, encoding="utf-8", newline="") as expected:
        return expected.read()


def compare_with_expected(actual, expected, expected_file, how):
    if actual != expected:
        raise CheckFailed(f"output differs from {expected_file}\n--- expected ({how})\n{expected}"
                          f"--- actual ({how})\n{actual}")


def refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def check_json_lines(text):
    for line in split_lines(text) if text else []:
        try:
            value = json.loads(line, parse_constant=refuse_constant)
        except ValueError as error:
            raise CheckFailed(f"not a JSON object: {line}\n{error}")
        if not isinstance(value, dict):
            raise CheckFailed(f"not a JSON object: {line}")


def check_output(options, output):
    notification = r"^(post|request) "
    expected = order_blocks(read_expected(options.expected), False, notification)
    actual = order_blocks(output, False, notification) if output else ""
    compare_with_expected(actual, expected, options.expected, "notifications last")


def check_match(options, output):
    if options.json:
        check_json_lines(output)
    # "." matches a line end too, and a "$" at the end means the end of the
    # output, not also before a last line end.
    pattern = options.match
    if pattern.endswith("$") and not pattern.endswith("\\$"):
        pattern = pattern[:-1] + r"\Z"
    if not re.search(pattern, output.replace("\r\n", "\n"), re.DOTALL):
        raise CheckFailed(f"output does not match {options.match}")


def check_timed(options, output):
    if options.json:
        check_json_lines(output)
    main_flow = r'^(\+Ts |T:T:T |)(result |reply |raw |notifications |release |\{"event":"(result|notifications|release)")'
    expected = order_blocks(without_times(read_expected(options.expected)), True, main_flow)
    actual = order_blocks(without_times(output), True, main_flow)
    compare_with_expected(actual, expected, options.expected, "main flow first")


def check_error(options, output, errors, plugin):
    if output:
        raise CheckFailed("standard output is not empty")
    if "\r" in errors:
        raise CheckFailed("standard error has a carriage return")
    if errors and not errors.endswith("\n"):
        raise CheckFailed("standard error's last line has no line end")
    lines = split_lines(errors.replace(plugin, "PLUGIN")) if errors else []
    if not lines or lines[0] != options.first_line:
        raise CheckFailed(f"first line on standard error differs\n--- expected\n{options.first_line}")
    if options.exit_code == 2:
        if lines[1:] != [f"{options.usage}; see zorvhost --help"]:
            raise CheckFailed("a usage error must be followed by the one-line usage only")
    elif options.windows_error == "-":
        if len(lines) != 1:
            raise CheckFailed("expected no Windows error line")
    elif len(lines) != 2 or not re.match(rf"  Windows error {re.escape(options.windows_error)} \(0x[0-9A-F]+\): .",
                                         lines[1]):
        raise CheckFailed(f"expected Windows error {options.windows_error} with its message text")


def decode(data):
    return data.decode("utf-8", errors="surrogateescape")


def main(argv):
    options = parse_arguments(argv)
    emulator = options.emulator
    if options.registry:
        run_quietly(emulator + ["regedit", "/S", windows_path(emulator, options.registry)],
                    f"regedit could not import {options.registry}")
    if options.scenario:
        if os.path.exists(options.call_log):
            os.remove(options.call_log)
        set_stand_in_path(emulator, "Scenario", options.scenario)
        set_stand_in_path(emulator, "CallLog", options.call_log)

    plugin = windows_path(emulator, options.plugin)
    host_args = [plugin if arg == "PLUGIN" else arg for arg in options.host_args]
    run = subprocess.run(emulator + [options.host] + host_args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    output, errors = decode(run.stdout), decode(run.stderr)
    report = f"exit code {run.returncode}\n--- output\n{output}--- errors\n{errors}"

    stopped = True
    if options.scenario:
        stopped = server_stopped(options.call_log)
        for name in ("Scenario", "CallLog"):
            subprocess.run(emulator + ["reg", "delete", STAND_IN_KEY, "/v", name, "/f"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if run.returncode != options.exit_code:
            raise CheckFailed(f"expected exit code {options.exit_code}")
        if not stopped:
            raise CheckFailed(f"the stand-in updater did not log its end within a minute; see {options.call_log}")
        if options.check == "output":
            check_output(options, output)
        elif options.check == "match":
            check_match(options, output)
        elif options.check == "timed":
            check_timed(options, output)
        elif options.check == "error":
            check_error(options, output, errors, plugin)
        else:
            sys.stdout.write(output)
    except CheckFailed as failure:
        sys.stderr.write(f"{failure}\n{report}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
