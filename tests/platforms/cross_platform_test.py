#!/usr/bin/python3
"""The same call on every build target gives the same status, lines and bytes.

    cross_platform_test.py NATIVE_BUILD --win64 DIR (--win32 DIR | --win32-not-run REASON)
                           --aarch64 DIR --armhf DIR [--arm64 DIR] [--armnt DIR]

There are two faces to compare, each against its native x86-64 form. BMPBlend: the native
libvarnelith.so called through Python's ctypes is the reference for the Windows DLLs, which
dll_host.exe loads under Wine, finds by ordinal and by name and calls with 16-bit wide strings.
quorvantile: the native tool is the reference for the ARM builds under qemu-user and for
quorvantile.exe under Wine. Each case compares the status, what was printed (Windows ends lines
with CR LF; the tool's messages name Windows paths there) and the output file byte for byte.
Where this kernel cannot execute 32-bit x86 programs, the i686 tests are skipped with the reason
that --win32-not-run gives, and the log names them.

--arm64 gives the Windows on ARM64 build, whose DLL, tool and file layer run under Debian's arm64
Wine on qemu-aarch64 (arm64_wine.sh sets it up, in ARM64_WINE_CACHE or the user's cache folder);
there the DLL also runs out of memory at each of its allocations in turn, as the x86 DLLs do.
--armnt gives the 32-bit Windows on ARM build, a few of whose cases run under Debian's armhf Wine
on qemu-arm (arm64_wine.sh CACHE armhf, in ARMNT_WINE_CACHE or the user's cache folder): each
process there takes about a minute, so only `scripts/test.sh --armnt` asks for them.
"""
import argparse
import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import bmp  # noqa: E402  (the project's BMP writer)

ARGS = None
# Each loader started directly: Debian's `wine` wrapper starts the 32-bit loader whenever 32-bit
# Wine is installed, and that fails for 64-bit programs too on a kernel that cannot execute
# 32-bit x86 programs.
WINE64 = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"
HERE = os.path.dirname(os.path.abspath(__file__))
NON_ASCII = "bl\u00e5b\u00e6r-\u753b\u50cf"


def write_bmp(path, width, height, seed, bits=24, top_down=False):
    """Random pixels, laid out as 24-bit rows whatever bits says."""
    rng = random.Random(seed)
    size = bmp.stride(width, 24) * height
    pixels = bytes(rng.getrandbits(8) for _ in range(size)) if size < 200000 else rng.randbytes(size)
    bmp.write(path, width, -height if top_down else height, bits, pixels)


def write_indexed(path, width, height, seed, rle=False):
    """An 8-bit palettized file; with rle, its rows as RLE8 runs and absolute runs."""
    rng = random.Random(seed)
    table = bytes(rng.getrandbits(8) if k % 4 != 3 else 0 for k in range(4 * 256))
    rows = [[rng.randrange(256) if rng.random() < 0.5 else 7 for _ in range(width)] for _ in range(height)]
    if rle:
        data = bytearray()
        for row in rows:
            data += bytes([0, 3]) + bytes(row[:3]) + b"\0"  # absolute run of 3, padded
            data += bytes([width - 3, row[3]])                 # a run for the rest
            data += b"\0\0"
        data += b"\0\1"
        pixels, compression = bytes(data), 1
    else:
        pad = bytes(bmp.stride(width, 8) - width)
        pixels = b"".join(bytes(r) + pad for r in rows)
        compression = 0
    bmp.write(path, width, height, 8, pixels, compression=compression, table=table)


def write_565(path, width, height, seed):
    rng = random.Random(seed)
    pixels = bytes(rng.getrandbits(8) for _ in range(bmp.stride(width, 16) * height))
    bmp.write(path, width, height, 16, pixels, compression=3, masks=bmp.masks(0xF800, 0x07E0, 0x001F))


def write_form(path, width, height, seed, bits, masks=None):
    """Random stored rows of bits bits: a random colour table for 1 to 8 bits, bit-field masks
    (red, green, blue) when given, else the form's default fields."""
    rng = random.Random(seed)
    table = bytes(rng.getrandbits(8) if k % 4 != 3 else 0 for k in range(4 << bits)) if bits <= 8 else b""
    pixels = rng.randbytes(bmp.stride(width, bits) * height)
    layout = {"table": table}
    if masks:
        layout.update(compression=3, masks=bmp.masks(*masks))
    bmp.write(path, width, height, bits, pixels, **layout)


class Target:
    """Runs one blend on one build target: (status, standard output, output bytes or None,
    standard error). A tool's standard error holds its messages; a library host's, its status."""

    tool = True

    def __init__(self, name, build):
        self.name, self.build = name, build

    def command(self, first, second, output, ratio):
        raise NotImplementedError

    def status_of(self, run):
        return 999 if run.returncode == 0 else run.returncode

    def blend(self, first, second, output, ratio, existing=None):
        if os.path.exists(output):
            os.remove(output)
        if existing is not None:
            with open(output, "wb") as f:
                f.write(existing)
        run = subprocess.run(self.command(first, second, output, ratio), capture_output=True,
                             env=self.env())
        lines = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        data = None
        if os.path.exists(output):
            with open(output, "rb") as f:
                data = f.read()
        return self.status_of(run), lines, data, self.messages(run.stderr.decode("utf-8", "replace"))

    def blend_streams(self, first, second, ratio):
        """The tool with "-" for the second input (redirected from a file) and for the output:
        (status, output bytes from standard output, messages)."""
        with open(second, "rb") as stdin:
            run = subprocess.run(self.command(first, "-", "-", ratio), stdin=stdin, capture_output=True,
                                 env=self.env())
        return self.status_of(run), run.stdout, self.messages(run.stderr.decode("utf-8", "replace"))

    def blend_piped(self, first, second, ratio):
        """The same with the second input fed through a pipe, which the tool copies into a
        temporary file first."""
        with open(second, "rb") as f:
            data = f.read()
        run = subprocess.run(self.command(first, "-", "-", ratio), input=data, capture_output=True, env=self.env())
        return self.status_of(run), run.stdout, self.messages(run.stderr.decode("utf-8", "replace"))

    def messages(self, text):
        return text

    def env(self):
        return dict(os.environ)


