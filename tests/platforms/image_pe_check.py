#!/usr/bin/python3
"""The export table of varnelith-image.dll, read with pefile: exactly the functions of
include/varnelith/image.h, by name, and nothing but system DLLs imported.

    image_pe_check.py path/to/varnelith-image.dll [...]
"""
import os
import re
import sys
import unittest

import pefile

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll",
               "shell32.dll", "ole32.dll", "oleaut32.dll", "ws2_32.dll"}
HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "include", "varnelith", "image.h")
DLLS = []


def declared():
    with open(HEADER, encoding="utf-8") as f:
        return sorted(set(re.findall(r"\b(varnelith_image_[a-z0-9_]+)\(", f.read())))


class ImagePeCheck(unittest.TestCase):
    def each(self):
        for path in DLLS:
            with self.subTest(dll=path):
                yield pefile.PE(path)

    def test_exports_the_api_alone(self):
        names = declared()
        self.assertEqual(len(names), 24)
        for pe in self.each():
            exports = pe.DIRECTORY_ENTRY_EXPORT
            self.assertEqual(exports.name, b"varnelith-image.dll")
            self.assertEqual(sorted(s.name.decode() for s in exports.symbols), names)

    def test_carries_the_projects_version_block(self):
        for pe in self.each():
            fixed = pe.VS_FIXEDFILEINFO[0]
            self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00010000, 0x00000001))
            self.assertEqual(fixed.FileType, 2)  # a DLL
            strings = {k.decode(): v.decode() for info in pe.FileInfo[0] if info.Key == b"StringFileInfo"
                       for table in info.StringTable for k, v in table.entries.items()}
            self.assertEqual(strings["OriginalFilename"], "varnelith-image.dll")
            self.assertEqual(strings["FileVersion"], "1.0.0.1")

    def test_needs_only_system_dlls(self):
        for pe in self.each():
            imported = {i.dll.decode().lower() for i in pe.DIRECTORY_ENTRY_IMPORT}
            self.assertTrue(imported <= SYSTEM_DLLS, imported - SYSTEM_DLLS)
            self.assertEqual(pe.FILE_HEADER.Characteristics & 0x2000, 0x2000)  # a DLL


if __name__ == "__main__":
    DLLS = sys.argv[1:]
    if not DLLS:
        sys.exit("usage: image_pe_check.py varnelith-image.dll [...]")
    unittest.main(argv=sys.argv[:1], verbosity=2)
