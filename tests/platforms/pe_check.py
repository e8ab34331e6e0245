#!/usr/bin/python3
"""The export table and resources of VARNELITH.dll, and how quorvantile.exe is built, read
with pefile.

    pe_check.py path/to/VARNELITH.dll [...] path/to/quorvantile.exe [...]
"""
import struct
import sys
import unittest
from xml.etree import ElementTree

import pefile

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll",
               "shell32.dll", "ole32.dll", "oleaut32.dll", "ws2_32.dll"}

STRINGS = {
    "CompanyName": "",
    "FileDescription": "Varnelith DLL",
    "FileVersion": "1, 0, 0, 1",
    "InternalName": "Varnelith",
    "LegalTrademarks": "",
    "OriginalFilename": "Varnelith.DLL",
    "ProductName": "Varnelith Dynamic Link Library",
    "ProductVersion": "1, 0, 0, 1",
    "OLESelfRegister": "",
}

TOOL_STRINGS = {
    "CompanyName": "",
    "FileDescription": "Blends two BMP images",
    "FileVersion": "1.0.0.1",
    "InternalName": "quorvantile",
    "LegalCopyright": "",
    "OriginalFilename": "quorvantile.exe",
    "ProductName": "Varnelith",
    "ProductVersion": "1.0.0.1",
}

IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1

DLLS = []
EXES = []


def version_strings(pe):
    """The string table languages, the strings of the first, and the translations."""
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables += info.StringTable
        elif info.Key == b"VarFileInfo":
            translations += [v.entry for v in info.Var]
    return ([t.LangID.upper() for t in tables], {k.decode(): v.decode() for k, v in tables[0].entries.items()},
            translations)


def resources(pe, type_id):
    """(id, language, bytes) of every resource of a type (a number or a name)."""
    found = []
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        name = str(entry.name) if entry.name is not None else None
        if entry.id == type_id if isinstance(type_id, int) else name == type_id:
            for item in entry.directory.entries:
                for lang in item.directory.entries:
                    data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                    found.append((item.id, lang.id, data))
    return found


class PeCheck(unittest.TestCase):
    def each(self, paths=None):
        for path in DLLS if paths is None else paths:
            with self.subTest(file=path):
                yield pefile.PE(path)

    def test_exports_bmpblend_alone_as_ordinal_one(self):
        for pe in self.each():
            exports = pe.DIRECTORY_ENTRY_EXPORT
            self.assertEqual(exports.name, b"VARNELITH.dll")
            self.assertEqual(exports.struct.Base, 1)
            self.assertEqual([(s.name, s.ordinal) for s in exports.symbols], [(b"BMPBlend", 1)])

    def test_needs_only_system_dlls(self):
        for pe in self.each():
            imported = {i.dll.decode().lower() for i in pe.DIRECTORY_ENTRY_IMPORT}
            self.assertTrue(imported <= SYSTEM_DLLS, imported - SYSTEM_DLLS)
            self.assertEqual(pe.FILE_HEADER.Characteristics & 0x2000, 0x2000)  # a DLL

    def test_version_block(self):
        for pe in self.each():
            fixed = pe.VS_FIXEDFILEINFO[0]
            self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00010000, 0x00000001))
            self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00010000, 0x00000001))
            self.assertEqual(fixed.FileFlagsMask, 0x3F)
            self.assertEqual(fixed.FileFlags, 0)
            self.assertEqual(fixed.FileOS, 4)
            self.assertEqual(fixed.FileType, 2)
            languages, strings, translations = version_strings(pe)
            self.assertEqual(languages, [b"040904B0"])
            self.assertEqual(strings, STRINGS)
            self.assertEqual(translations, [{b"Translation": "0x0409 0x04b0"}])

    def test_release_files_carry_no_debug_sections(self):
        # Long section names (/4, /19 in the section table) are the DWARF sections too.
        for pe in self.each(DLLS + EXES):
            names = [section.Name.rstrip(b"\0") for section in pe.sections]
            self.assertEqual([n for n in names if n.startswith(b".debug") or n.startswith(b"/")], [], names)

    def test_tool_is_large_address_aware(self):
        for pe in self.each(EXES):
            self.assertEqual(pe.FILE_HEADER.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE,
                             IMAGE_FILE_LARGE_ADDRESS_AWARE)

    def test_tool_manifest_declares_long_paths_and_no_elevation(self):
        for pe in self.each(EXES):
            found = resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
            self.assertEqual([(i, lang) for i, lang, _ in found], [(CREATEPROCESS_MANIFEST_RESOURCE_ID, 0x0409)])
            manifest = ElementTree.fromstring(found[0][2])
            settings = "{urn:schemas-microsoft-com:asm.v3}"
            long_paths = manifest.findall(f".//{settings}windowsSettings/"
                                          "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware")
            self.assertEqual([e.text for e in long_paths], ["true"])
            levels = manifest.findall(f".//{settings}requestedExecutionLevel")
            self.assertEqual([e.get("level") for e in levels], ["asInvoker"])

    def test_tool_version_block(self):
        for pe in self.each(EXES):
            fixed = pe.VS_FIXEDFILEINFO[0]
            self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00010000, 0x00000001))
            self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00010000, 0x00000001))
            self.assertEqual(fixed.FileOS, 4)
            self.assertEqual(fixed.FileType, 1)  # an application
            languages, strings, translations = version_strings(pe)
            self.assertEqual(languages, [b"040904B0"])
            self.assertEqual(strings, TOOL_STRINGS)
            self.assertEqual(translations, [{b"Translation": "0x0409 0x04b0"}])

    def test_type_library(self):
        for pe in self.each():
            found = resources(pe, "TYPELIB")
            self.assertEqual([(i, lang) for i, lang, _ in found], [(1, 0x0409)])
            data = found[0][2]
            magic, magic2, _, lcid, _, _, version, _, typeinfos = struct.unpack_from("<4sIiiiiiii", data)
            self.assertEqual(magic, b"MSFT")
            self.assertEqual(lcid, 0x0409)
            self.assertEqual((version & 0xFFFF, version >> 16), (1, 0))
            self.assertEqual(typeinfos, 0)
            self.assertIn(b"Varnelith", data)

    def test_string_table(self):
        for pe in self.each():
            blocks = resources(pe, pefile.RESOURCE_TYPE["RT_STRING"])
            strings = {}
            for block, lang, data in blocks:
                self.assertEqual(lang, 0x0409)
                at = 0
                for index in range(16):
                    (length,) = struct.unpack_from("<H", data, at)
                    text = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                    at += 2 + 2 * length
                    if length:
                        strings[(block - 1) * 16 + index] = text
            self.assertEqual(strings, {101: "Windows sockets initialization failed."})


if __name__ == "__main__":
    DLLS = [p for p in sys.argv[1:] if p.lower().endswith(".dll")]
    EXES = [p for p in sys.argv[1:] if p.lower().endswith(".exe")]
    if not DLLS or not EXES or len(DLLS) + len(EXES) != len(sys.argv) - 1:
        sys.exit("usage: pe_check.py VARNELITH.dll [...] quorvantile.exe [...]")
    unittest.main(argv=sys.argv[:1], verbosity=2)
