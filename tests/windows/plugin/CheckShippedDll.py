#!/usr/bin/env python3
"""The binary review of a shipped image, the DLL or zorvhost.exe: reads its PE
headers, load configuration, imports, exports and resources, its code and
its PDB, and checks the rules that Windows binary reviews check on a
shipped component, one row per rule.

    CheckShippedDll.py --image IMAGE --pdb PDB --pdbutil LLVM_PDBUTIL --objdump LLVM_OBJDUMP --expect JSON
                       [--forbid PATH]...
    CheckShippedDll.py --self-test --image IMAGE --pdb PDB --pdbutil LLVM_PDBUTIL --objdump LLVM_OBJDUMP --expect JSON

JSON is what the build states about the image (written by CMake from the
root CMakeLists.txt): its version, the texts of its version resource, the
oldest Windows it is for, whether it is built with control-flow guard (and
so has a load configuration), whether it is the plug-in (the host's
interface, the one export, the boundary heap) and whether it carries an
application manifest.
The first form prints one line per rule and fails if any does not hold.
--forbid names text (a build folder) that must not appear in the image.
The second form damages copies of the image (or of what its PDB says), one
rule at a time, and fails unless the check then reports exactly that rule.
"""
import argparse
import dataclasses
import json
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from disassembly import Disassembly  # noqa: E402
from guard_targets import address_taken, missing_from_table  # noqa: E402
from pe_image import DIRECTORY_BASE_RELOCATION, DIRECTORY_LOAD_CONFIG, RT_MANIFEST, PeImage  # noqa: E402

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
IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS = 20
IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT = 0x01
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800

# Windows 10's known DLLs for 64-bit processes (the KnownDLLs key of the
# session manager), which the loader maps from System32 whatever the search
# order: an image that imports only these, and API sets, which the loader
# resolves by its schema, takes no DLL from its own folder. msvcrt.dll is
# the runtime of mingw-w64's code inside the images;
# api-ms-win-crt-heap-l1-1-0.dll the Universal CRT's heap, on which the
# buffers that cross to the host live.
KNOWN_DLLS = {"advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
              "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
              "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
              "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll"}
