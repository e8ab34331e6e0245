#!/usr/bin/python3
"""Checks a 32-bit ARM DLL built for Windows CE against coredll's list and marks it as CE's.

    windows_ce_module.py FILE.dll coredll.def

Every import must come from one import descriptor, coredll.dll's, and name a function in the
list (coredll.def: those Windows CE 6.0 and Windows Embedded Compact 7 document coredll as
exporting). A module that imports anything else is deleted and the step fails, so that the
build fails and the next one links it again. lld refuses /subsystem:windowsce, so the header
is written here: subsystem Windows CE GUI (9) at version 7.0 (Windows Embedded Compact 7 and
2013), machine IMAGE_FILE_MACHINE_ARM (0x1C0), which Windows CE names its ARM images with, and
the checksum computed again. The code stays the Thumb-2 code that clang wrote for ARMv7: LLVM
cannot write the ARM-mode code of ARMv4I or ARMv5 devices.
"""
import os
import struct
import sys

IMAGE_FILE_MACHINE_ARMNT = 0x1C4
IMAGE_FILE_MACHINE_ARM = 0x1C0
IMAGE_SUBSYSTEM_WINDOWS_CE_GUI = 9
CE_SUBSYSTEM_VERSION = (7, 0)
CORE_DLL = "coredll.dll"


def documented_names(def_path):
    """The names after EXPORTS in a module-definition file, without comments."""
    names, exports = set(), False
    with open(def_path, encoding="utf-8") as f:
        for line in f:
            line = line.split(";", 1)[0].strip()
            if not line:
                continue
            if line.upper() == "EXPORTS":
                exports = True
            elif exports:
                names.add(line.split()[0])
    return names


def checksum(data, field):
    """The PE checksum: 16-bit words summed with end-around carry, skipping the checksum field
    itself, plus the file's length."""
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    for (word,) in struct.iter_unpack("<H", data[field:field + 4]):
        total -= word
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def imports(data, path):
    """[(dll, [names])] of each import descriptor, and the file offsets of the PE header and the
    optional header."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE file")
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    table = optional + optional_size
    sections = [(struct.unpack_from("<I", data, s + 12)[0], max(struct.unpack_from("<II", data, s + 8)),
                 struct.unpack_from("<I", data, s + 20)[0]) for s in range(table, table + 40 * count, 40)]

    def offset(rva):
        for virtual, size, raw in sections:
            if virtual <= rva < virtual + size:
                return rva - virtual + raw
        raise ValueError(f"{path}: RVA {rva:#x} is in no section")

    def text(rva):
        at = offset(rva)
        return bytes(data[at:data.index(b"\0", at)]).decode("ascii")

    found = []
    import_rva = struct.unpack_from("<I", data, optional + 96 + 8)[0]
    at = offset(import_rva) if import_rva else None
    while at is not None and struct.unpack_from("<I", data, at + 12)[0] != 0:
        lookup = struct.unpack_from("<I", data, at)[0] or struct.unpack_from("<I", data, at + 16)[0]
        names, entry = [], offset(lookup)
        while (value := struct.unpack_from("<I", data, entry)[0]) != 0:
            names.append(f"#{value & 0xFFFF}" if value & 0x80000000 else text(value + 2))
            entry += 4
        found.append((text(struct.unpack_from("<I", data, at + 12)[0]), names))
        at += 20
    return found, pe, optional


def convert(path, def_path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    found, pe, optional = imports(data, path)
    if struct.unpack_from("<H", data, pe + 4)[0] != IMAGE_FILE_MACHINE_ARMNT:
        sys.exit(f"{path}: not an ARMNT PE file")
    allowed = documented_names(def_path)
    problems = [f"imports from {dll}, not {CORE_DLL}" for dll, _ in found if dll.lower() != CORE_DLL]
    if len(found) > 1:
        problems.append(f"has {len(found)} import descriptors, not one")
    outside = sorted({name for _, names in found for name in names} - allowed)
    if outside:
        problems.append(f"imports {len(outside)} names outside {os.path.basename(def_path)}: {' '.join(outside)}")
    if problems:
        os.remove(path)
        sys.exit(f"{path}: " + "; ".join(problems) + " (module deleted)")

    struct.pack_into("<H", data, pe + 4, IMAGE_FILE_MACHINE_ARM)
    struct.pack_into("<HH", data, optional + 48, *CE_SUBSYSTEM_VERSION)
    struct.pack_into("<H", data, optional + 68, IMAGE_SUBSYSTEM_WINDOWS_CE_GUI)
    field = optional + 64
    struct.pack_into("<I", data, field, checksum(bytes(data), field))
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    convert(sys.argv[1], sys.argv[2])
