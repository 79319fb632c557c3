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

DEBUG_DIRECTORY = 6
CODEVIEW = 2


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    time_stamp = struct.unpack_from("<I", data, pe + 8)[0]
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        sys.exit(f"{path}: not a PE32+ image")
    size_of_image = struct.unpack_from("<I", data, optional + 56)[0]
    debug_rva, debug_size = struct.unpack_from("<II", data, optional + 112 + 8 * DEBUG_DIRECTORY)
    table = optional + optional_size

    def file_offset(rva):
        for i in range(sections):
            _, virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                return raw_offset + rva - virtual_address
        sys.exit(f"{path}: RVA 0x{rva:X} is in no section")

    name = os.path.basename(path)
    print(f"{name}/{time_stamp:08X}{size_of_image:x}/{name}")
    directory = file_offset(debug_rva) if debug_size else 0
    for entry in range(debug_size // 28):
        kind, _, _, record = struct.unpack_from("<IIII", data, directory + 28 * entry + 12)
        if kind != CODEVIEW or data[record:record + 4] != b"RSDS":
            continue
        d1, d2, d3 = struct.unpack_from("<IHH", data, record + 4)
        d4 = data[record + 12:record + 20]
        age = struct.unpack_from("<I", data, record + 20)[0]
        pdb = os.path.basename(data[record + 24:data.index(b"\0", record + 24)].decode().replace("\\", "/"))
        print(f"{pdb}/{d1:08X}{d2:04X}{d3:04X}{d4.hex().upper()}{age:X}/{pdb}")
        return
    sys.exit(f"{path}: no CodeView record names a PDB")


if __name__ == "__main__":
    main()