API_SET_PREFIX = "api-ms-win-"
BOUNDARY_HEAP_DLL = "api-ms-win-crt-heap-l1-1-0.dll"
MANIFEST = "urn:schemas-microsoft-com:asm.v1"
MANIFEST_SECURITY = "urn:schemas-microsoft-com:asm.v3"
MANIFEST_COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
WINDOWS_10_ID = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
VERSION_TEXTS = ("CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "ProductName", "ProductVersion")

# What a host calls by pointer: the export, the plug-in object's 32 slots (its
# vtable's entries after the offset to top and the type information), and
# the thread start routine that the runtime calls.
PLUGIN_VTABLE = "_ZTVN7trellan13TrellanPluginE"
PLUGIN_SLOTS = 32
THREAD_ROUTINES = ("_ZN7trellan13TrellanPlugin21UpdateCheckThreadProcEPv",)


@dataclasses.dataclass(frozen=True)
class Function:
    """A function with CodeView records: clang compiled it."""
    name: str
    rva: int
    size: int
    canary: bool       # S_FRAMEPROC's "secure checks": clang gave it a stack protector
    stack_local: bool  # a local that is no parameter lives in its frame


@dataclasses.dataclass(frozen=True)
class Unit:
    """A module of the PDB: an object file, or an object of an archive."""
    name: str
    project: bool      # one of the project's own objects (named relative to the build folder)
    checksums: tuple   # (kind, source file) of each file the unit names
    functions: tuple


@dataclasses.dataclass(frozen=True)
class PdbFacts:
    """What llvm-pdbutil says of the PDB: its GUID and age, the RVA of each
    public symbol, and its units."""
    guid: bytes
    age: int
    publics: dict
    units: tuple

    @classmethod
    def read(cls, pdbutil, path, image):
        def dump(*what):
            return subprocess.run([pdbutil, "dump", *what, path], check=True, capture_output=True, text=True).stdout

        def rva(section, offset):
            index = int(section) - 1
            return image.sections[index]["rva"] + int(offset) if 0 <= index < len(image.sections) else None

        summary = dump("--summary")
        guid_text = re.search(r"GUID: \{([0-9A-F-]+)\}", summary).group(1)
        age = int(re.search(r"Age: (\d+)", summary).group(1))
        parts = guid_text.split("-")
        guid = (struct.pack("<IHH", int(parts[0], 16), int(parts[1], 16), int(parts[2], 16))
                + bytes.fromhex(parts[3] + parts[4]))
        publics = {}
        for name, section, offset in re.findall(r"S_PUB32 \[size = \d+\] `([^`]+)`\s+flags = [^,]+, addr = (\d+):(\d+)",
                                                dump("--publics")):
            if rva(section, offset) is not None:
                publics[name] = rva(section, offset)

        def by_module(listing):
            return {int(index): body for index, body in
                    re.findall(r"^[ ]*Mod (\d+) \| `[^\n]*`:[ ]*\n(.*?)(?=^[ ]*Mod \d+ \||\Z)", listing, re.M | re.S)}

        objects = {index: re.search(r"Obj: `(.*)`:", body).group(1) for index, body in by_module(dump("--modules")).items()}
        names = {int(index): name for index, name in re.findall(r"^\s*Mod (\d+) \| `(.*)`:", dump("--modules"), re.M)}
        files = by_module(dump("--files"))
        symbols = by_module(dump("--symbols"))
        units = []
        for index, obj in sorted(objects.items()):
            checksums = tuple(re.findall(r"^- \(([^:]*): [0-9A-F]*\) (.*)$", files.get(index, ""), re.M))
            functions = []
            for record in re.split(r"\n(?=\s+\d+ \| S_[GL]PROC32 )", symbols.get(index, ""))[1:]:
                head = re.match(r"\s+\d+ \| S_[GL]PROC32 \[size = \d+\] `(.*)`\n\s+parent = \d+, end = \d+, "
                                r"addr = (\d+):(\d+), code size = (\d+)", record)
                frame = re.search(r"S_FRAMEPROC .*?flags = ([^\n]*)", record, re.S)
                stack_local = re.search(r"S_LOCAL \[size = \d+\] `.*`\n\s+type=.*, flags = (?!param)[^\n]*\n"
                                        r"\s+\d+ \| S_DEFRANGE_FRAMEPOINTER_REL ", record)
                functions.append(Function(head.group(1), rva(head.group(2), head.group(3)), int(head.group(4)),
                                          bool(frame and "secure checks" in frame.group(1)), bool(stack_local)))
            units.append(Unit(names[index], bool(obj) and not obj.startswith("/"), checksums,
                              tuple(functions)))
        return cls(guid, age, publics, tuple(units))


def protected_functions(dll, code, pdb):
    """The stack protection of the project's own functions: (the functions
    that clang protected, those of them whose linked code does not load
    __stack_chk_guard or returns without a call of __stack_chk_fail, the
    units that keep locals in stack memory but protect no function). A
    function that never returns (it ends in ExitThread) checks nothing."""
    guard, fail = pdb.publics.get("__stack_chk_guard"), pdb.publics.get("__stack_chk_fail")

    def loads_guard(target):
        # directly, or through the pointer to it that mingw-w64 code reads (.refptr)
        return target is not None and (target == guard or (dll.section_of(target) is not None and
                                                            dll.u64(target) - dll.image_base == guard))

    own = [unit for unit in pdb.units if unit.project and unit.functions]
    protected = [function for unit in own for function in unit.functions if function.canary]
    unchecked = []
    for function in protected:
        instructions = code.within(function.rva, function.size)
        returns = any(instruction.returns for instruction in instructions)
        if not (any(loads_guard(instruction.pointed) for instruction in instructions)
                and (not returns or any(instruction.called == fail for instruction in instructions))):
            unchecked.append(function.name)
    bare = [unit.name for unit in own if any(f.stack_local for f in unit.functions)
            and not any(f.canary for f in unit.functions)]
    return protected, unchecked, bare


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
        if expect["plugin"]:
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

    if expect["load_configuration"]:
        dependent = dll.dependent_load_flags()
        record("imports loaded from System32 only", dependent and dependent[0] == LOAD_LIBRARY_SEARCH_SYSTEM32,
               f"DependentLoadFlags 0x{dependent[0]:x}" if dependent else "no load configuration")
    extended = [dll.u32(dll.rva_of(raw)) for kind, _, raw in dll.debug_entries()
                if kind == IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS]
    record("shadow-stack compatible (CET)", any(flags & IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT for flags in extended),
           f"extended DLL characteristics {', '.join(f'0x{flags:x}' for flags in extended) or 'none'}")

    protected, unchecked, bare = protected_functions(dll, Disassembly.read(objdump, dll), pdb)
    record("stack protection in the project's own functions", protected and not unchecked and not bare,
           "; ".join(([f"no guard load or __stack_chk_fail call: {', '.join(unchecked)}"] if unchecked else [])
                     + ([f"locals in stack memory but no protected function: {', '.join(bare)}"] if bare else []))
           or f"{len(protected)} protected functions, each loading __stack_chk_guard and, where it returns, "
              f"calling __stack_chk_fail; every unit with locals in stack memory has protected ones")
    fortified = sorted(s for s in pdb.publics if s.startswith("__") and s.endswith("_chk"))
    record("fortified string functions linked in", "__chk_fail" in pdb.publics and fortified,
           ", ".join(fortified) or "no __*_chk function")
    writable_code = [s["name"] for s in dll.sections
                     if s["flags"] & IMAGE_SCN_MEM_WRITE and s["flags"] & IMAGE_SCN_MEM_EXECUTE]
    record("no writable and executable section", not writable_code, ", ".join(writable_code) or "none")
    shared = [s["name"] for s in dll.sections if s["flags"] & IMAGE_SCN_MEM_WRITE and s["flags"] & IMAGE_SCN_MEM_SHARED]
    record("no shared writable section", not shared, ", ".join(shared) or "none")

    compiled = [unit for unit in pdb.units if unit.checksums]
    weak = [unit.name for unit in compiled
            if any(kind not in ("SHA-256", "None") for kind, _ in unit.checksums)
            or (unit.project and not any(kind == "SHA-256" for kind, _ in unit.checksums))]
    unhashed = sum(kind == "None" for unit in compiled for kind, _ in unit.checksums)
    record("SHA-256 source checksums", compiled and not weak,
           ", ".join(weak) or f"{len(compiled)} compiled units, every checksum SHA-256 "
                               f"({unhashed} header entries without a checksum)")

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
    record("PDB matches the image", codeview and (codeview[0], codeview[1]) == (pdb.guid, pdb.age),
           f"image {codeview[0].hex() if codeview else None} age {codeview[1] if codeview else None}, "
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

    if expect["manifest"]:
        record("application manifest", *manifest_holds(dll))

    imports = dll.imports()
    foreign = sorted(name for name in imports
                     if name.lower() not in KNOWN_DLLS and not name.lower().startswith(API_SET_PREFIX))
    record("imports known DLLs and API sets only", not foreign, ", ".join(foreign) or ", ".join(sorted(imports)))
    if expect["plugin"]:
        heap = next((functions for name, (functions, _) in imports.items() if name.lower() == BOUNDARY_HEAP_DLL), [])
        record("boundary heap from the Universal CRT", sorted(heap) == ["free", "malloc"],
               f"{BOUNDARY_HEAP_DLL}: {', '.join(heap) or 'not imported'}")
        exports = [name for name, _, _ in dll.exports()]
        record("one export, QueryLibrary", exports == ["QueryLibrary"], ", ".join(exports) or "none")
    return results


def manifest_holds(image):
    """(holds, detail) of the application manifest, resource 1 of RT_MANIFEST:
    runs with the caller's rights and is written for Windows 10."""
    found = [(offset, size) for ident, offset, size in image.resources(RT_MANIFEST) if ident == 1]
    if not found:
        return False, "no RT_MANIFEST resource 1"
    offset, size = found[0]
    try:
        root = ElementTree.fromstring(image.data[offset:offset + size])
    except ElementTree.ParseError as error:
        return False, f"not XML: {error}"
    level = root.find(f"{{{MANIFEST_SECURITY}}}trustInfo/{{{MANIFEST_SECURITY}}}security/"
                      f"{{{MANIFEST_SECURITY}}}requestedPrivileges/{{{MANIFEST_SECURITY}}}requestedExecutionLevel")
    systems = [element.get("Id", "").lower() for element in
               root.iterfind(f"{{{MANIFEST_COMPATIBILITY}}}compatibility/{{{MANIFEST_COMPATIBILITY}}}application/"
                             f"{{{MANIFEST_COMPATIBILITY}}}supportedOS")]
    execution = (level.get("level"), level.get("uiAccess")) if level is not None else None
    holds = root.tag == f"{{{MANIFEST}}}assembly" and execution == ("asInvoker", "false") and WINDOWS_10_ID in systems
    return holds, f"requestedExecutionLevel {execution}, supportedOS {', '.join(systems) or 'none'}"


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
    """(rule, damaged image bytes, PDB facts): one change per rule."""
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
        return dataclasses.replace(pdb, publics={k: v for k, v in pdb.publics.items() if k not in names})

    def units_changed(change):
        return dataclasses.replace(pdb, units=tuple(change(index, unit) for index, unit in enumerate(pdb.units)))

    # A build that dropped -fstack-protector-strong for every unit of the
    # project but the first: its functions lose their stack protectors.
    own = [index for index, unit in enumerate(pdb.units) if unit.project and unit.functions]
    unprotected = units_changed(lambda index, unit: unit if index not in own[1:] else dataclasses.replace(
        unit, functions=tuple(dataclasses.replace(f, canary=False) for f in unit.functions)))
    # The first call of __stack_chk_fail in a protected function made no-ops.
    code = Disassembly.read(objdump, image)
    protected, _, _ = protected_functions(image, code, pdb)
    fail_call = next(instruction.rva for function in protected
                     for instruction in code.within(function.rva, function.size)
                     if instruction.called == pdb.publics["__stack_chk_fail"])
    first_project = own[0]
    md5 = units_changed(lambda index, unit: unit if index != first_project else dataclasses.replace(
        unit, checksums=tuple(("MD5", name) for _, name in unit.checksums)))
    extended = next(raw for kind, _, raw in image.debug_entries() if kind == IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS)

    codeview = image.codeview()
    texts, text_offsets, _ = image.version_texts()
    imports = image.imports()
    kernel32 = next(offset for name, (_, offset) in imports.items() if name.lower() == "kernel32.dll")
    debug_name = image.section(".rdata")["header"]
    cases = [
        ("high-entropy ASLR", without_dll_flag(IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA), pdb),
        ("dynamic base", without_dll_flag(IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE), pdb),
        ("base relocations kept", patched(image.characteristics_offset, "<H",
                                          image.characteristics | IMAGE_FILE_RELOCS_STRIPPED), pdb),
        ("NX (DEP)", without_dll_flag(IMAGE_DLLCHARACTERISTICS_NX_COMPAT), pdb),
        ("shadow-stack compatible (CET)", patched(extended, "<I", 0), pdb),
        ("stack protection in the project's own functions", dll_bytes, unprotected),
        ("stack protection in the project's own functions",
         patched(image.file_offset(fail_call), "5s", b"\x90" * 5), pdb),
        ("SHA-256 source checksums", dll_bytes, md5),
        ("fortified string functions linked in", dll_bytes, without_public("__chk_fail")),
        ("no writable and executable section", section_flags(".text", IMAGE_SCN_MEM_WRITE), pdb),
        ("no shared writable section", section_flags(".data", IMAGE_SCN_MEM_SHARED), pdb),
        ("no DWARF", patched(debug_name, "8s", b".debug_i"), pdb),
        ("no COFF symbol table", patched(image.symbol_count_offset, "<I", 1), pdb),
        ("no build paths", dll_bytes + "/build/folder/of/a/developer".encode("utf-16-le"), pdb),
        ("CodeView record names the PDB without a folder",
         patched(codeview[3], f"{len(codeview[2])}s", ("x/" + codeview[2][2:]).encode()), pdb),
        ("PDB matches the image", dll_bytes, dataclasses.replace(pdb, guid=bytes(16))),
        ("time stamp from the content", patched(image.timestamp_offset, "<I", 0), pdb),
        ("version resource", patched(text_offsets["CompanyName"], "<H", ord("?")), pdb),
        ("image version", patched(image.os_version_offset + 4, "<H", 0), pdb),
        ("OS and subsystem versions", patched(image.os_version_offset, "<HH", 5, 2), pdb),
        ("imports known DLLs and API sets only", patched(kernel32, "12s", b"KERNEL99.dll"), pdb),
    ]
    if expect["plugin"]:
        cases.append(("boundary heap from the Universal CRT",
                      patched(dll_bytes.index(b"\0malloc\0") + 1, "6s", b"mallox"), pdb))
        cases.append(("one export, QueryLibrary", patched(image.exports()[0][2], "12s", b"QueryLibrarx"), pdb))
    if expect["manifest"]:
        cases.append(("application manifest", dll_bytes.replace(b'"asInvoker"', b'"asInvokeX"'), pdb))
    if expect["load_configuration"]:
        cases.append(("imports loaded from System32 only", patched(image.dependent_load_flags()[1], "<H", 0), pdb))
    if expect["control_flow_guard"]:
        cases.append(("control-flow guard", without_dll_flag(IMAGE_DLLCHARACTERISTICS_GUARD_CF), pdb))
    reachable = set()
    if expect["control_flow_guard"] and expect["plugin"]:
        routine = THREAD_ROUTINES[0]
        moved = dict(pdb.publics, **{routine: pdb.publics[routine] + 1})
        cases.append(("host-reachable functions in the guard table", dll_bytes, dataclasses.replace(pdb, publics=moved)))
        reachable = {rva for _, rva, _ in image.exports()} | {pdb.publics[name] for name in THREAD_ROUTINES}
        vtable = pdb.publics[PLUGIN_VTABLE]
        reachable |= {image.u64(vtable + 16 + 8 * slot) - image.image_base for slot in range(PLUGIN_SLOTS)}
    if expect["control_flow_guard"]:
        # A function of the runtime that a vtable names (std::bad_alloc::what and its kin), not one the host reaches.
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
    parser.add_argument("--image", required=True)
    parser.add_argument("--pdb", required=True)
    parser.add_argument("--pdbutil", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--expect", required=True)
    parser.add_argument("--forbid", action="append", default=[])
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    with open(args.image, "rb") as image_file:
        dll_bytes = image_file.read()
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
