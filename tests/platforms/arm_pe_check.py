#!/usr/bin/python3
"""What pe_check.py and image_pe_check.py do not see of the Windows on ARM files, read with
pefile: the machine each is built for, and the Windows CE copy of the ARMNT DLLs.

    arm_pe_check.py ARM64_BUILD ARMNT_BUILD

The CE copy (ce/ in the ARMNT build) must be the ARMNT module with only its header and import
names changed: subsystem Windows CE GUI at version 7.0, machine ARM, every import from
coredll.dll with the same functions as before, a valid checksum, and the same exports,
resources and code.
"""
import os
import sys
import unittest

import pefile

ARM64, ARMNT = None, None
FILES = ("VARNELITH.dll", "varnelith-image.dll", "quorvantile.exe")
DLLS = FILES[:2]


def imports(pe):
    return [(i.dll.decode().lower(), [f.name for f in i.imports]) for i in pe.DIRECTORY_ENTRY_IMPORT]


def exports(pe):
    e = pe.DIRECTORY_ENTRY_EXPORT
    return e.struct.Base, [(s.name, s.ordinal, s.address) for s in e.symbols]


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

    def test_windows_ce_copy(self):
        for name in DLLS:
            with self.subTest(file=name):
                original = pefile.PE(os.path.join(ARMNT, name))
                ce = pefile.PE(os.path.join(ARMNT, "ce", name))
                self.assertEqual(ce.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_ARM"])
                self.assertEqual(ce.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CE_GUI"])
                self.assertEqual((ce.OPTIONAL_HEADER.MajorSubsystemVersion, ce.OPTIONAL_HEADER.MinorSubsystemVersion),
                                 (7, 0))
                self.assertNotEqual(ce.OPTIONAL_HEADER.CheckSum, 0)
                self.assertEqual(ce.OPTIONAL_HEADER.CheckSum, ce.generate_checksum())
                self.assertEqual(ce.FILE_HEADER.Characteristics, original.FILE_HEADER.Characteristics)
                # The same functions, each now from coredll.dll.
                before, after = imports(original), imports(ce)
                self.assertEqual({dll for dll, _ in after}, {"coredll.dll"})
                self.assertEqual([functions for _, functions in after], [functions for _, functions in before])
                self.assertEqual(exports(ce), exports(original))
                self.assertEqual(ce.OPTIONAL_HEADER.AddressOfEntryPoint, original.OPTIONAL_HEADER.AddressOfEntryPoint)
                # Code, data and resources as linked: only the headers and the import names differ.
                for a, b in zip(original.sections, ce.sections):
                    self.assertEqual(a.Name, b.Name)
                    if a.Name.rstrip(b"\0") not in (b".idata", b".rdata"):
                        self.assertTrue(a.get_data() == b.get_data(), a.Name)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: arm_pe_check.py ARM64_BUILD ARMNT_BUILD")
    ARM64, ARMNT = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
