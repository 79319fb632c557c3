#!/usr/bin/env python3
"""The paths of a Windows binary and of its PDB in a symbol store:

    symbol-store-paths.py BINARY

prints two lines, as a symbol server looks them up:
    NAME.dll/<TimeDateStamp><SizeOfImage>/NAME.dll
    NAME.pdb/<GUID><age>/NAME.pdb
The binary's key is its time stamp in eight upper-case hex digits followed by
its image size in hex; the PDB's is the GUID of the binary's CodeView record
in upper-case hex without dashes, followed by the age in hex. Exits 1 when the
binary has no CodeView record naming a PDB.
"""
import os
import struct
import sys

sys.dont_write_bytecode = True
from pe_image import PeImage  # noqa: E402  (beside this script)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    try:
        image = PeImage(open(path, "rb").read())
    except ValueError as error:
        sys.exit(f"{path}: {error}")
    name = os.path.basename(path)
    print(f"{name}/{image.timestamp:08X}{image.size_of_image:x}/{name}")
    codeview = image.codeview()
    if codeview is None:
        sys.exit(f"{path}: no CodeView record names a PDB")
    guid, age, pdb_path, _ = codeview
    d1, d2, d3 = struct.unpack_from("<IHH", guid)
    pdb = os.path.basename(pdb_path.replace("\\", "/"))
    print(f"{pdb}/{d1:08X}{d2:04X}{d3:04X}{guid[8:].hex().upper()}{age:X}/{pdb}")


if __name__ == "__main__":
    main()
