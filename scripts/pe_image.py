"""A PE32+ image as the project's checks and release tools read it: headers,
sections, data directories, debug records, imports, exports, the load
configuration with its guard table, and the resources, with the file offset
of each field that a check may want to damage."""
import struct

IMAGE_DEBUG_TYPE_CODEVIEW = 2
DIRECTORY_EXPORT = 0
DIRECTORY_IMPORT = 1
DIRECTORY_RESOURCE = 2
DIRECTORY_BASE_RELOCATION = 5
DIRECTORY_DEBUG = 6
DIRECTORY_LOAD_CONFIG = 10
RT_VERSION = 16
RT_MANIFEST = 24
# IMAGE_LOAD_CONFIG_DIRECTORY64.DependentLoadFlags
LOAD_CONFIG_DEPENDENT_LOAD_FLAGS = 78


class PeImage:
    """The parts of a PE32+ image that the rules read, with the file offset of
    each field that the self-test damages."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        coff = pe + 4
        (_, section_count, self.timestamp, self.symbol_table, self.symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        self.timestamp_offset = coff + 4
        self.symbol_count_offset = coff + 12
        self.characteristics_offset = coff + 18
        optional = coff + 20
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a PE32+ image")
        self.image_base = struct.unpack_from("<Q", data, optional + 24)[0]
        self.size_of_image = struct.unpack_from("<I", data, optional + 56)[0]
        self.os_version_offset = optional + 40
        (self.os_major, self.os_minor, self.image_major, self.image_minor, self.subsystem_major,
         self.subsystem_minor) = struct.unpack_from("<6H", data, self.os_version_offset)
        self.dll_characteristics_offset = optional + 70
        self.dll_characteristics = struct.unpack_from("<H", data, self.dll_characteristics_offset)[0]
        directory_count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(directory_count)]
        self.sections = []
        for index in range(section_count):
            header = optional + optional_size + 40 * index
            name = data[header:header + 8].rstrip(b"\0").decode("latin-1")
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, header + 8)
            flags = struct.unpack_from("<I", data, header + 36)[0]
            self.sections.append({"name": name, "rva": rva, "virtual_size": virtual_size,
                                  "raw_offset": raw_offset, "raw_size": raw_size,
                                  "flags": flags, "header": header})

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def file_offset(self, rva):
        section = self.section_of(rva)
        if section is None:
            raise ValueError(f"RVA 0x{rva:x} lies in no section")
        return section["raw_offset"] + rva - section["rva"]

    def rva_of(self, offset):
        for section in self.sections:
            if section["raw_offset"] <= offset < section["raw_offset"] + section["raw_size"]:
                return section["rva"] + offset - section["raw_offset"]
        raise ValueError(f"file offset 0x{offset:x} lies in no section")

    def section_of(self, rva):
        return next((s for s in self.sections if s["rva"] <= rva < s["rva"] + max(s["virtual_size"], s["raw_size"])),
                    None)

    def section(self, name):
        return next((s for s in self.sections if s["name"] == name), None)

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.file_offset(rva))[0]

    def u64(self, rva):
        return struct.unpack_from("<Q", self.data, self.file_offset(rva))[0]

    def text(self, rva):
        start = self.file_offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("latin-1")

    def debug_entries(self):
        """(type, time stamp, file offset of the data) of each debug directory entry."""
        rva, size = self.directory(DIRECTORY_DEBUG)
        if rva == 0:
            return []
        start = self.file_offset(rva)
        entries = []
        for entry in range(start, start + size, 28):
            stamp = struct.unpack_from("<I", self.data, entry + 4)[0]
            kind, _, _, raw = struct.unpack_from("<IIII", self.data, entry + 12)
            entries.append((kind, stamp, raw))
        return entries

    def codeview(self):
        """(GUID bytes, age, PDB name, file offset of the name) of the RSDS record, or None."""
        for kind, _, raw in self.debug_entries():
            if kind == IMAGE_DEBUG_TYPE_CODEVIEW and self.data[raw:raw + 4] == b"RSDS":
                name_end = self.data.index(b"\0", raw + 24)
                return (self.data[raw + 4:raw + 20], struct.unpack_from("<I", self.data, raw + 20)[0],
                        self.data[raw + 24:name_end].decode("utf-8"), raw + 24)
        return None

    def imports(self):
        """{DLL name: ([function names], file offset of the DLL name)}."""
        rva = self.directory(DIRECTORY_IMPORT)[0]
        found = {}
        while rva:
            lookup, _, _, name_rva, address_table = struct.unpack_from("<IIIII", self.data, self.file_offset(rva))
            if name_rva == 0:
                break
            functions = []
            entry = lookup or address_table
            while self.u64(entry):
                thunk = self.u64(entry)
                functions.append(f"#{thunk & 0xFFFF}" if thunk >> 63 else self.text((thunk & 0x7FFFFFFF) + 2))
                entry += 8
            found[self.text(name_rva)] = (functions, self.file_offset(name_rva))
            rva += 20
        return found

    def exports(self):
        """[(name, RVA, file offset of the name)]."""
        rva = self.directory(DIRECTORY_EXPORT)[0]
        if rva == 0:
            return []
        name_count, functions, names, ordinals = struct.unpack_from("<IIII", self.data, self.file_offset(rva) + 24)
        found = []
        for index in range(name_count):
            name_rva = self.u32(names + 4 * index)
            ordinal = struct.unpack_from("<H", self.data, self.file_offset(ordinals + 2 * index))[0]
            found.append((self.text(name_rva), self.u32(functions + 4 * ordinal), self.file_offset(name_rva)))
        return found

    def dependent_load_flags(self):
        """(DependentLoadFlags, its file offset) of the load configuration, or None."""
        rva = self.directory(DIRECTORY_LOAD_CONFIG)[0]
        if rva == 0 or self.u32(rva) < LOAD_CONFIG_DEPENDENT_LOAD_FLAGS + 2:
            return None
        offset = self.file_offset(rva + LOAD_CONFIG_DEPENDENT_LOAD_FLAGS)
        return struct.unpack_from("<H", self.data, offset)[0], offset

    def guard_table(self):
        """(GuardFlags, [function RVAs]) of the load configuration, or None."""
        rva = self.directory(DIRECTORY_LOAD_CONFIG)[0]
        if rva == 0 or self.u32(rva) < 148:
            return None
        table, count = self.u64(rva + 128), self.u64(rva + 136)
        flags = self.u32(rva + 144)
        stride = 4 + (flags >> 28)
        start = self.file_offset(table - self.image_base) if table else 0
        return flags, [struct.unpack_from("<I", self.data, start + stride * i)[0] for i in range(count)]

    def resources(self, kind):
        """[(id, file offset, size)] of the resources of a type, the first
        language of each."""
        resource = self.directory(DIRECTORY_RESOURCE)[0]
        if resource == 0:
            return []

        def entries(table_rva):
            named, numbered = struct.unpack_from("<HH", self.data, self.file_offset(table_rva) + 12)
            start = table_rva + 16
            return [struct.unpack_from("<II", self.data, self.file_offset(start + 8 * i))
                    for i in range(named + numbered)]

        def first_leaf(offset):
            while offset & 0x80000000:
                offset = entries(resource + (offset & 0x7FFFFFFF))[0][1]
            data_rva, size = struct.unpack_from("<II", self.data, self.file_offset(resource + offset))
            return self.file_offset(data_rva), size

        table = next((offset for ident, offset in entries(resource) if ident == kind), None)
        if table is None or not table & 0x80000000:
            return []
        return [(ident, *first_leaf(offset)) for ident, offset in entries(resource + (table & 0x7FFFFFFF))]

    def version_texts(self):
        """({name: text} of the version resource's StringFileInfo, file offset of each text),
        and the fixed part's file and product versions."""
        found = self.resources(RT_VERSION)
        if not found:
            return {}, {}, None
        _, start, size = found[0]
        block = self.data[start:start + size]

        def parse(at):
            """A block of the resource: length, value length, type, UTF-16
            key, padding, value, padding, child blocks. Returns (key, value
            offset, value length, children)."""
            length, value_length, kind = struct.unpack_from("<HHH", block, at)
            key_end = at + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            value = (key_end + 2 + 3) & ~3
            value_bytes = 2 * value_length if kind == 1 else value_length
            children, child = [], (value + value_bytes + 3) & ~3
            while child < at + length:
                children.append(parse(child))
                child = (child + struct.unpack_from("<H", block, child)[0] + 3) & ~3
            return block[at + 6:key_end].decode("utf-16-le"), value, value_length, children

        root_key, root_value, _, root_children = parse(0)
        fixed = struct.unpack_from("<IIII", block, root_value + 8) if root_key == "VS_VERSION_INFO" else None
        texts, offsets = {}, {}
        for key, _, _, tables in root_children:
            if key != "StringFileInfo":
                continue
            for _, _, _, strings in tables:
                for name, value, value_length, _ in strings:
                    texts[name] = block[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
                    offsets[name] = start + value
        return texts, offsets, fixed
