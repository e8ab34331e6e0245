#!/usr/bin/python3
"""What pe_check.py and image_pe_check.py do not see of the Windows on ARM files, read with
pefile: the machine each is built for, and the Windows CE copy of the ARMNT DLLs.

    arm_pe_check.py ARM64_BUILD ARMNT_BUILD

The Windows CE VARNELITH.dll (ce/ in the ARMNT build) must be a Windows CE GUI module at
subsystem version 7.0, machine ARM, with a valid checksum, ARMNT's exports and Thumb code, and
one import descriptor, coredll.dll's, whose every name is in the list of functions Windows CE
documents coredll as exporting (src/windows_arm_runtime/imports/coredll.def, each name with the
page that documents it).
"""
import os
import sys
import unittest

import pefile

ARM64, ARMNT = None, None
FILES = ("VARNELITH.dll", "varnelith-image.dll", "quorvantile.exe")
CORE_DLL_LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "windows_arm_runtime",
                             "imports", "coredll.def")


def imports(pe):
    return [(i.dll.decode().lower(), [f.name for f in i.imports]) for i in pe.DIRECTORY_ENTRY_IMPORT]


def exports(pe):
    e = pe.DIRECTORY_ENTRY_EXPORT
    return e.struct.Base, [(s.name, s.ordinal) for s in e.symbols]


def documented_names():
    """The names after EXPORTS in coredll.def, and those of them without a source beside."""
    names, unsourced, listing = set(), [], False
    with open(CORE_DLL_LIST, encoding="utf-8") as f:
        for line in f:
            name, _, source = (part.strip() for part in line.partition(";"))
            if name.upper() == "EXPORTS":
                listing = True
            elif listing and name:
                names.add(name)
                if not source:
                    unsourced.append(name)
    return names, unsourced


class ArmPeCheck(unittest.TestCase):
    def test_machines(self):
        for build, machine in ((ARM64, "IMAGE_FILE_MACHINE_ARM64"), (ARMNT, "IMAGE_FILE_MACHINE_ARMNT")):
            for name in FILES:
                with self.subTest(file=os.path.join(build, name)):
                    pe = pefile.PE(os.path.join(build, name))
                    self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE[machine])

    def test_armnt_code_is_thumb(self):
        # Windows on ARM runs Thumb-2 code only: the entry point's address has its Thumb bit.
        for name in FILES:
            with self.subTest(file=name):
                self.assertEqual(pefile.PE(os.path.join(ARMNT, name)).OPTIONAL_HEADER.AddressOfEntryPoint & 1, 1)

    def test_coredll_list_names_its_sources(self):
        names, unsourced = documented_names()
        self.assertGreater(len(names), 0)
        self.assertEqual(unsourced, [])

    def test_windows_ce_module(self):
        original = pefile.PE(os.path.join(ARMNT, "VARNELITH.dll"))
        ce = pefile.PE(os.path.join(ARMNT, "ce", "VARNELITH.dll"))
        self.assertEqual(ce.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_ARM"])
        self.assertEqual(ce.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CE_GUI"])
        self.assertEqual((ce.OPTIONAL_HEADER.MajorSubsystemVersion, ce.OPTIONAL_HEADER.MinorSubsystemVersion), (7, 0))
        self.assertNotEqual(ce.OPTIONAL_HEADER.CheckSum, 0)
        self.assertEqual(ce.OPTIONAL_HEADER.CheckSum, ce.generate_checksum())
        self.assertEqual(ce.FILE_HEADER.Characteristics, original.FILE_HEADER.Characteristics)
        self.assertEqual(exports(ce), exports(original))
        self.assertEqual(ce.OPTIONAL_HEADER.AddressOfEntryPoint & 1, 1)
        # One import descriptor, coredll.dll's, and nothing from it that CE does not document.
        found = imports(ce)
        self.assertEqual([dll for dll, _ in found], ["coredll.dll"])
        allowed, _ = documented_names()
        outside = sorted({name.decode() for _, names in found for name in names} - allowed)
        self.assertEqual(outside, [], f"{len(outside)} imported names are not in coredll.def")

if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: arm_pe_check.py ARM64_BUILD ARMNT_BUILD")
    ARM64, ARMNT = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
