#!/usr/bin/env python3
"""The binary review of the shipped DLL: reads its PE headers, its imports,
exports and version resource, and its PDB, and checks the rules that Windows
binary reviews check on a shipped component, one row per rule.

    CheckShippedDll.py --dll DLL --pdb PDB --pdbutil LLVM_PDBUTIL --objdump LLVM_OBJDUMP --expect JSON [--forbid PATH]...
    CheckShippedDll.py --self-test --dll DLL --pdb PDB --pdbutil LLVM_PDBUTIL --objdump LLVM_OBJDUMP --expect JSON

JSON is what the build states about the DLL (written by CMake from the root
CMakeLists.txt): its version, the texts of its version resource, the oldest
Windows it is for, whether it is built with control-flow guard.
The first form prints one line per rule and fails if any does not hold.
--forbid names text (a build folder) that must not appear in the DLL.
The second form damages copies of the DLL (or of what its PDB says), one
rule at a time, and fails unless the check then reports exactly that rule.
"""
import argparse
import json
import os
import re
import struct
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from guard_targets import address_taken, missing_from_table  # noqa: E402
from pe_image import DIRECTORY_BASE_RELOCATION, DIRECTORY_LOAD_CONFIG, PeImage  # noqa: E402

IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA = 0x0020
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100
IMAGE_DLLCHARACTERISTICS_GUARD_CF = 0x4000
IMAGE_GUARD_CF_INSTRUMENTED = 0x0100
IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT = 0x0400
IMAGE_SCN_MEM_SHARED = 0x10000000
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000

# The DLLs that come with every Windows the DLL is for. msvcrt.dll is the
# runtime of mingw-w64's code inside the DLL; api-ms-win-crt-heap-l1-1-0.dll
# the Universal CRT's heap, on which the buffers that cross to the host live.
SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "user32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
               "msvcrt.dll", "api-ms-win-crt-heap-l1-1-0.dll"}
