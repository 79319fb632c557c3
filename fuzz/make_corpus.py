#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/."""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent


def entry(key, tag, data):
    key = key.encode("latin-1")
    return bytes([len(key)]) + key + bytes([tag]) + struct.pack("<I", len(data)) + data


def wstring(key, value):
    return entry(key, 16, value.encode("utf-16-le"))


def int32(key, value):
    return entry(key, 5, struct.pack("<i", value))


def nested(key, content):
    return entry(key, 32, content)


REQUEST = wstring("App", "VELTRANE") + wstring("Cmd", "DoUpdateCheck")

VALUE_SETS = {
    "empty": b"",
    "cmd_go": wstring("Cmd", "Go"),
    "request": REQUEST,
    "nested": nested("S", int32("A", 1)),
    "all_types": (entry("", 1, b"\x01") + entry("Blob", 4, bytes(range(16))) + int32("Int", -2)
                  + entry("Raw2", 2, b"\xaa\xbb\xcc") + nested("S_OK", wstring("Version", "4.1.2.0")
                  + nested("Deeper", b"")) + wstring("Text", "\u00e9t\u00e9")),
    "repeated_unsorted": int32("c", 1) + int32("a", 2) + int32("c", 3) + int32("b", 4),
    "odd_text": entry("W", 16, b"a\x00b"),
    "cut_short": wstring("Cmd", "Go")[:-1],
}

HEADER_REQUEST = bytes([0xE1, 4, 4, 2]) + bytes(12) + bytes.fromhex("8e87d26a2f6f344fbee43f5a994a006d")
HEADER_POST = bytes([0xE4, 2, 255, 0]) + bytes(28)

MESSAGES = {
    "request": HEADER_REQUEST + REQUEST,
    "post": HEADER_POST + nested("S_OK", wstring("UpdateCheck", "UpdateAvailable")) + entry("IsCritical", 1, b"\x00"),
    "header_only": HEADER_REQUEST,
    "too_short": HEADER_REQUEST[:20],
    "cut_payload": HEADER_REQUEST + REQUEST[:-3],
}


def main():
    for folder, inputs in (("value_set", VALUE_SETS), ("message", MESSAGES)):
        target = HERE / "corpus" / folder
        target.mkdir(parents=True, exist_ok=True)
        for name, data in inputs.items():
            (target / f"{name}.bin").write_bytes(data)


if __name__ == "__main__":
    main()
