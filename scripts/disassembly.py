"""The instructions of a PE32+ image's code as llvm-objdump decodes them,
for the checks that read what the code refers to."""
import bisect
import collections
import hashlib
import re
import subprocess
import tempfile

# rva: where the instruction starts; mnemonic; pointed: the RVA that its
# RIP-relative operand refers to; called: the RVA that a direct call goes to
# (None where there is none); returns: whether it is a return.
Instruction = collections.namedtuple("Instruction", "rva mnemonic pointed called returns")

LINE = re.compile(r"^[ ]*([0-9a-f]+):[ \t]+(\S+)[ \t]*(.*)$", re.M)


class Disassembly:
    """Every instruction of the image in address order. Read once per image
    content: the review and its self-test ask for the same image many times."""
    _cache = {}

    def __init__(self, instructions):
        self.instructions = instructions
        self.starts = [instruction.rva for instruction in instructions]

    @classmethod
    def read(cls, objdump, image):
        key = hashlib.sha256(image.data).digest()
        if key not in cls._cache:
            with tempfile.NamedTemporaryFile(suffix=".img") as copy:
                copy.write(image.data)
                copy.flush()
                listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", copy.name], check=True,
                                         capture_output=True, text=True).stdout
            instructions = []
            for address, mnemonic, operands in LINE.findall(listing):
                pointed = re.search(r"\(%rip\).*# 0x([0-9a-f]+)", operands)
                called = re.match(r"0x([0-9a-f]+)", operands) if mnemonic == "callq" else None
                instructions.append(Instruction(int(address, 16) - image.image_base, mnemonic,
                                                int(pointed.group(1), 16) - image.image_base if pointed else None,
                                                int(called.group(1), 16) - image.image_base if called else None,
                                                mnemonic == "retq"))
            cls._cache[key] = cls(instructions)
        return cls._cache[key]

    def within(self, rva, size):
        return self.instructions[bisect.bisect_left(self.starts, rva):bisect.bisect_left(self.starts, rva + size)]
