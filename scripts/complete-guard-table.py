#!/usr/bin/env python3
"""Completes the control-flow guard table of a linked image in place:

    complete-guard-table.py --objdump LLVM_OBJDUMP IMAGE

adds every function start whose address the image takes (guard_targets.py
says how that is read) and that lld left out of the table. A taken code
address that is no function start stays out, with a warning: a call there is
one that Windows must refuse (the guard test's programs take such addresses
on purpose), and the binary review fails a shipped image that has one.
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guard_targets import completed  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("image")
    args = parser.parse_args()
    with open(args.image, "rb") as image_file:
        data = image_file.read()
    result, not_starts = completed(data, args.objdump)
    for rva, how in not_starts:
        print(f"{args.image}: warning: code address +0x{rva:x} ({how}) is taken but is no function start; "
              "left out of the guard table", file=sys.stderr)
    if result is not data:
        temporary = args.image + ".guard"
        with open(temporary, "wb") as out:
            out.write(result)
        os.chmod(temporary, os.stat(args.image).st_mode)
        os.replace(temporary, args.image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