BOUNDARY_HEAP_DLL = "api-ms-win-crt-heap-l1-1-0.dll"
VERSION_TEXTS = ("CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "ProductName", "ProductVersion")

# What a host calls by pointer: the export, the plug-in object's 32 slots (its
# vtable's entries after the offset to top and the type information), and
# the thread start routine that the runtime calls.
PLUGIN_VTABLE = "_ZTVN7trellan13TrellanPluginE"
PLUGIN_SLOTS = 32
THREAD_ROUTINES = ("_ZN7trellan13TrellanPlugin21UpdateCheckThreadProcEPv",)


class PdbFacts:
    """What llvm-pdbutil says of the PDB: its GUID and age, and the RVA of
    each public symbol."""

    def __init__(self, guid, age, publics):
        self.guid, self.age, self.publics = guid, age, publics

    @classmethod
    def read(cls, pdbutil, path, image):
        summary = subprocess.run([pdbutil, "dump", "--summary", path], check=True, capture_output=True, text=True).stdout
        guid_text = re.search(r"GUID: \{([0-9A-F-]+)\}", summary).group(1)
        age = int(re.search(r"Age: (\d+)", summary).group(1))
        parts = guid_text.split("-")
        guid = (struct.pack("<IHH", int(parts[0], 16), int(parts[1], 16), int(parts[2], 16))
                + bytes.fromhex(parts[3] + parts[4]))
        listing = subprocess.run([pdbutil, "dump", "--publics", path], check=True, capture_output=True,
                                 text=True).stdout
        publics = {}
        for name, section, offset in re.findall(r"S_PUB32 \[size = \d+\] `([^`]+)`\s+flags = [^,]+, addr = (\d+):(\d+)",
                                                listing):
            section_index = int(section) - 1
            if 0 <= section_index < len(image.sections):
                publics[name] = image.sections[section_index]["rva"] + int(offset)
        return cls(guid, age, publics)


def review(dll_bytes, pdb, expect, forbidden, objdump):
    """Returns (rule, holds, detail) for every rule of the review."""
    dll = PeImage(dll_bytes)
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

    if expect["control_flow_guard"]:
        guard = dll.guard_table()
        guard_flags, table = guard if guard else (0, [])
        wanted = IMAGE_GUARD_CF_INSTRUMENTED | IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT
        record("control-flow guard", flags & IMAGE_DLLCHARACTERISTICS_GUARD_CF and guard_flags & wanted == wanted
               and table, f"DllCharacteristics 0x{flags:04x}, GuardFlags 0x{guard_flags:x}, {len(table)} functions")
        targets = set(table)
        reachable = [(name, rva) for name, rva, _ in dll.exports()]
        vtable = pdb.publics.get(PLUGIN_VTABLE)
        if vtable is not None:
            reachable += [(f"slot {slot}", dll.u64(vtable + 16 + 8 * slot) - dll.image_base)
                          for slot in range(PLUGIN_SLOTS)]
        reachable += [(name, pdb.publics.get(name)) for name in THREAD_ROUTINES]
        missing = [name for name, rva in reachable if rva not in targets]
        record("host-reachable functions in the guard table", vtable is not None and not missing,
               ", ".join(missing) or f"the export, {PLUGIN_SLOTS} slots, {len(THREAD_ROUTINES)} thread routine")
        untabled = missing_from_table(dll, objdump) if guard else None
        names = {rva: name for name, rva in pdb.publics.items()}
        record("every address-taken function in the guard table", untabled == [],
               "; ".join(f"+0x{rva:x} {names.get(rva, '(no public name)')}, {how}" for rva, how in untabled or [])
               or ("no guard table" if untabled is None else "every export, the entry point, every code address "
                   "that data stores or an instruction other than a branch computes"))

    record("stack protection linked in", {"__stack_chk_fail", "__stack_chk_guard"} <= pdb.publics.keys(),
           "__stack_chk_fail and __stack_chk_guard among the PDB's public symbols")
    fortified = sorted(s for s in pdb.publics if s.startswith("__") and s.endswith("_chk"))
    record("fortified string functions linked in", "__chk_fail" in pdb.publics and fortified,
           ", ".join(fortified) or "no __*_chk function")
    writable_code = [s["name"] for s in dll.sections
                     if s["flags"] & IMAGE_SCN_MEM_WRITE and s["flags"] & IMAGE_SCN_MEM_EXECUTE]
    record("no writable and executable section", not writable_code, ", ".join(writable_code) or "none")
    shared = [s["name"] for s in dll.sections if s["flags"] & IMAGE_SCN_MEM_WRITE and s["flags"] & IMAGE_SCN_MEM_SHARED]
    record("no shared writable section", not shared, ", ".join(shared) or "none")

    dwarf = [s["name"] for s in dll.sections if s["name"].startswith((".debug", "/"))]
    record("no DWARF", not dwarf, ", ".join(dwarf) or "no .debug* section")
    record("no COFF symbol table", dll.symbol_table == 0 and dll.symbol_count == 0,
           f"{dll.symbol_count} symbols at 0x{dll.symbol_table:x}")
    found = [path for path in forbidden if path.encode() in dll_bytes or path.encode("utf-16-le") in dll_bytes]
    record("no build paths", not found, ", ".join(found) or f"none of {len(forbidden)} searched for")

    codeview = dll.codeview()
    name = codeview[2] if codeview else None
    record("CodeView record names the PDB without a folder", name == expect["pdb_name"],
           f"{name!r}" if codeview else "no RSDS record")
    record("PDB matches the DLL", codeview and (codeview[0], codeview[1]) == (pdb.guid, pdb.age),
           f"DLL {codeview[0].hex() if codeview else None} age {codeview[1] if codeview else None}, "
           f"PDB {pdb.guid.hex()} age {pdb.age}")
    stamps = {stamp for _, stamp, _ in dll.debug_entries()} | {dll.timestamp}
    record("time stamp from the content", dll.timestamp != 0 and len(stamps) == 1,
           f"0x{dll.timestamp:08x}, debug directory {sorted(f'0x{s:08x}' for s in stamps)}")

    texts, _, fixed = dll.version_texts()
    wrong = [f"{key}={texts.get(key)!r}" for key, wanted in expect["strings"].items() if texts.get(key) != wanted]
    wrong += [key for key in VERSION_TEXTS if not texts.get(key)]
    version = [int(part) for part in expect["version"].split(".")]
    packed = ((version[0] << 16) | version[1], (version[2] << 16) | version[3])
    if fixed is None or (fixed[0], fixed[1]) != packed or (fixed[2], fixed[3]) != packed:
        wrong.append(f"fixed versions {fixed}")
    record("version resource", not wrong, "; ".join(wrong) or ", ".join(f"{k}={texts[k]!r}" for k in VERSION_TEXTS))
    image_version = f"{dll.image_major}.{dll.image_minor}"
    record("image version", image_version == expect["image_version"], image_version)
    minimum = expect["minimum_windows"]
    os_version = f"{dll.os_major}.{dll.os_minor}"
    subsystem = f"{dll.subsystem_major}.{dll.subsystem_minor}"
    record("OS and subsystem versions", os_version == minimum and subsystem == minimum,
           f"OS {os_version}, subsystem {subsystem}, Windows {minimum} wanted")

    imports = dll.imports()
    foreign = sorted(name for name in imports if name.lower() not in SYSTEM_DLLS)
    record("imports Windows system DLLs only", not foreign, ", ".join(foreign) or ", ".join(sorted(imports)))
    heap = next((functions for name, (functions, _) in imports.items() if name.lower() == BOUNDARY_HEAP_DLL), [])
    record("boundary heap from the Universal CRT", sorted(heap) == ["free", "malloc"],
           f"{BOUNDARY_HEAP_DLL}: {', '.join(heap) or 'not imported'}")
    exports = [name for name, _, _ in dll.exports()]
    record("one export, QueryLibrary", exports == ["QueryLibrary"], ", ".join(exports) or "none")
    return results


def without_guard_entry(image, rva):
    """The image's bytes with one entry taken out of its guard table."""
    config = image.file_offset(image.directory(DIRECTORY_LOAD_CONFIG)[0])
    table_va, count = struct.unpack_from("<QQ", image.data, config + 128)
    table = image.file_offset(table_va - image.image_base)
    entries = [struct.unpack_from("<I", image.data, table + 4 * i)[0] for i in range(count)]
    kept = [entry for entry in entries if entry != rva]
    data = bytearray(image.data)
    struct.pack_into(f"<{count}I", data, table, *(kept + [0] * (count - len(kept))))
    struct.pack_into("<Q", data, config + 136, len(kept))
    return bytes(data)


def damaged_copies(dll_bytes, pdb, expect, objdump):
    """(rule, damaged DLL bytes, PDB facts): one change per rule."""
    image = PeImage(dll_bytes)

    def patched(offset, fmt, *values):
        data = bytearray(dll_bytes)
        struct.pack_into(fmt, data, offset, *values)
        return bytes(data)

    def without_dll_flag(flag):
        return patched(image.dll_characteristics_offset, "<H", image.dll_characteristics & ~flag)

    def section_flags(name, added):
        section = image.section(name)
        return patched(section["header"] + 36, "<I", section["flags"] | added)

    def without_public(*names):
        return PdbFacts(pdb.guid, pdb.age, {k: v for k, v in pdb.publics.items() if k not in names})

    codeview = image.codeview()
    texts, text_offsets, _ = image.version_texts()
    imports = image.imports()
    kernel32 = next(offset for name, (_, offset) in imports.items() if name.lower() == "kernel32.dll")
    heap_functions = [f for name, (functions, _) in imports.items() if name.lower() == BOUNDARY_HEAP_DLL for f in functions]
    malloc_name = dll_bytes.index(b"\0malloc\0") + 1 if "malloc" in heap_functions else None
    export_name = image.exports()[0][2]
    debug_name = image.section(".rdata")["header"]
    cases = [
        ("high-entropy ASLR", without_dll_flag(IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA), pdb),
        ("dynamic base", without_dll_flag(IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE), pdb),
        ("base relocations kept", patched(image.characteristics_offset, "<H",
                                          image.characteristics | IMAGE_FILE_RELOCS_STRIPPED), pdb),
        ("NX (DEP)", without_dll_flag(IMAGE_DLLCHARACTERISTICS_NX_COMPAT), pdb),
        ("stack protection linked in", dll_bytes, without_public("__stack_chk_fail")),
        ("fortified string functions linked in", dll_bytes, without_public("__chk_fail")),
        ("no writable and executable section", section_flags(".text", IMAGE_SCN_MEM_WRITE), pdb),
        ("no shared writable section", section_flags(".data", IMAGE_SCN_MEM_SHARED), pdb),
        ("no DWARF", patched(debug_name, "8s", b".debug_i"), pdb),
        ("no COFF symbol table", patched(image.symbol_count_offset, "<I", 1), pdb),
        ("no build paths", dll_bytes + "/build/folder/of/a/developer".encode("utf-16-le"), pdb),
        ("CodeView record names the PDB without a folder",
         patched(codeview[3], f"{len(codeview[2])}s", ("x/" + codeview[2][2:]).encode()), pdb),
        ("PDB matches the DLL", dll_bytes, PdbFacts(bytes(16), pdb.age, pdb.publics)),
        ("time stamp from the content", patched(image.timestamp_offset, "<I", 0), pdb),
        ("version resource", patched(text_offsets["CompanyName"], "<H", ord("?")), pdb),
        ("image version", patched(image.os_version_offset + 4, "<H", 0), pdb),
        ("OS and subsystem versions", patched(image.os_version_offset, "<HH", 5, 2), pdb),
        ("imports Windows system DLLs only", patched(kernel32, "12s", b"KERNEL99.dll"), pdb),
        ("boundary heap from the Universal CRT", patched(malloc_name, "6s", b"mallox"), pdb),
        ("one export, QueryLibrary", patched(export_name, "12s", b"QueryLibrarx"), pdb),
    ]
    if expect["control_flow_guard"]:
        cases.append(("control-flow guard", without_dll_flag(IMAGE_DLLCHARACTERISTICS_GUARD_CF), pdb))
        routine = THREAD_ROUTINES[0]
        moved = dict(pdb.publics, **{routine: pdb.publics[routine] + 1})
        cases.append(("host-reachable functions in the guard table", dll_bytes, PdbFacts(pdb.guid, pdb.age, moved)))
        # A function of the runtime that a vtable names (std::bad_alloc::what and its kin), not one the host reaches.
        reachable = {rva for _, rva, _ in image.exports()} | {pdb.publics[name] for name in THREAD_ROUTINES}
        vtable = pdb.publics[PLUGIN_VTABLE]
        reachable |= {image.u64(vtable + 16 + 8 * slot) - image.image_base for slot in range(PLUGIN_SLOTS)}
        stored = next(rva for rva, how in sorted(address_taken(image, objdump).items())
                      if how.startswith("stored at") and rva not in reachable)
        cases.append(("every address-taken function in the guard table", without_guard_entry(image, stored), pdb))
    return cases


def self_test(dll_bytes, pdb, expect, objdump):
    failures = []
    for damaged_rule, data, facts in damaged_copies(dll_bytes, pdb, expect, objdump):
        failing = [name for name, holds, _ in review(data, facts, expect, ["/build/folder"], objdump) if not holds]
        status = "ok" if failing == [damaged_rule] else "WRONG"
        print(f"{status}: damaged {damaged_rule!r}, reported {failing}")
        if failing != [damaged_rule]:
            failures.append(damaged_rule)
    return not failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dll", required=True)
    parser.add_argument("--pdb", required=True)
    parser.add_argument("--pdbutil", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--expect", required=True)
    parser.add_argument("--forbid", action="append", default=[])
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    with open(args.dll, "rb") as dll_file:
        dll_bytes = dll_file.read()
    with open(args.expect, encoding="utf-8") as expect_file:
        expect = json.load(expect_file)
    pdb = PdbFacts.read(args.pdbutil, args.pdb, PeImage(dll_bytes))
    if args.self_test:
        return 0 if self_test(dll_bytes, pdb, expect, args.objdump) else 1
    results = review(dll_bytes, pdb, expect, args.forbid, args.objdump)
    for name, holds, detail in results:
        print(f"{'ok' if holds else 'FAILED'}: {name}: {detail}")
    if not expect["control_flow_guard"]:
        print("note: control-flow guard is off (TRELLAN_CONTROL_FLOW_GUARD; see docs/release.md)")
    return 0 if all(holds for _, holds, _ in results) else 1


if __name__ == "__main__":
    sys.exit(main())