class NativeLibrary(Target):
    """BMPBlend in the native libvarnelith.so, called as a C host calls it."""

    tool = False
    HOST = ("import ctypes, sys\n"
            "lib = ctypes.CDLL(sys.argv[1])\n"
            "lib.BMPBlend.argtypes = [ctypes.c_wchar_p] * 4\n"
            "status = lib.BMPBlend(*sys.argv[2:6])\n"
            "sys.stderr.write(f'status {status}\\n')\n")

    def command(self, first, second, output, ratio):
        return ["/usr/bin/python3", "-c", self.HOST, os.path.join(self.build, "libvarnelith.so"),
                first, second, output, ratio]

    def status_of(self, run):
        return status_line(run)


def status_line(run):
    for line in run.stderr.decode("utf-8", "replace").splitlines():
        if line.startswith("status "):
            return int(line.split()[1])
    return -run.returncode - 1000


class Native(Target):
    def command(self, first, second, output, ratio):
        return [os.path.join(self.build, "quorvantile"), first, second, ratio, output]


class Qemu(Target):
    def __init__(self, name, build, emulator, sysroot):
        super().__init__(name, build)
        self.emulator, self.sysroot = emulator, sysroot

    def command(self, first, second, output, ratio):
        return [self.emulator, "-L", self.sysroot, os.path.join(self.build, "quorvantile"),
                first, second, ratio, output]


def windows(path):
    return path if path == "-" else "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine(Target):
    """VARNELITH.dll, loaded by dll_host.exe."""

    tool = False

    def __init__(self, name, build, prefix, loader):
        super().__init__(name, build)
        self.prefix, self.loader = prefix, loader

    def command(self, first, second, output, ratio):
        return [self.loader, os.path.join(self.build, "tests", "dll_host.exe"),
                windows(os.path.join(self.build, "VARNELITH.dll")),
                windows(first), windows(second), windows(output), ratio]

    def status_of(self, run):
        return status_line(run)

    def env(self):
        return wine_env(self.prefix, self.loader)


def wineserver(loader):
    """The server of a loader's Wine: Debian's wineserver script beside it (arm64 Wine's names
    its own server)."""
    return os.path.join(os.path.dirname(loader), "wineserver")


