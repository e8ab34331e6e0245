#!/usr/bin/python3
"""The tool's PNG output read by every decoder at hand: Pillow and ImageMagick always, pngcheck,
ffmpeg and vips where they are installed. The pixel data is compressed in bands of its own
(256 KiB of rows each) that are joined into one zlib stream, so the pictures are sized to make
one band, two, many, and bands of a single row, with odd widths, at the levels 0, 1, 9 and the
default, on one thread and on several; each decode must give exactly the pixels of the BMP
output of the same blend.
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from PIL import Image

QUORVANTILE = None
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else None
TIMEOUT = 300

# (width, height): one band; two (1001 x 3 = 3003 bytes a row, 87 rows a band); many; rows of
# more than a band each, so that every band is one row; a single row.
SIZES = [(97, 41), (1001, 150), (1001, 1000), (90001, 3), (333, 1)]
LEVELS = [None, "0", "1", "9"]


def picture(width, height, seed):
    """Smooth gradients with noise on part of the picture: long runs and short ones both."""
    rng = random.Random(seed)
    data = bytearray(width * height * 3)
    for y in range(height):
        for x in range(width):
            at = 3 * (y * width + x)
            noisy = (x // 64 + y // 16) % 3 == 0
            data[at] = (x * 7 + y) & 255 if not noisy else rng.randrange(256)
            data[at + 1] = (y * 5) & 255
            data[at + 2] = (x + y * 3) & 255 if not noisy else rng.randrange(256)
    return Image.frombytes("RGB", (width, height), bytes(data))


def chunks(data):
    """The PNG file's chunks as (type, data), every CRC checked."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, found = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), kind
        found.append((kind, body))
        at += 12 + length
    return found


