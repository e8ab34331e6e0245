#!/usr/bin/python3
"""Makes a Windows CE copy of a 32-bit Windows on ARM (ARMNT) DLL.

    windows_ce_module.py FILE.dll     writes ce/FILE.dll beside it

lld refuses /subsystem:windowsce, so the copy is made after the link: every import comes from
coredll.dll, where Windows CE keeps both the kernel32 functions and the C runtime's (each
import descriptor is pointed at one "coredll.dll" string, written where "kernel32.dll" was);
the subsystem is Windows CE GUI (9), at version 7.0 (Windows Embedded Compact 7 and 2013); the
machine is IMAGE_FILE_MACHINE_ARM (0x1C0), which Windows CE names its ARM images with; and the
checksum is computed again. The code stays the Thumb-2 code that clang wrote for ARMv7: LLVM
cannot write the ARM-mode code of ARMv4I or ARMv5 devices.
"""
import os
import struct
import sys

IMAGE_FILE_MACHINE_ARM = 0x1C0
IMAGE_SUBSYSTEM_WINDOWS_CE_GUI = 9
CE_SUBSYSTEM_VERSION = (7, 0)
CORE_DLL = b"coredll.dll\0"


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


def convert(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", data, pe + 4)[0] != 0x1C4:
        sys.exit(f"{path}: not an ARMNT PE file")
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

    import_rva = struct.unpack_from("<I", data, optional + 96 + 8)[0]
    descriptors = []
    at = offset(import_rva)
    while struct.unpack_from("<I", data, at + 12)[0] != 0:
        descriptors.append(at)
        at += 20
    # One name long enough to take "coredll.dll": kernel32.dll's, which every module here imports.
    names = {struct.unpack_from("<I", data, d + 12)[0]: d for d in descriptors}
    room = [rva for rva in names if len(bytes(data[offset(rva):offset(rva) + 64]).split(b"\0")[0]) + 1 >= len(CORE_DLL)]
    if not room:
        sys.exit(f"{path}: no imported DLL name has room for coredll.dll")
    target = room[0]
    data[offset(target):offset(target) + len(CORE_DLL)] = CORE_DLL
    for d in descriptors:
        struct.pack_into("<I", data, d + 12, target)

    struct.pack_into("<H", data, pe + 4, IMAGE_FILE_MACHINE_ARM)
    struct.pack_into("<HH", data, optional + 48, *CE_SUBSYSTEM_VERSION)
    struct.pack_into("<H", data, optional + 68, IMAGE_SUBSYSTEM_WINDOWS_CE_GUI)
    field = optional + 64
    struct.pack_into("<I", data, field, checksum(bytes(data), field))

    folder = os.path.join(os.path.dirname(os.path.abspath(path)), "ce")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, os.path.basename(path)), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    for name in sys.argv[1:]:
        convert(name)
