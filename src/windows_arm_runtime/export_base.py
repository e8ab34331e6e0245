#!/usr/bin/python3
"""Gives a DLL's export table ordinal base 1, as the MinGW linkers write it.

    export_base.py FILE.dll

lld 14 writes ordinal base 0 and leaves slot 0 of the address table empty: the ordinals are
the same, but the table differs from the x86 DLLs' (and a host that reads Base sees a
function more). This moves the table's start one slot on and renumbers the name ordinals,
which count from the base. A table whose base is not 0, or whose slot 0 is used, is left as
it is.
"""
import struct
import sys


def section_offset(sections, rva):
    for virtual, size, raw in sections:
        if virtual <= rva < virtual + size:
            return rva - virtual + raw
    raise ValueError(f"RVA {rva:#x} is in no section")


def fix(path):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"{path}: not a PE file")
        count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        export_rva, export_size = struct.unpack_from("<II", data, directories)
        if export_size == 0:
            return
        table = optional + optional_size
        sections = [(struct.unpack_from("<I", data, s + 12)[0], max(struct.unpack_from("<II", data, s + 8)),
                     struct.unpack_from("<I", data, s + 20)[0]) for s in range(table, table + 40 * count, 40)]
        at = section_offset(sections, export_rva)
        base, functions, names, address_of_functions, _, address_of_ordinals = struct.unpack_from(
            "<IIIIII", data, at + 16)
        first = section_offset(sections, address_of_functions)
        if base != 0 or functions == 0 or struct.unpack_from("<I", data, first)[0] != 0:
            return
        struct.pack_into("<III", data, at + 16, 1, functions - 1, names)
        struct.pack_into("<I", data, at + 28, address_of_functions + 4)
        ordinals = section_offset(sections, address_of_ordinals)
        for k in range(names):
            index = struct.unpack_from("<H", data, ordinals + 2 * k)[0]
            struct.pack_into("<H", data, ordinals + 2 * k, index - 1)
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    for name in sys.argv[1:]:
        fix(name)
