"""Reads the version resource of a 32- or 64-bit Windows executable, the way Windows does for the
Details page of the file's properties."""

import struct
from dataclasses import dataclass

RT_VERSION = 16
VS_VERSION_INFO = 1
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
RESOURCE_TABLE = 2  # The index of the resource table among the optional header's data directories.
SUBDIRECTORY_FLAG = 0x80000000


@dataclass
class VersionInfo:
    language: int
    file_version: tuple
    product_version: tuple
    file_os: int
    file_type: int
    strings: dict  # The one string table, by its key ("040904B0"), then by name.
    translations: list  # (language, code page) pairs.


def read_version_info(image):
    """The version resource of the executable `image` (bytes)."""
    language, data = _version_resource(image)
    key, value, children = _node(data, 0)[:3]
    if key != "VS_VERSION_INFO":
        raise ValueError(f"the version resource starts with {key!r}")
    fixed = struct.unpack_from("<13I", value)
    if fixed[0] != FIXED_FILE_INFO_SIGNATURE:
        raise ValueError("no fixed file information")
    strings, translations = {}, []
    for key, _, tables in children:
        if key == "StringFileInfo":
            strings = {table: {name: _text(text) for name, text, _ in entries}
                       for table, _, entries in tables}
        elif key == "VarFileInfo":
            for _, pairs, _ in tables:
                translations += [struct.unpack_from("<HH", pairs, offset)
                                 for offset in range(0, len(pairs), 4)]
    return VersionInfo(language, _version(fixed[2], fixed[3]), _version(fixed[4], fixed[5]),
                       fixed[8], fixed[9], strings, translations)


def _version(most, least):
    return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


def _version_resource(image):
    """(language, bytes) of the one RT_VERSION resource named VS_VERSION_INFO."""
    if image[:2] != b"MZ":
        raise ValueError("not an executable")
    header = struct.unpack_from("<I", image, 0x3C)[0]
    if image[header:header + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    sections, optional_size = struct.unpack_from("<H12xH", image, header + 6)
    optional = header + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}[magic]
    table_rva = struct.unpack_from("<I", image, directories + 8 * RESOURCE_TABLE)[0]
    section_table = optional + optional_size
    layout = [struct.unpack_from("<8xIIII", image, section_table + 40 * i) for i in range(sections)]

    def file_offset(rva):
        for virtual_size, address, raw_size, raw_offset in layout:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise ValueError(f"RVA {rva:#x} lies in no section")

    base = file_offset(table_rva)
    types = _directory(image, base, base)
    names = _directory(image, base, types[RT_VERSION])
    languages = _directory(image, base, names[VS_VERSION_INFO])
    if len(languages) != 1:
        raise ValueError(f"version resources in {len(languages)} languages")
    (language, entry), = languages.items()
    data_rva, size = struct.unpack_from("<II", image, entry)
    start = file_offset(data_rva)
    return language, image[start:start + size]


def _directory(image, base, offset):
    """The entries with numeric ids of the resource directory at `offset`: id -> file offset of
    the subdirectory or data entry. `base` is the file offset of the resource table."""
    named, numbered = struct.unpack_from("<12xHH", image, offset)
    entries = {}
    for i in range(named, named + numbered):
        identifier, target = struct.unpack_from("<II", image, offset + 16 + 8 * i)
        entries[identifier] = base + (target & ~SUBDIRECTORY_FLAG)
    return entries


def _node(data, offset):
    """One node of the version tree at `offset`: (key, value bytes, children, end offset). A node
    is its length, its value's length (in characters for a text value), its type (1 for text),
    its key as NUL-terminated UTF-16, the value and the children, each aligned to 4 bytes."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = _aligned(key_end + 2)
    value_end = value_start + value_length * (2 if is_text else 1)
    children = []
    child = _aligned(value_end)
    while child < end:
        child_key, child_value, grandchildren, child_end = _node(data, child)
        children.append((child_key, child_value, grandchildren))
        child = _aligned(child_end)
    return key, data[value_start:value_end], children, end


def _aligned(offset):
    return (offset + 3) & ~3


def _text(value):
    return value.decode("utf-16-le").split("\0")[0]
