"""The code addresses that a PE32+ image can hand to an indirect call, read
from the image alone, and the control-flow guard table that covers them.

A function can reach an indirect call only if its address is taken somewhere:
stored in data (a vtable slot, a function pointer: a DIR64 base relocation
whose target lies in code), computed by code (a RIP-relative operand of an
instruction that is not itself a branch, such as `lea f(%rip), %rcx`), or
handed out by the loader (the exports and the entry point). Windows refuses
an indirect call whose target is not in the image's guard table, so every
such address must be in it.

lld writes the table from the guard information of each object; objects
compiled without it (GCC's prebuilt runtime, which every image links
statically) contribute only the function-typed symbols that their
relocations name, and so miss functions referred to through section
symbols, by section offsets, or by a RIP-relative `lea` within one section.
`completed()` adds those that are function starts to the table.
"""
import re
import struct

from disassembly import Disassembly
from pe_image import DIRECTORY_BASE_RELOCATION, DIRECTORY_LOAD_CONFIG, PeImage

DIRECTORY_EXCEPTION = 3
DIRECTORY_SECURITY = 4
IMAGE_REL_BASED_DIR64 = 10
IMAGE_SCN_CNT_CODE = 0x00000020
IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_READ = 0x40000000
# Where the table that completed() writes lives: a read-only section of its
# own after the last one.
TABLE_SECTION = ".gfids"

BRANCH = re.compile(r"^(call|jmp|j[a-z]{1,3}|loop[a-z]*|jrcxz|jecxz|xbegin)")


def code_sections(image):
    return [s for s in image.sections if s["flags"] & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE)]


def in_code(image, rva):
    return any(s["rva"] <= rva < s["rva"] + s["virtual_size"] for s in code_sections(image))


def base_relocation_targets(image):
    """{target RVA in code: RVA of the DIR64 relocation that stores it}."""
    rva, size = image.directory(DIRECTORY_BASE_RELOCATION)
    targets = {}
    block = rva
    while block < rva + size:
        page, block_size = struct.unpack_from("<II", image.data, image.file_offset(block))
        if block_size < 8:
            break
        entries = image.file_offset(block + 8)
        for index in range((block_size - 8) // 2):
            entry = struct.unpack_from("<H", image.data, entries + 2 * index)[0]
            if entry >> 12 == IMAGE_REL_BASED_DIR64:
                site = page + (entry & 0xFFF)
                target = image.u64(site) - image.image_base
                if in_code(image, target):
                    targets.setdefault(target, site)
        block += block_size
    return targets


def rip_operand_targets(image, objdump):
    """{target RVA in code: RVA of an instruction that is not a branch and
    computes it from a RIP-relative operand}."""
    targets = {}
    for instruction in Disassembly.read(objdump, image).instructions:
        if instruction.pointed is not None and not BRANCH.match(instruction.mnemonic) \
                and in_code(image, instruction.pointed):
            targets.setdefault(instruction.pointed, instruction.rva)
    return targets


def entry_point(image):
    pe = struct.unpack_from("<I", image.data, 0x3C)[0]
    return struct.unpack_from("<I", image.data, pe + 24 + 16)[0]


def address_taken(image, objdump):
    """{code RVA an indirect call can be handed: what hands it out}, each
    address once, described by the first way found."""
    taken = {}
    for name, rva, _ in image.exports():
        taken.setdefault(rva, f"export {name}")
    if entry_point(image):
        taken.setdefault(entry_point(image), "entry point")
    for target, site in base_relocation_targets(image).items():
        taken.setdefault(target, f"stored at +0x{site:x}")
    for target, site in rip_operand_targets(image, objdump).items():
        taken.setdefault(target, f"taken by the instruction at +0x{site:x}")
    return taken


def function_starts(image):
    """The begin RVAs of the image's unwind table (.pdata)."""
    rva, size = image.directory(DIRECTORY_EXCEPTION)
    if rva == 0:
        return set()
    start = image.file_offset(rva)
    return {struct.unpack_from("<I", image.data, start + 12 * index)[0] for index in range(size // 12)}


def missing_from_table(image, objdump):
    """[(RVA, how it is handed out)] of the address-taken code that the guard
    table lacks, in address order; None when the image has no table."""
    guard = image.guard_table()
    if guard is None:
        return None
    table = set(guard[1])
    return sorted((rva, how) for rva, how in address_taken(image, objdump).items() if rva not in table)


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def completed(data, objdump):
    """(image bytes whose guard table holds every address-taken function
    start, [(RVA, how) that are missing but no function start]). The table
    grows into a section of its own after the last one, and the load
    configuration points at it; nothing else of the image moves. An image
    that misses nothing is returned as it is."""
    image = PeImage(data)
    missing = missing_from_table(image, objdump)
    if not missing:
        return data, []
    starts = function_starts(image) | {rva for _, rva, _ in image.exports()} | {entry_point(image)}
    added = [rva for rva, _ in missing if rva in starts]
    not_starts = [(rva, how) for rva, how in missing if rva not in starts]
    if not added:
        return data, not_starts
    flags, table = image.guard_table()
    if flags >> 28:
        raise ValueError("guard table entries carry extra bytes; only plain RVAs are written")
    if image.directory(DIRECTORY_SECURITY)[0]:
        raise ValueError("the image is signed; complete its guard table before signing")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 24
    if struct.unpack_from("<I", data, optional + 64)[0]:
        raise ValueError("the image has a checksum, which the new table would make wrong")
    entries = b"".join(struct.pack("<I", rva) for rva in sorted(set(table) | set(added)))
    section_alignment, file_alignment = struct.unpack_from("<II", data, optional + 32)
    headers_size = struct.unpack_from("<I", data, optional + 60)[0]
    last = max(image.sections, key=lambda s: s["rva"])
    header = max(s["header"] for s in image.sections) + 40
    if header + 40 > min(s["raw_offset"] for s in image.sections if s["raw_size"]) or header + 40 > headers_size:
        raise ValueError("no room for another section header")
    file_end = max(s["raw_offset"] + s["raw_size"] for s in image.sections)
    if len(data) != file_end:
        raise ValueError("the image has data after its last section")
    rva = align(last["rva"] + last["virtual_size"], section_alignment)
    raw_size = align(len(entries), file_alignment)
    raw_offset = align(file_end, file_alignment)

    out = bytearray(data) + bytes(raw_offset - file_end) + entries + bytes(raw_size - len(entries))
    struct.pack_into("<8sIIIIIIHHI", out, header, TABLE_SECTION.encode(), len(entries), rva, raw_size, raw_offset,
                     0, 0, 0, 0, IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ)
    struct.pack_into("<H", out, pe + 6, len(image.sections) + 1)
    initialized = struct.unpack_from("<I", out, optional + 8)[0]
    struct.pack_into("<I", out, optional + 8, initialized + raw_size)
    struct.pack_into("<I", out, optional + 56, align(rva + len(entries), section_alignment))
    config = image.file_offset(image.directory(DIRECTORY_LOAD_CONFIG)[0])
    struct.pack_into("<QQ", out, config + 128, image.image_base + rva, len(entries) // 4)
    return bytes(out), not_starts