def wine_env(prefix, loader):
    return dict(os.environ, WINEPREFIX=prefix, WINELOADER=loader, WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=")


class WineTool(Wine):
    """quorvantile.exe, whose messages name the files as Windows paths."""

    tool = True

    def __init__(self, name, build, prefix, loader, folder):
        super().__init__(name, build, prefix, loader)
        self.folder = folder

    def command(self, first, second, output, ratio):
        return [self.loader, os.path.join(self.build, "quorvantile.exe"), windows(first), windows(second), ratio,
                windows(output)]

    def status_of(self, run):
        return Target.status_of(self, run)

    def messages(self, text):
        return text.replace("\r\n", "\n").replace(windows(self.folder) + "\\", self.folder + "/")


# Ratio texts that BMPBlend reads as atof does and the tool refuses: they are not wholly a
# decimal number.
NON_ASCII_RATIOS = ("full-width ratio", "U+2212 ratio")
STRICT_RATIOS = ("ratio text", "hexadecimal ratio text", "ratio text with a d exponent") + NON_ASCII_RATIOS


def arm64_cache():
    return os.environ.get("ARM64_WINE_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "varnelith", "arm64-wine")


def armnt_cache():
    return os.environ.get("ARMNT_WINE_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "varnelith", "armhf-wine")


ARM64_LOADER = None
ARMNT_LOADER = None


def wine_loader(bits):
    """The loader for "64", "32", "arm64" or "armnt": arm64 or armhf Wine's wrapper, set up on
    first use."""
    global ARM64_LOADER, ARMNT_LOADER
    if bits == "armnt":
        if ARMNT_LOADER is None:
            ARMNT_LOADER = subprocess.run([os.path.join(HERE, "arm64_wine.sh"), armnt_cache(), "armhf"], check=True,
                                          capture_output=True, text=True, timeout=1800).stdout.strip()
        return ARMNT_LOADER
    if bits == "arm64":
        if ARM64_LOADER is None:
            ARM64_LOADER = subprocess.run([os.path.join(HERE, "arm64_wine.sh"), arm64_cache()], check=True,
                                          capture_output=True, text=True, timeout=1800).stdout.strip()
        return ARM64_LOADER
    return WINE64 if bits == "64" else WINE32


def i686_runs(test):
    """The i686 programs run only where the kernel executes 32-bit x86 programs; elsewhere the
    test is skipped with the reason, which unittest's log prints beside its name."""
    def run(self):
        if ARGS.win32_not_run:
            self.skipTest("not run: " + ARGS.win32_not_run)
        test(self)
    run.__name__, run.__doc__ = test.__name__, test.__doc__
    return run


def armnt_runs(test):
    """The ARMNT tests run where --armnt names a build: each 32-bit ARM process takes about a
    minute under qemu-arm, so the test command runs them only when asked (--armnt)."""
    def run(self):
        if not ARGS.armnt:
            self.skipTest("no ARMNT build given (--armnt)")
        test(self)
    run.__name__, run.__doc__ = test.__name__, test.__doc__
    return run


def arm64_runs(test):
    """The Windows on ARM64 tests run where --arm64 names a build."""
    def run(self):
        if not ARGS.arm64:
            self.skipTest("no Windows on ARM64 build given (--arm64)")
        test(self)
    run.__name__, run.__doc__ = test.__name__, test.__doc__
    return run


class CrossPlatform(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="varnelith-platforms-")
        d = cls.dir
        write_bmp(f"{d}/a.bmp", 37, 23, 1)
        write_bmp(f"{d}/b.bmp", 37, 23, 2)
        write_bmp(f"{d}/narrow.bmp", 20, 41, 3)
        write_bmp(f"{d}/wide.bmp", 53, 17, 4)
        write_bmp(f"{d}/threes.bmp", 9, 9, 5)
        with open(f"{d}/threes.bmp", "r+b") as f:
            f.seek(54)
            f.write(bytes([3]) * (9 * 28))
        write_bmp(f"{d}/topdown.bmp", 30, 12, 6, top_down=True)
        write_bmp(f"{d}/big.bmp", 2999, 1999, 7)  # 17,991,000 pixel bytes
        write_bmp(f"{d}/mid.bmp", 1201, 2500, 8)
        write_bmp(f"{d}/deep.bmp", 8, 8, 9, bits=64)
        write_indexed(f"{d}/palette.bmp", 23, 19, 10)
        write_indexed(f"{d}/rle.bmp", 31, 12, 11, rle=True)
        write_565(f"{d}/565.bmp", 26, 21, 12)
        # Each table decode: bytes of 8, 2 and 1 pixels, 32-bit pixels copied, and 16-bit ones
        # many enough for the table of every pixel value.
        write_form(f"{d}/mono.bmp", 203, 37, 13, 1)
        write_form(f"{d}/nibbles.bmp", 151, 29, 14, 4)
        write_form(f"{d}/x32.bmp", 701, 400, 15, 32)
        write_form(f"{d}/x555.bmp", 701, 400, 16, 16)
        write_form(f"{d}/x101010.bmp", 97, 33, 17, 32, masks=(0x3FF00000, 0x000FFC00, 0x000003FF))
        shutil.copy(f"{d}/narrow.bmp", f"{d}/{NON_ASCII}.bmp")
        cls.cases = [
            ("same size", "a.bmp", "b.bmp", "0.5"),
            ("ratio 0.1 on 3s", "threes.bmp", "threes.bmp", "0.1"),
            ("first narrower", "narrow.bmp", "wide.bmp", "0.3"),
            ("second narrower", "wide.bmp", "narrow.bmp", "0.7"),
            ("taller second", "a.bmp", "narrow.bmp", "1"),
            ("top-down with bottom-up", "topdown.bmp", "wide.bmp", "0"),
            ("over 16 MiB, resampled", "mid.bmp", "big.bmp", "0.25"),
            ("non-ASCII names", f"{NON_ASCII}.bmp", "a.bmp", "0.6"),
            ("ratio text", "a.bmp", "b.bmp", " 0.5xyz"),
            # No character turns into a digit or a sign it is not (Windows' "best fit" would).
            ("full-width ratio", "a.bmp", "b.bmp", "\uff10.\uff15"),
            ("U+2212 ratio", "a.bmp", "b.bmp", "\u22120.5"),
            # Read where libc++ has no floating-point from_chars by strtod, on only the
            # decimal prefix: not as hexadecimal, and with no 'd' for an exponent.
            ("exponent ratio", "a.bmp", "b.bmp", "25e-2"),
            ("hexadecimal ratio text", "a.bmp", "b.bmp", "0x1p-1"),
            ("ratio text with a d exponent", "a.bmp", "b.bmp", "0.5d1"),
            ("bad ratio", "a.bmp", "b.bmp", "1.0001"),
            ("missing first", "none.bmp", "b.bmp", "0.5"),
            ("missing second", "a.bmp", "none.bmp", "0.5"),
            ("palette with 24-bit", "palette.bmp", "a.bmp", "0.5"),
            ("RLE8 with palette", "rle.bmp", "palette.bmp", "0.35"),
            ("bit fields with RLE8", "565.bmp", "rle.bmp", "0.8"),
            ("1-bit with 4-bit, resampled", "mono.bmp", "nibbles.bmp", "0.45"),
            ("32-bit with 16-bit 5-5-5", "x32.bmp", "x555.bmp", "0.6"),
            ("10-10-10 fields with 1-bit", "x101010.bmp", "mono.bmp", "0.2"),
            ("unsupported first", "deep.bmp", "b.bmp", "0.5"),
            ("unsupported second", "a.bmp", "deep.bmp", "0.5"),
        ]
        cls.native_tool = Native("x86-64 Linux", ARGS.native)
        cls.expected = {
            True: {c[0]: cls.run_case(cls.native_tool, c) for c in cls.cases},
            False: {c[0]: cls.run_case(NativeLibrary("x86-64 Linux library", ARGS.native), c) for c in cls.cases},
        }

    @classmethod
    def tearDownClass(cls):
        # Each prefix's server and programs ended first: one still writing into its prefix
        # would fail the removal of the folder.
        for bits in ("64", "32", "arm64", "armnt"):
            prefix = os.path.join(cls.dir, "wine-" + bits)
            if os.path.isdir(prefix):
                loader = wine_loader(bits)
                subprocess.run([wineserver(loader), "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=wine_env(prefix, loader), timeout=120)
        shutil.rmtree(cls.dir)

    @classmethod
    def run_case(cls, target, case):
        title, first, second, ratio = case
        output = os.path.join(cls.dir, f"out-{NON_ASCII}.bmp" if "non-ASCII" in title else "out.bmp")
        return target.blend(os.path.join(cls.dir, first), os.path.join(cls.dir, second), output, ratio)

    def check(self, target, only=None):
        """Every case, the replacing of an existing file and the help, on target; or, with only,
        the cases of those titles alone."""
        expected = self.expected[target.tool]
        # The reference itself: every case but the failures blends; the tool refuses ratio
        # text that is not wholly a number, which BMPBlend reads as atof does. The library
        # prints only on failure, the tool says why on standard error.
        for title, (status, lines, data, errors) in expected.items():
            failing = title.split()[0] in ("bad", "missing", "unsupported") or (target.tool and title in STRICT_RATIOS)
            self.assertEqual(status != 999, failing, title)
            self.assertEqual(data is None, failing, title)
            self.assertEqual(lines != "", failing and not target.tool, title)
            if target.tool:
                self.assertEqual(errors.startswith("quorvantile: "), failing, title)
        for case in self.cases:
            if only is not None and case[0] not in only:
                continue
            with self.subTest(target=target.name, case=case[0]):
                status, lines, data, errors = self.run_case(target, case)
                want = expected[case[0]]
                self.assertEqual(status, want[0], errors)
                self.assertEqual(lines, want[1])
                # A ratio the tool refuses is shown in its message as it was given, on Windows
                # too (UTF-8 into a pipe, whatever the ANSI code page spells).
                if target.tool:
                    self.assertEqual(errors, want[3])
                self.assertTrue(data == want[2], "output files differ" if data and want[2] else
                                f"output present: {data is not None}, expected: {want[2] is not None}")
        if only is not None:
            return

        # An existing output file is replaced whole.
        with self.subTest(target=target.name, case="replacing an existing file"):
            output = os.path.join(self.dir, "out.bmp")
            status, _, data, errors = target.blend(os.path.join(self.dir, "a.bmp"), os.path.join(self.dir, "b.bmp"),
                                                   output, "0.5", existing=b"old contents")
            self.assertEqual(status, 999, errors)
            self.assertTrue(data == expected["same size"][2])

        # Windows' own way to ask for help gives the help of --help. The Windows tool has no
        # PNG and JPEG: its help says so, and each of its options is one the Linux tool has too.
        if isinstance(target, WineTool):
            with self.subTest(target=target.name, case="/? and --help"):
                help_text = subprocess.run([target.loader, os.path.join(target.build, "quorvantile.exe"), "--help"],
                                           capture_output=True, env=target.env())
                asked = subprocess.run([target.loader, os.path.join(target.build, "quorvantile.exe"), "/?"],
                                       capture_output=True, env=target.env())
                native = subprocess.run([os.path.join(ARGS.native, "quorvantile"), "--help"], capture_output=True)
                self.assertEqual((asked.returncode, asked.stdout), (0, help_text.stdout))
                windows_help = help_text.stdout.decode().replace("\r\n", "\n")
                self.assertIn("This build reads and writes BMP only", windows_help.replace("\n", " "))
                for line in windows_help.splitlines():
                    if line.startswith("  -"):
                        self.assertIn(line.split()[0], native.stdout.decode())

        # Windows' spelling of -j gives the same bytes.
        if isinstance(target, WineTool):
            with self.subTest(target=target.name, case="/j 2"):
                first, second = os.path.join(self.dir, "wide.bmp"), os.path.join(self.dir, "narrow.bmp")
                output = os.path.join(self.dir, "out.bmp")
                run = subprocess.run([target.loader, os.path.join(target.build, "quorvantile.exe"), "/j", "2",
                                      windows(first), windows(second), "0.7", windows(output)],
                                     capture_output=True, env=target.env())
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(output, "rb") as f:
                    self.assertTrue(f.read() == expected["second narrower"][2])

        # The tool's "-": an input from standard input, the image on standard output, in binary.
        if target.tool:
            with self.subTest(target=target.name, case="standard input and output"):
                first, second = os.path.join(self.dir, "wide.bmp"), os.path.join(self.dir, "narrow.bmp")
                want = self.native_tool.blend_streams(first, second, "0.7")
                self.assertEqual(want[0], 999, want[2])
                self.assertEqual(want[1], expected["second narrower"][2])
                self.assertEqual(target.blend_streams(first, second, "0.7"), want)
                self.assertEqual(target.blend_piped(first, second, "0.7"), want)
                if isinstance(target, WineTool):
                    # The copy went into the user's temporary folder and went away with the tool.
                    left = glob.glob(os.path.join(target.prefix, "drive_c", "**", "qvt*.tmp"), recursive=True)
                    self.assertEqual(left, [])

    def check_long_bare_name(self, bits):
        """A bare name of 240 characters in the current folder, whose full path passes 260
        characters, used as imagefile1 and as outputfile, twice: the same bytes as on Linux."""
        target = self.wine(WineTool, bits)
        name = "n" * 236 + ".bmp"
        results = {}
        for who in ("native", "wine"):
            work = tempfile.mkdtemp(prefix=f"long-{who}-", dir=self.dir)
            shutil.copy(os.path.join(self.dir, "a.bmp"), os.path.join(work, name))
            shutil.copy(os.path.join(self.dir, "narrow.bmp"), os.path.join(work, "b.bmp"))
            if who == "wine":
                self.assertGreater(len(windows(os.path.join(work, name))), 260)
                tool = os.path.abspath(os.path.join(target.build, "quorvantile.exe"))
                command = [target.loader, tool, name, "b.bmp", "0.4", name]
                env = target.env()
            else:
                command = [os.path.abspath(os.path.join(ARGS.native, "quorvantile")), name, "b.bmp", "0.4", name]
                env = None
            outputs = []
            for _ in range(2):
                run = subprocess.run(command, cwd=work, capture_output=True, env=env, timeout=120)
                self.assertEqual((run.returncode, run.stderr), (0, b""), who)
                with open(os.path.join(work, name), "rb") as f:
                    outputs.append(f.read())
            self.assertEqual(sorted(os.listdir(work)), sorted([name, "b.bmp"]), who)
            results[who] = outputs
        self.assertNotEqual(results["native"][0], results["native"][1])
        self.assertTrue(results["wine"] == results["native"], "the two blends differ from Linux's")

    def test_windows_x86_64_long_bare_name_under_wine(self):
        self.check_long_bare_name("64")

    @i686_runs
    def test_windows_i686_long_bare_name_under_wine(self):
        self.check_long_bare_name("32")

    def check_frames(self, bits):
        """--frames 3 and --each in the Windows build, which has no PNG, JPEG and WebP: the
        bytes of the Linux tool's frames, and no temporary file left behind."""
        target = self.wine(WineTool, bits)
        tool = os.path.abspath(os.path.join(target.build, "quorvantile.exe"))
        native_tool = os.path.abspath(os.path.join(ARGS.native, "quorvantile"))
        with open(os.path.join(self.dir, "a.bmp"), "rb") as f:
            frame = f.read()
        results = {}
        for who in ("native", "wine"):
            work = tempfile.mkdtemp(prefix=f"frames-{who}-", dir=self.dir)
            shutil.copy(os.path.join(self.dir, "a.bmp"), os.path.join(work, "a.bmp"))
            shutil.copy(os.path.join(self.dir, "narrow.bmp"), os.path.join(work, "b.bmp"))
            start = [target.loader, tool] if who == "wine" else [native_tool]
            env = target.env() if who == "wine" else None
            run = subprocess.run(start + ["--frames", "3", "a.bmp", "b.bmp", "f-%d.bmp"], cwd=work,
                                 capture_output=True, env=env, timeout=120)
            self.assertEqual((run.returncode, run.stderr), (0, b""), who)
            run = subprocess.run(start + ["--each", "-", "b.bmp", "0.3", "e-%d.bmp"], cwd=work, input=frame + frame,
                                 capture_output=True, env=env, timeout=120)
            self.assertEqual((run.returncode, run.stderr), (0, b""), who)
            names = ["f-0.bmp", "f-1.bmp", "f-2.bmp", "e-0.bmp", "e-1.bmp"]
            self.assertEqual(sorted(os.listdir(work)), sorted(["a.bmp", "b.bmp"] + names), who)
            outputs = []
            for name in names:
                with open(os.path.join(work, name), "rb") as f:
                    outputs.append(f.read())
            results[who] = outputs
        self.assertTrue(results["wine"] == results["native"], "the frames differ from Linux's")
        left = glob.glob(os.path.join(target.prefix, "drive_c", "**", "qvt*.tmp"), recursive=True)
        self.assertEqual(left, [])

    def test_windows_x86_64_frames_under_wine(self):
        self.check_frames("64")

    @i686_runs
    def test_windows_i686_frames_under_wine(self):
        self.check_frames("32")

    def check_devices(self, bits):
        """Device names as inputs read as Linux says of /dev/zero; the console as outputfile
        (on a terminal) is refused as "-" is there."""
        target = self.wine(WineTool, bits)
        tool = os.path.join(target.build, "quorvantile.exe")
        image = windows(os.path.join(self.dir, "a.bmp"))
        out = os.path.join(self.dir, "device-out.bmp")
        native = subprocess.run([os.path.join(ARGS.native, "quorvantile"), "/dev/zero", os.path.join(self.dir, "a.bmp"),
                                 "0.5", out], capture_output=True, timeout=60)
        self.assertEqual(native.returncode, 2)
        for device in ("CON", "LPT1", "CONIN$", "nul"):
            for place, status in ((0, 2), (1, 21)):
                with self.subTest(device=device, place=place):
                    operands = [image, image]
                    operands[place] = device
                    run = subprocess.run([target.loader, tool, *operands, "0.5", windows(out)], capture_output=True,
                                         stdin=subprocess.DEVNULL, env=target.env(), timeout=60)
                    want = native.stderr.decode().replace("'/dev/zero'", f"'{device}'")
                    if place == 1:
                        want = want.replace("imagefile1", "imagefile2")
                    self.assertEqual((run.returncode, run.stderr.decode().replace("\r\n", "\n")), (status, want))
                    self.assertFalse(os.path.exists(out))
        # On a terminal Wine gives the program a console, which CON and CONOUT$ open. BMPBlend
        # refuses them as the tool does, with status 31 and its reason.
        dll = Wine(target.name, target.build, target.prefix, target.loader)
        dll_host = [target.loader, os.path.join(target.build, "tests", "dll_host.exe"),
                    windows(os.path.join(target.build, "VARNELITH.dll")), image, image]
        consoles = ("CON", "conout$", "\\\\?\\CON", "\\\\?\\CONOUT$")
        cases = [("tool", output, [target.loader, tool, image, image, "0.5", output]) for output in ("-",) + consoles]
        cases += [("BMPBlend", output, dll_host + [output, "0.5"]) for output in consoles]
        for face, output, command in cases:
            with self.subTest(face=face, output=output, on="a terminal"):
                leader, follower = os.openpty()
                try:
                    run = subprocess.run(command, stdin=follower,
                                         stdout=follower, stderr=subprocess.PIPE, env=target.env(), timeout=60)
                    os.set_blocking(leader, False)
                    shown = b""
                    try:
                        while chunk := os.read(leader, 65536):
                            shown += chunk
                    except (BlockingIOError, OSError):
                        pass
                finally:
                    os.close(leader)
                    os.close(follower)
                if face == "tool":
                    self.assertEqual(run.returncode, 31, run.stderr)
                    self.assertIn(": is a terminal; ", run.stderr.decode().replace("\r\n", "\n"))
                else:
                    self.assertEqual(dll.status_of(run), 31, run.stderr)
                    # Wine's console draws the lines a character at a time, with cursor moves
                    # between words: the reason is read with those and the spaces left out.
                    drawn = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).replace(b" ", b"")
                    self.assertIn(b"outputfilecouldnotbewritten:itisaconsole;nameafile", drawn)
                with open(os.path.join(self.dir, "a.bmp"), "rb") as f:
                    head = f.read(6)
                self.assertNotIn(head, shown)  # the image's first bytes never reach the terminal

    def test_windows_x86_64_devices_under_wine(self):
        self.check_devices("64")

    @i686_runs
    def test_windows_i686_devices_under_wine(self):
        self.check_devices("32")

    def wine_prefix(self, bits):
        """A Wine prefix, made before the first program runs in it: making it prints on standard
        error, where the tool's messages are compared."""
        prefix = os.path.join(self.dir, "wine-" + bits)
        if not os.path.isdir(prefix):
            os.makedirs(prefix)
            loader = wine_loader(bits)
            # The server first, kept while programs run (it stops after a minute without one):
            # a server that each program started and that stopped as the program ended could
            # refuse the next program as it went ("recvmsg: Connection reset by peer"), and
            # under qemu its start would cost every run.
            subprocess.run([wineserver(loader), "-p60"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=wine_env(prefix, loader), timeout=300)
            # Not captured: the Windows services it starts keep its output open after it ends.
            subprocess.run([loader, "wineboot", "--init"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=wine_env(prefix, loader), timeout=600)
        return prefix

    def wine(self, kind, bits):
        name = "Windows " + {"64": "x86-64", "32": "i686", "arm64": "ARM64", "armnt": "ARMNT"}[bits]
        build = {"64": ARGS.win64, "32": ARGS.win32, "arm64": ARGS.arm64, "armnt": ARGS.armnt}[bits]
        if kind is WineTool:
            return WineTool(name + " tool", build, self.wine_prefix(bits), wine_loader(bits), self.dir)
        return Wine(name, build, self.wine_prefix(bits), wine_loader(bits))

    def check_files(self, bits):
        """files_check.exe: the Windows file layer's own assertions, under Wine."""
        work = tempfile.mkdtemp(prefix="files-", dir=self.dir)
        small = work + "-small"
        os.makedirs(small)
        # A full disk: a file system with little room, where this user may mount one.
        mounted = os.geteuid() == 0 and subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", small], capture_output=True).returncode == 0
        try:
            target = self.wine(Wine, bits)
            program = os.path.join(target.build, "tests", "files_check.exe")
            # It starts itself again by its own name: under qemu, arm64 Wine names a program
            # started by its Unix path \\?\unix\..., which CreateProcessW cannot find.
            args = [target.loader, windows(program) if bits == "arm64" else program, windows(work)]
            if mounted:
                args.append(windows(small))
            run = subprocess.run(args, capture_output=True, env=target.env(), timeout=600)
        finally:
            if mounted:
                subprocess.run(["umount", small])
        report = run.stdout.decode("utf-8", "replace") + run.stderr.decode("utf-8", "replace")
        print(report.replace("\r\n", "\n"))
        self.assertEqual(run.returncode, 0, report)
        self.assertRegex(report, r"\d+ passed, 0 failed")

    def check_threads(self, bits, program="threads_check.exe"):
        """threads_check.exe: the band workers on Win32 threads, under Wine (or, as
        threads_check_windows_ce.exe, on the Windows CE thread layer)."""
        target = self.wine(Wine, bits)
        run = subprocess.run([target.loader, os.path.join(target.build, "tests", program)],
                             capture_output=True, env=target.env(), timeout=300)
        report = run.stdout.decode("utf-8", "replace") + run.stderr.decode("utf-8", "replace")
        self.assertEqual(run.returncode, 0, report)
        self.assertRegex(report, r"\d+ passed, 0 failed")

    def check_killed_replace(self, bits):
        """quorvantile.exe killed at random moments while it replaces an existing out.bmp with a
        large blend: out.bmp is always the whole old file or the whole new one, and nothing else
        is left in the folder but, after a kill in the instants no Windows call closes (between
        the temporary's creation and its delete mark where the system cannot create it marked,
        between the mark's removal and the rename), that temporary: empty, or the whole new
        image, as the Linux test allows after a kill between linkat and renameat."""
        target = self.wine(WineTool, bits)
        work = tempfile.mkdtemp(prefix="killed-", dir=self.dir)
        first, second, output = (os.path.join(work, n) for n in ("first.bmp", "second.bmp", "out.bmp"))
        write_bmp(first, 2000, 1500, 21)
        write_bmp(second, 1600, 1000, 22)
        old = b"BM old contents" * 1000
        new_path = os.path.join(self.dir, f"killed-new-{bits}.bmp")
        run = subprocess.run([os.path.join(ARGS.native, "quorvantile"), first, second, "0.5", new_path],
                             capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(new_path, "rb") as f:
            new = f.read()
        command = [target.loader, os.path.join(target.build, "quorvantile.exe"), windows(first), windows(second), "0.5",
                   windows(output)]
        # How long one blend takes here (the second of two), to spread the kills over it.
        for _ in range(2):
            start = time.monotonic()
            subprocess.run(command, capture_output=True, env=target.env(), timeout=120)
            span = time.monotonic() - start
        rng = random.Random(int(bits))
        seen = set()
        temporaries = 0
        for round in range(8):
            with open(output, "wb") as f:
                f.write(old)
            process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=target.env())
            time.sleep(rng.uniform(0.2, 1.0) * span)
            process.kill()
            process.wait(timeout=60)
            # wineserver closes what the process held, a moment later: the temporary goes with its
            # last handle.
            names = ["first.bmp", "out.bmp", "second.bmp"]
            for _ in range(100):
                if sorted(os.listdir(work)) == names:
                    break
                time.sleep(0.05)
            data = None
            if os.path.exists(output):
                with open(output, "rb") as f:
                    data = f.read()
            left = sorted(set(os.listdir(work)) - set(names))
            with self.subTest(round=round):
                self.assertIsNotNone(data, "out.bmp is missing")
                self.assertTrue(data in (old, new), f"out.bmp holds {len(data)} bytes, neither the old file nor the new")
                self.assertEqual(sorted(set(os.listdir(work)) & set(names)), names)
                for name in left:
                    self.assertRegex(name, r"^\.out\.bmp\.[^.]+\.tmp$")
                    with open(os.path.join(work, name), "rb") as f:
                        kept = f.read()
                    self.assertTrue(kept in (b"", new), f"{name} holds {len(kept)} bytes, neither nothing nor the new image")
            for name in left:
                os.remove(os.path.join(work, name))
            temporaries += len(left)
            seen.add(data == new)
        print(f"killed replace ({bits}-bit): {len(seen)} of the two outcomes seen in 8 kills over {span:.2f} s; "
              f"{temporaries} temporaries left in the instants no call closes")
        shutil.rmtree(work)

    def check_stdout_modes(self, bits):
        """A host that set its standard output to a wide mode of the C runtime (_O_U16TEXT,
        _O_WTEXT), as hosts that print Unicode do, gets BMPBlend's three lines in that mode,
        between its own text printed before and after the call, as a narrow host gets them."""
        target = self.wine(Wine, bits)
        d = self.dir
        shown = {}
        for mode, encoding in (("text", "latin-1"), ("u16", "utf-16-le"), ("wtext", "utf-16-le")):
            command = target.command(f"{d}/a.bmp", f"{d}/b.bmp", f"{d}/modes-out.bmp", "2")
            command[2:2] = ["--stdout", mode]
            with tempfile.TemporaryFile() as out:
                run = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, env=target.env(), timeout=120)
                out.seek(0)
                shown[mode] = out.read().decode(encoding).replace("\r\n", "\n")
            with self.subTest(mode=mode):
                self.assertEqual(status_line(run), 1, run.stderr)
                lines = shown[mode].splitlines()
                self.assertEqual(len(lines), 5, shown[mode])
                self.assertEqual((lines[0], lines[-1]), ("host before", "host after"))
                self.assertEqual(shown[mode], shown["text"])
        self.assertFalse(os.path.exists(f"{d}/modes-out.bmp"))
        # Calls failing on 8 threads at once: every call's lines arrive, and the host's mode
        # (its "host after" in UTF-16) is the one it set.
        for mode, encoding in (("u16", "utf-16-le"), ("text", "latin-1")):
            command = target.command(f"{d}/a.bmp", f"{d}/b.bmp", f"{d}/modes-out.bmp", "2")
            command[2:2] = ["--stdout", mode, "--threads", "8"]
            with tempfile.TemporaryFile() as out:
                run = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, env=target.env(), timeout=300)
                out.seek(0)
                raw = out.read()
            with self.subTest(mode=mode, threads=8):
                self.assertEqual(status_line(run), 1, run.stderr)
                self.assertNotIn(b"\n", raw.replace(b"\r\n", b"") if mode == "text" else b"")
                lines = raw.decode(encoding).replace("\r\n", "\n").splitlines()
                calls = shown["text"].splitlines()[1:4]
                self.assertEqual(lines, ["host before"] + calls * (8 * 100) + ["host after"])

    def test_windows_x86_64_stdout_modes_under_wine(self):
        self.check_stdout_modes("64")

    @i686_runs
    def test_windows_i686_stdout_modes_under_wine(self):
        self.check_stdout_modes("32")

    @arm64_runs
    def test_windows_arm64_stdout_modes_under_wine(self):
        self.check_stdout_modes("arm64")

    def test_windows_x86_64_killed_replace_under_wine(self):
        self.check_killed_replace("64")

    @i686_runs
    def test_windows_i686_killed_replace_under_wine(self):
        self.check_killed_replace("32")

    def test_windows_x86_64_threads_under_wine(self):
        self.check_threads("64")

    @i686_runs
    def test_windows_i686_threads_under_wine(self):
        self.check_threads("32")

    def test_windows_x86_64_windows_ce_threads_under_wine(self):
        self.check_threads("64", "threads_check_windows_ce.exe")

    def test_windows_x86_64_file_layer_under_wine(self):
        self.check_files("64")

    @i686_runs
    def test_windows_i686_file_layer_under_wine(self):
        self.check_files("32")

    def test_windows_x86_64_dll_under_wine(self):
        self.check(self.wine(Wine, "64"))

    @i686_runs
    def test_windows_i686_dll_under_wine(self):
        self.check(self.wine(Wine, "32"))

    def test_windows_x86_64_tool_under_wine(self):
        self.check(self.wine(WineTool, "64"))

    @i686_runs
    def test_windows_i686_tool_under_wine(self):
        self.check(self.wine(WineTool, "32"))

    @arm64_runs
    def test_windows_arm64_file_layer_under_wine(self):
        self.check_files("arm64")

    @arm64_runs
    def test_windows_arm64_dll_under_wine(self):
        self.check(self.wine(Wine, "arm64"))

    @arm64_runs
    def test_windows_arm64_tool_under_wine(self):
        self.check(self.wine(WineTool, "arm64"))

    @armnt_runs
    def test_windows_armnt_dll_under_wine(self):
        """A few cases, each a process of about a minute: a blend of equal sizes, a resampled
        one of two table decodes, and a missing input with its three lines."""
        self.check(self.wine(Wine, "armnt"), only=("same size", "1-bit with 4-bit, resampled", "missing first"))

    @armnt_runs
    def test_windows_armnt_tool_under_wine(self):
        self.check(self.wine(WineTool, "armnt"), only=("second narrower", "bad ratio"))

    @arm64_runs
    def test_windows_arm64_dll_running_out_of_memory(self):
        """Its runtime has no exceptions: every allocation that fails, wherever the blend is,
        ends the call with a status and its line, never the process."""
        self.check_allocation_failures(self.wine(Wine, "arm64"))

    def test_windows_x86_64_dll_running_out_of_memory(self):
        self.check_allocation_failures(self.wine(Wine, "64"))

    @i686_runs
    def test_windows_i686_dll_running_out_of_memory(self):
        self.check_allocation_failures(self.wine(Wine, "32"))

    def check_allocation_failures(self, target):
        # The reference's lines after a failure's own line: what every failure prints after it.
        _, bad_ratio_lines, _, _ = self.expected[False]["bad ratio"]
        after = bad_ratio_lines.split("\n", 1)[1]
        failures = {41: "not enough memory to blend these images\n",
                    31: "outputfile could not be written: Cannot allocate memory\n"}
        for case in ("same size", "first narrower"):
            with self.subTest(target=target.name, case=case):
                _, first, second, ratio = next(c for c in self.cases if c[0] == case)
                output = os.path.join(self.dir, "out.bmp")
                if os.path.exists(output):
                    os.remove(output)
                run = subprocess.run([target.loader, os.path.join(target.build, "tests", "allocation_fault_host.exe"),
                                      windows(os.path.join(target.build, "VARNELITH.dll")),
                                      windows(os.path.join(self.dir, first)), windows(os.path.join(self.dir, second)),
                                      windows(output), ratio], capture_output=True, env=target.env(), timeout=600)
                report = run.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
                self.assertEqual(run.returncode, 0, report)
                calls = [tuple(int(n) for n in m[:3]) + (m[3],) for m in re.findall(
                    r"allowed (\d+): status (\d+), (\d+) allocations asked for, output file (\w+)", report)]
                # The last call had all it asked for and blended; every one before it ran out.
                self.assertGreater(len(calls), 5, report)
                self.assertEqual([c[0] for c in calls], list(range(len(calls))), report)
                self.assertEqual(calls[-1][1:2] + calls[-1][3:], (999, "present"), report)
                self.assertTrue(all(asked > allowed for allowed, _, asked, _ in calls[:-1]), report)
                statuses = [c[1] for c in calls[:-1]]
                self.assertTrue(set(statuses) <= set(failures), report)
                self.assertEqual(statuses[0], 41, report)  # the pixel arrays come first
                self.assertEqual([c[3] for c in calls[:-1]], ["absent"] * len(statuses), report)
                lines = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
                self.assertEqual(lines, "".join(failures[status] + after for status in statuses))

    def test_aarch64_under_qemu(self):
        self.check(Qemu("aarch64 Linux", ARGS.aarch64, "qemu-aarch64", "/usr/aarch64-linux-gnu"))

    def test_armhf_under_qemu(self):
        self.check(Qemu("32-bit ARM Linux", ARGS.armhf, "qemu-arm", "/usr/arm-linux-gnueabihf"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("native")
    for target in ("win64", "aarch64", "armhf"):
        parser.add_argument("--" + target, required=True)
    parser.add_argument("--arm64", help="the Windows on ARM64 build, run under arm64 Wine on qemu-aarch64")
    parser.add_argument("--armnt", help="the ARMNT build, a few cases run under armhf Wine on qemu-arm")
    win32 = parser.add_mutually_exclusive_group(required=True)
    win32.add_argument("--win32", help="the i686 Windows build")
    win32.add_argument("--win32-not-run", metavar="REASON", help="why the i686 programs cannot run here")
    ARGS = parser.parse_args()
    # VARNELITH_CROSS_TESTS: unittest's -k patterns, to run some of the tests alone.
    patterns = [arg for p in os.environ.get("VARNELITH_CROSS_TESTS", "").split() for arg in ("-k", p)]
    unittest.main(argv=sys.argv[:1] + patterns, verbosity=2)