class PngOutput(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_tool(self, *args):
        return subprocess.run([QUORVANTILE] + list(args), capture_output=True, timeout=TIMEOUT)

    def decoders(self, png):
        """The RGB bytes of the file by each decoder at hand, by name."""
        found = {}
        with Image.open(png) as img:
            found["Pillow"] = img.convert("RGB").tobytes()
        # ImageMagick's policy refuses pictures wider than 16K pixels.
        with Image.open(png) as img:
            wide = img.size[0] > 16000
        if CONVERT and not wide:
            ppm = subprocess.run([CONVERT, png, "-depth", "8", "ppm:-"], capture_output=True, timeout=TIMEOUT, check=True)
            with Image.open(io.BytesIO(ppm.stdout)) as img:
                found["ImageMagick"] = img.convert("RGB").tobytes()
        if shutil.which("ffmpeg"):
            raw = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                 capture_output=True, timeout=TIMEOUT)
            if raw.returncode == 0:
                found["ffmpeg"] = raw.stdout
            else:
                found["ffmpeg"] = raw.stderr
        if shutil.which("vips"):
            out = self.path("vips.ppm")
            subprocess.run(["vips", "copy", png, out], capture_output=True, timeout=TIMEOUT, check=True)
            with Image.open(out) as img:
                found["vips"] = img.convert("RGB").tobytes()
        return found

    def test_every_decoder_reads_the_pixels_of_the_bmp_output(self):
        for width, height in SIZES:
            picture(width, height, width).save(self.path("a.png"))
            picture(max(1, width // 3), max(1, height // 2), height).save(self.path("b.png"))
            run = self.run_tool(self.path("a.png"), self.path("b.png"), "0.6", self.path("out.bmp"))
            self.assertEqual(run.returncode, 0, run.stderr)
            with Image.open(self.path("out.bmp")) as img:
                expected = img.convert("RGB").tobytes()
            for level in LEVELS:
                written = {}
                for threads in ("1", "3"):
                    with self.subTest(size=(width, height), level=level, threads=threads):
                        options = ["-j", threads] + (["--png-level", level] if level else [])
                        run = self.run_tool(*options, self.path("a.png"), self.path("b.png"), "0.6", self.path("out.png"))
                        self.assertEqual(run.returncode, 0, run.stderr)
                        self.assertEqual(run.stderr, b"")
                        data = open(self.path("out.png"), "rb").read()
                        written[threads] = data
                        kinds = [kind for kind, _ in chunks(data)]
                        self.assertEqual(kinds[0], b"IHDR")
                        self.assertEqual(kinds[-1], b"IEND")
                        self.assertEqual(set(kinds[1:-1]), {b"IDAT"})
                        # The bands joined are one zlib stream, its checksum over all of them.
                        stream = b"".join(body for kind, body in chunks(data) if kind == b"IDAT")
                        self.assertEqual(len(zlib.decompress(stream)), height * (1 + 3 * width))
                        if shutil.which("pngcheck"):
                            check = subprocess.run(["pngcheck", self.path("out.png")], capture_output=True,
                                                   timeout=TIMEOUT)
                            self.assertEqual(check.returncode, 0, check.stdout)
                        for decoder, pixels in self.decoders(self.path("out.png")).items():
                            self.assertTrue(pixels == expected, decoder)
                # The bands are cut by the picture alone: the same bytes on any number of threads.
                self.assertEqual(written["1"], written["3"])

    def test_rgba_output_in_many_bands_has_the_pixels_of_the_32_bit_bmp_output(self):
        # --alpha: RGBA rows, filtered 4 bytes a pixel, 87 rows a band at 1001 pixels wide.
        rng = random.Random(5)
        Image.frombytes("RGBA", (1001, 300), bytes(rng.randrange(256) for _ in range(1001 * 300 * 4))).save(
            self.path("a.png"))
        Image.frombytes("RGBA", (400, 200), bytes(rng.randrange(256) for _ in range(400 * 200 * 4))).save(
            self.path("b.png"))
        run = self.run_tool("--alpha", self.path("a.png"), self.path("b.png"), "0.4", self.path("out.bmp"))
        self.assertEqual(run.returncode, 0, run.stderr)
        with Image.open(self.path("out.bmp")) as img:
            expected = img.convert("RGBA").tobytes()
        written = []
        for level in (None, "0", "9"):
            for threads in ("1", "4"):
                with self.subTest(level=level, threads=threads):
                    options = ["-j", threads, "--alpha"] + (["--png-level", level] if level else [])
                    run = self.run_tool(*options, self.path("a.png"), self.path("b.png"), "0.4", self.path("out.png"))
                    self.assertEqual(run.returncode, 0, run.stderr)
                    data = open(self.path("out.png"), "rb").read()
                    self.assertEqual(chunks(data)[0][1][9], 6)  # colour type: RGBA
                    with Image.open(self.path("out.png")) as img:
                        self.assertEqual(img.mode, "RGBA")
                        self.assertTrue(img.tobytes() == expected)
                    if CONVERT:
                        rgba = subprocess.run([CONVERT, self.path("out.png"), "-depth", "8", "rgba:-"],
                                              capture_output=True, timeout=TIMEOUT, check=True).stdout
                        self.assertTrue(rgba == expected)
                    if level is None:
                        written.append(data)
        self.assertEqual(written[0], written[1])

    def test_png_level_takes_0_to_9_and_only_for_png_output(self):
        picture(40, 30, 1).save(self.path("a.png"))
        for value in ("10", "-1", "x", "", "1.5"):
            with self.subTest(value=value):
                run = self.run_tool("--png-level", value, self.path("a.png"), self.path("a.png"), "0.5", self.path("o.png"))
                self.assertEqual(run.returncode, 64)
                self.assertIn(b"--png-level takes a zlib level from 0 to 9", run.stderr)
        run = self.run_tool("--png-level=4", self.path("a.png"), self.path("a.png"), "0.5", self.path("o.bmp"))
        self.assertEqual(run.returncode, 64)
        self.assertIn(b"--png-level is for PNG output, and outputfile is written as BMP", run.stderr)
        self.assertFalse(os.path.exists(self.path("o.bmp")))
        # Higher levels are smaller on this picture, and every level decodes alike.
        sizes = {}
        for level in ("0", "5", "9"):
            self.assertEqual(self.run_tool("--png-level=" + level, self.path("a.png"), self.path("a.png"), "0.5",
                                           self.path("o.png")).returncode, 0)
            sizes[level] = os.path.getsize(self.path("o.png"))
            with Image.open(self.path("o.png")) as img, Image.open(self.path("a.png")) as source:
                self.assertEqual(img.convert("RGB").tobytes(), source.convert("RGB").tobytes())
        self.assertGreater(sizes["0"], 40 * 30 * 3)
        self.assertLess(sizes["9"], sizes["0"])

    def test_frames_in_png_are_the_bytes_of_separate_runs_and_the_first_failure_is_told(self):
        picture(1001, 200, 3).save(self.path("a.png"))
        picture(500, 90, 4).save(self.path("b.png"))
        run = self.run_tool("-j", "4", "--frames", "3", self.path("a.png"), self.path("b.png"), self.path("f-%d.png"))
        self.assertEqual(run.returncode, 0, run.stderr)
        for k, ratio in enumerate(("1", "0.5", "0")):
            self.assertEqual(self.run_tool(self.path("a.png"), self.path("b.png"), ratio, self.path("one.png")).returncode, 0)
            self.assertEqual(open(self.path("f-%d.png" % k), "rb").read(), open(self.path("one.png"), "rb").read(), k)
        # Frames side by side: the first frame that fails is the one reported, with its status,
        # and the frames before it are written.
        for name in ("g-5.png", "g-7.png"):
            os.mkdir(self.path(name))
        run = self.run_tool("-j", "4", "--frames", "10", self.path("a.png"), self.path("b.png"), self.path("g-%d.png"))
        self.assertEqual(run.returncode, 31, run.stderr)
        self.assertEqual(run.stderr.decode().count("quorvantile: "), 1, run.stderr)
        self.assertIn("cannot write outputfile '%s'" % self.path("g-5.png"), run.stderr.decode())
        for k in range(5):
            self.assertTrue(os.path.isfile(self.path("g-%d.png" % k)), k)


if __name__ == "__main__":
    QUORVANTILE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
