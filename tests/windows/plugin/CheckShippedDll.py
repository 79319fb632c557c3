#!/usr/bin/env python3
"""Reads the shipped DLL's PE headers and checks what Windows binary analysers
check on a shipped component, and that its debug information lives apart.

    CheckShippedDll.py --dll DLL --debug DEBUG_FILE --nm NM [--forbid PATH]...
    CheckShippedDll.py --self-test --dll DLL --debug DEBUG_FILE --nm NM

The first form prints one line per property and fails if any does not hold.
--forbid names text (a build folder) that must not appear in the DLL.
The second form damages copies of the DLL's headers, one property at a time,
and fails unless the check reports exactly the damaged property.
"""
import argparse
import struct
import subprocess
import sys
import zlib

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA = 0x0020
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100
IMAGE_DLLCHARACTERISTICS_GUARD_CF = 0x4000
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000
IMAGE_DEBUG_TYPE_CODEVIEW = 2
DIRECTORY_BASE_RELOCATION = 5
DIRECTORY_DEBUG = 6
DIRECTORY_LOAD_CONFIG = 10


class PeImage:
    """The parts of a PE32+ image that the checks read, with the file offset of
    each field that the self-test damages."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        coff = pe + 4
        (_, section_count, self.timestamp, symbol_table, symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        self.characteristics_offset = coff + 18
        self.symbol_count = symbol_count
        optional = coff + 20
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a PE32+ image")
        self.dll_characteristics_offset = optional + 70
        self.dll_characteristics = struct.unpack_from("<H", data, self.dll_characteristics_offset)[0]
        directory_count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directory_offset = optional + 112
        self.directories = [struct.unpack_from("<II", data, self.directory_offset + 8 * i)
                            for i in range(directory_count)]
        strings = symbol_table + 18 * symbol_count
        self.sections = []
        for index in range(section_count):
            header = optional + optional_size + 40 * index
            raw_name = data[header:header + 8].rstrip(b"\0").decode("latin-1")
            if raw_name.startswith("/"):
                start = strings + int(raw_name[1:])
                raw_name = data[start:data.index(b"\0", start)].decode("latin-1")
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, header + 8)
            flags = struct.unpack_from("<I", data, header + 36)[0]
            self.sections.append({"name": raw_name, "rva": rva, "virtual_size": virtual_size,
                                  "raw_offset": raw_offset, "raw_size": raw_size,
                                  "flags": flags, "flags_offset": header + 36})

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def file_offset(self, rva):
        for section in self.sections:
            if section["rva"] <= rva < section["rva"] + max(section["virtual_size"], section["raw_size"]):
                return section["raw_offset"] + rva - section["rva"]
        raise ValueError(f"RVA 0x{rva:x} lies in no section")

    def section(self, name):
        return next((s for s in self.sections if s["name"] == name), None)

    def codeview_ids(self):
        rva, size = self.directory(DIRECTORY_DEBUG)
        ids = []
        if rva == 0:
            return ids
        start = self.file_offset(rva)
        for entry in range(start, start + size, 28):
            kind, length, _, raw = struct.unpack_from("<IIII", self.data, entry + 12)
            if kind == IMAGE_DEBUG_TYPE_CODEVIEW and self.data[raw:raw + 4] == b"RSDS":
                ids.append(self.data[raw + 4:raw + 24].hex())
        return ids

    def debug_link(self):
        """The file name and CRC-32 in .gnu_debuglink, or None."""
        section = self.section(".gnu_debuglink")
        if section is None:
            return None
        body = self.data[section["raw_offset"]:section["raw_offset"] + section["raw_size"]]
        name_end = body.index(b"\0")
        crc_offset = (name_end + 4) & ~3
        return body[:name_end].decode("latin-1"), struct.unpack_from("<I", body, crc_offset)[0]


def defined_symbols(nm, path):
    listing = subprocess.run([nm, "--defined-only", path], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1] for line in listing.splitlines() if line.strip()}


def check(dll_bytes, debug_path, debug_symbols, forbidden):
    """Returns (property, holds, detail) for every property of the shipped DLL."""
    dll = PeImage(dll_bytes)
    with open(debug_path, "rb") as debug_file:
        debug_bytes = debug_file.read()
    debug = PeImage(debug_bytes)
    results = []

    def record(name, holds, detail):
        results.append((name, bool(holds), detail))

    flags = dll.dll_characteristics
    record("high-entropy ASLR", flags & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, f"DllCharacteristics 0x{flags:04x}")
    record("dynamic base", flags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, f"DllCharacteristics 0x{flags:04x}")
    relocations = dll.directory(DIRECTORY_BASE_RELOCATION)[1]
    record("base relocations kept", relocations > 0 and not dll.characteristics & IMAGE_FILE_RELOCS_STRIPPED,
           f"{relocations} bytes of relocations, Characteristics 0x{dll.characteristics:04x}")
    record("NX (DEP)", flags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT, f"DllCharacteristics 0x{flags:04x}")
    writable_code = [s["name"] for s in dll.sections
                     if s["flags"] & IMAGE_SCN_MEM_WRITE and s["flags"] & IMAGE_SCN_MEM_EXECUTE]
    record("no writable and executable section", not writable_code, ", ".join(writable_code) or "none")
    record("stack protector linked in", {"__stack_chk_fail", "__stack_chk_guard"} <= debug_symbols,
           "__stack_chk_fail and __stack_chk_guard defined in the image")
    fortified = sorted(s for s in debug_symbols if s.endswith("_chk") and s.startswith("__"))
    record("fortified string functions linked in", "__chk_fail" in debug_symbols and fortified,
           ", ".join(fortified) or "no __*_chk function")

    debug_sections = [s["name"] for s in dll.sections if s["name"].startswith(".debug")]
    record("no debug sections", not debug_sections, ", ".join(debug_sections) or "none")
    record("no symbol table", dll.symbol_count == 0, f"{dll.symbol_count} symbols")
    found = [path for path in forbidden if path.encode() in dll_bytes or path.encode("utf-16-le") in dll_bytes]
    record("no build paths", not found, ", ".join(found) or f"none of {len(forbidden)} searched for")
    link = dll.debug_link()
    crc = zlib.crc32(debug_bytes)
    debug_name = debug_path.replace("\\", "/").rsplit("/", 1)[-1]
    shown_link = f"{link[0]}, CRC 0x{link[1]:08x}" if link else "no .gnu_debuglink"
    record("debug link names the debug file", link == (debug_name, crc),
           f"{shown_link}; {debug_name} has CRC 0x{crc:08x}")
    ids = dll.codeview_ids()
    record("build id shared with the debug file", ids and ids == debug.codeview_ids(),
           f"{ids} against {debug.codeview_ids()}")
    record("zero time stamp", dll.timestamp == 0, f"0x{dll.timestamp:08x}")
    return results


def informational_lines(dll):
    guard = dll.dll_characteristics & IMAGE_DLLCHARACTERISTICS_GUARD_CF
    load_config = dll.directory(DIRECTORY_LOAD_CONFIG)[1]
    return [f"note: control-flow guard {'on' if guard else 'off'}, load configuration "
            f"{load_config} bytes (GCC cannot emit guard tables; see docs/release.md)"]


def damaged_copies(dll_bytes):
    """(property, damaged bytes): one header change per property."""
    image = PeImage(dll_bytes)

    def patched(offset, fmt, value):
        data = bytearray(dll_bytes)
        struct.pack_into(fmt, data, offset, value)
        return bytes(data)

    def without_dll_flag(flag):
        return patched(image.dll_characteristics_offset, "<H", image.dll_characteristics & ~flag)

    text = image.section(".text")
    link = image.section(".gnu_debuglink")
    name_end = dll_bytes.index(b"\0", link["raw_offset"])
    crc_offset = link["raw_offset"] + ((name_end - link["raw_offset"] + 4) & ~3)
    data_section = image.section(".data")
    name_offset = data_section["flags_offset"] - 36
    return [
        ("high-entropy ASLR", without_dll_flag(IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA)),
        ("dynamic base", without_dll_flag(IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE)),
        ("NX (DEP)", without_dll_flag(IMAGE_DLLCHARACTERISTICS_NX_COMPAT)),
        ("base relocations kept", patched(image.characteristics_offset, "<H",
                                          image.characteristics | IMAGE_FILE_RELOCS_STRIPPED)),
        ("no writable and executable section", patched(text["flags_offset"], "<I", text["flags"] | IMAGE_SCN_MEM_WRITE)),
        ("no debug sections", patched(name_offset, "8s", b".debug_x")),
        ("no build paths", dll_bytes + "/build/folder/of/a/developer".encode("utf-16-le")),
        ("debug link names the debug file", patched(crc_offset, "<I", struct.unpack_from("<I", dll_bytes, crc_offset)[0] ^ 1)),
        ("zero time stamp", patched(image.characteristics_offset - 14, "<I", 0x5F000000)),
    ]


def self_test(dll_bytes, debug_path, debug_symbols):
    failures = []
    for damaged_property, data in damaged_copies(dll_bytes):
        failing = [name for name, holds, _ in check(data, debug_path, debug_symbols, ["/build/folder"]) if not holds]
        status = "ok" if failing == [damaged_property] else "WRONG"
        print(f"{status}: damaged {damaged_property!r}, reported {failing}")
        if failing != [damaged_property]:
            failures.append(damaged_property)
    return not failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dll", required=True)
    parser.add_argument("--debug", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--forbid", action="append", default=[])
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    with open(args.dll, "rb") as dll_file:
        dll_bytes = dll_file.read()
    debug_symbols = defined_symbols(args.nm, args.debug)
    if args.self_test:
        return 0 if self_test(dll_bytes, args.debug, debug_symbols) else 1
    results = check(dll_bytes, args.debug, debug_symbols, args.forbid)
    for name, holds, detail in results:
        print(f"{'ok' if holds else 'FAILED'}: {name}: {detail}")
    for line in informational_lines(PeImage(dll_bytes)):
        print(line)
    return 0 if all(holds for _, holds, _ in results) else 1


if __name__ == "__main__":
    sys.exit(main())
