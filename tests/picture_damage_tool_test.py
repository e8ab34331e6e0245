#!/usr/bin/python3
"""quorvantile's PNG and JPEG readers against damage and against pictures too large for the
memory limit: one byte changed anywhere in a JPEG fails the blend wherever djpeg warns of it,
damage after the pixels (junk before EOI, a bad CRC after IDAT, a bad zlib checksum) fails it
too and leaves the old output in place, valid files that are not supported say what to do,
and small files declaring huge pictures end in status 41 before the memory is taken.
"""
import os
import random
import resource
import struct
import subprocess
import sys
import unittest
import zlib

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from tool_folder import ToolFolderTest  # noqa: E402  (the folder each test works in)

QUORVANTILE = None
CJPEG = "/usr/bin/cjpeg"
DJPEG = "/usr/bin/djpeg"
CONVERT = "/usr/bin/convert"
TIMEOUT = 120
OLD_OUTPUT = b"the output of an earlier run"
# A sanitized tool reserves terabytes of shadow memory: it runs without the memory bounds.
SANITIZED = os.environ.get("VARNELITH_SANITIZED", "OFF").upper() in ("ON", "1", "TRUE")


def noise(width, height, seed):
    rng = random.Random(seed)
    img = Image.new("RGB", (width, height))
    img.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(width * height)])
    return img


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_file(width, height, depth, colour_type, idat, interlace=0, before=b"", after=b""):
    """A PNG file of the given header and IDAT data, with chunks before and after IDAT."""
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + before + chunk(b"IDAT", idat) + after +
            chunk(b"IEND", b""))


def under_address_space(megabytes):
    if SANITIZED:
        return None
    limit = megabytes << 20
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


class PictureDamage(ToolFolderTest):
    def setUp(self):
        super().setUp()
        # Wider than the pictures and 10 rows high: a picture as its second input is resampled
        # onto it, and most of the picture's rows are never needed.
        noise(300, 10, 1).save(self.path("wide.bmp"))

    def run_tool(self, *args, preexec_fn=None):
        return subprocess.run([QUORVANTILE, *args], capture_output=True, timeout=TIMEOUT, preexec_fn=preexec_fn)

    def blend_over_old_output(self, picture, as_base, output="out.png"):
        """Blends picture as the base (with the 1 x 1 image) or as the resampled input (with the
        wide one) into an output that already exists; the run and whether the output is unchanged."""
        out = self.path(output)
        with open(out, "wb") as f:
            f.write(OLD_OUTPUT)
        pair = (picture, self.path("dot.bmp")) if as_base else (self.path("wide.bmp"), picture)
        run = self.run_tool(*pair, "0.5", out)
        with open(out, "rb") as f:
            return run, f.read() == OLD_OUTPUT

    def jpeg_files(self):
        """Baseline, 4:4:4, arithmetic and progressive JPEG files from cjpeg, Pillow and ImageMagick."""
        img = noise(96, 80, 2)
        img.save(self.path("src.ppm"))
        made = {}
        for name, options in (("cjpeg.jpg", []), ("cjpeg-444.jpg", ["-sample", "1x1"]),
                              ("cjpeg-arithmetic.jpg", ["-arithmetic"]), ("cjpeg-progressive.jpg", ["-progressive"])):
            subprocess.run([CJPEG, *options, "-outfile", self.path(name), self.path("src.ppm")], check=True,
                           timeout=TIMEOUT)
            made[name] = self.path(name)
        img.save(self.path("pillow.jpg"), quality=90)
        img.save(self.path("pillow-progressive.jpg"), quality=90, progressive=True)
        subprocess.run([CONVERT, self.path("src.ppm"), "-interlace", "JPEG", self.path("magick-progressive.jpg")],
                       check=True, timeout=TIMEOUT)
        for name in ("pillow.jpg", "pillow-progressive.jpg", "magick-progressive.jpg"):
            made[name] = self.path(name)
        return made

    def test_a_jpeg_byte_changed_fails_the_blend_wherever_djpeg_warns(self):
        warned = 0
        for name, source in self.jpeg_files().items():
            data = open(source, "rb").read()
            sos = data.find(b"\xff\xda")
            start = sos + 2 + int.from_bytes(data[sos + 2:sos + 4], "big")
            for k in range(40):
                # 40 places spread over the entropy data, from the first scan to EOI.
                at = start + (len(data) - 2 - start) * k // 40
                damaged = bytearray(data)
                damaged[at] ^= 0x5A
                with open(self.path("damaged.jpg"), "wb") as f:
                    f.write(damaged)
                djpeg = subprocess.run([DJPEG, "-outfile", os.devnull, self.path("damaged.jpg")], capture_output=True,
                                       timeout=TIMEOUT)
                warns = djpeg.returncode != 0 or djpeg.stderr.strip() != b""
                warned += warns
                # The base is read row by row; of the resampled input, few rows are needed.
                for as_base in (True, False):
                    with self.subTest(file=name, at=at, as_base=as_base):
                        run, untouched = self.blend_over_old_output(self.path("damaged.jpg"), as_base)
                        if warns:
                            self.assertIn(run.returncode, (3, 22), (djpeg.stderr, run.stderr))
                            self.assertIn(b"not a supported JPEG file: damaged (", run.stderr)
                            self.assertTrue(untouched)
                        else:
                            self.assertEqual(run.returncode, 0, run.stderr)
        # Most changes are damage that djpeg sees: the sweep is no sweep of harmless bytes.
        self.assertGreater(warned, 150)

    def test_damage_after_the_pixels_fails_the_blend_and_keeps_the_old_output(self):
        noise(96, 80, 3).save(self.path("src.ppm"))
        subprocess.run([CJPEG, "-outfile", self.path("good.jpg"), self.path("src.ppm")], check=True, timeout=TIMEOUT)
        jpeg = open(self.path("good.jpg"), "rb").read()
        body = jpeg[:-2]
        img = noise(96, 80, 4)
        rows = b"".join(b"\0" + img.tobytes()[y * 288:(y + 1) * 288] for y in range(80))
        idat = zlib.compress(rows)
        text = chunk(b"tEXt", b"Comment\0made for the test")
        bad_text = text[:-1] + bytes([text[-1] ^ 1])
        cases = {  # name: (file bytes, what the reason holds after "damaged (")
            "junk before EOI.jpg": (body + b"junk" * 8 + b"\xff\xd9", b"extraneous bytes before marker 0xd9"),
            "unknown marker after the scan.jpg": (body + b"\xff\xc8\x00\x04ab\xff\xd9", b"SOF type 0xc8"),
            "second scan.jpg": (body + jpeg[jpeg.find(b"\xff\xda"):], b"more than one scan"),
            "ancillary crc before IDAT.png": (png_file(96, 80, 8, 2, idat, before=bad_text), b"checksum"),
            "ancillary crc after IDAT.png": (png_file(96, 80, 8, 2, idat, after=bad_text), b"checksum"),
            "zlib checksum.png": (png_file(96, 80, 8, 2, idat[:-4] + bytes(b ^ 0xFF for b in idat[-4:])), b""),
        }
        for name, (data, why) in cases.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
            for as_base in (True, False):
                for output in ("out.png", "out.bmp"):
                    with self.subTest(file=name, as_base=as_base, output=output):
                        run, untouched = self.blend_over_old_output(self.path(name), as_base, output)
                        self.assertEqual(run.returncode, 3 if as_base else 22, run.stderr)
                        self.assertIn(b"file: damaged (", run.stderr)
                        self.assertIn(why, run.stderr)
                        self.assertTrue(untouched)
        # The same pictures undamaged blend.
        with open(self.path("good.png"), "wb") as f:
            f.write(png_file(96, 80, 8, 2, idat, before=text, after=text))
        for name in ("good.jpg", "good.png"):
            self.assertEqual(self.run_tool(self.path(name), self.path("dot.bmp"), "0.5", self.path("o.png")).returncode,
                             0, name)

    def test_valid_jpeg_files_that_are_not_supported_say_what_to_do(self):
        noise(512, 512, 5).save(self.path("src.ppm"))

        def cjpeg(name, *options):
            subprocess.run([CJPEG, *options, "-outfile", self.path(name), self.path("src.ppm")], check=True,
                           timeout=TIMEOUT)
            return open(self.path(name), "rb").read()

        baseline = cjpeg("baseline.jpg")
        sof = baseline.find(b"\xff\xc0")
        with open(self.path("twelve.jpg"), "wb") as f:
            f.write(baseline[:sof + 4] + b"\x0c" + baseline[sof + 5:])
        progressive = cjpeg("progressive.jpg", "-progressive", "-sample", "1x1")
        sof = progressive.find(b"\xff\xc2")
        with open(self.path("huge-progressive.jpg"), "wb") as f:
            f.write(progressive[:sof + 5] + struct.pack(">HH", 16384, 16384) + progressive[sof + 9:])
        with open(self.path("scans.txt"), "w") as f:
            f.write("0;\n1;\n2;\n")
        cjpeg("three-scans.jpg", "-sample", "1x1", "-scans", self.path("scans.txt"))
        cases = [  # (file, options, status, message after "quorvantile: ")
            ("twelve.jpg", [], 3, "cannot read imagefile1 '{}': not a supported JPEG file: a 12-bit JPEG, which this "
                                  "tool does not decode: convert it to 8-bit first"),
            ("huge-progressive.jpg", [], 41, "not enough memory to read imagefile1 '{}': needs 1.5 GiB, more than the "
                                             "memory limit of 1 GiB: raise it with --memory-limit"),
            ("progressive.jpg", ["--memory-limit", "1M"], 41,
             "not enough memory to read imagefile1 '{}': needs 1.5 MiB, more than the memory limit of 1 MiB: raise it "
             "with --memory-limit"),
            # A sequential file of one scan per component is held whole too; libjpeg finds it out.
            ("three-scans.jpg", ["--memory-limit", "1M"], 41,
             "not enough memory to read imagefile1 '{}': needs more than the memory limit of 1 MiB: raise it with "
             "--memory-limit"),
            ("progressive.jpg", ["--memory-limit", "2M"], 0, ""),
            ("three-scans.jpg", ["--memory-limit", "2M"], 0, ""),
        ]
        for name, options, status, message in cases:
            with self.subTest(file=name, options=options):
                run = self.run_tool(*options, self.path(name), self.path("dot.bmp"), "0.5", self.path("out.png"),
                                    preexec_fn=under_address_space(256))
                self.assertEqual(run.returncode, status, run.stderr)
                expected = ("quorvantile: " + message.format(self.path(name)) + "\n").encode() if message else b""
                self.assertEqual(run.stderr, expected)

    def test_png_files_declaring_huge_pictures_are_refused_before_the_memory_is_taken(self):
        idat = zlib.compress(b"\0" * 4096)
        bombs = {
            "wide-rgb8.png": png_file(268435456, 1, 8, 2, idat),
            "wide-rgba16.png": png_file(268435456, 1, 16, 6, idat),
            "interlaced-rgba16.png": png_file(16384, 16384, 16, 6, idat, interlace=1),
        }
        for name, data in bombs.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        gib = "more than the memory limit of 1 GiB: raise it with --memory-limit"
        cases = [  # (file, options, message after "not enough memory to read imagefile1 '...': ")
            ("wide-rgb8.png", [], "needs 3 GiB, " + gib),
            ("wide-rgba16.png", [], "needs 8 GiB, " + gib),
            # Held whole at 3 bytes a pixel, not 8.
            ("interlaced-rgba16.png", ["--memory-limit", "700M"],
             "needs 768.5 MiB, more than the memory limit of 700 MiB: raise it with --memory-limit"),
        ]
        for name, options, message in cases:
            for output in ("out.png", "out.bmp"):
                with self.subTest(file=name, output=output):
                    run = self.run_tool(*options, self.path(name), self.path("dot.bmp"), "0.5", self.path(output),
                                        preexec_fn=under_address_space(64))
                    self.assertEqual(run.returncode, 41, run.stderr)
                    self.assertEqual(run.stderr.decode(), "quorvantile: not enough memory to read imagefile1 '%s': %s\n"
                                     % (self.path(name), message))
        # Within the limit, the interlaced picture's 768 MiB cannot be had under 64 MiB, or its
        # short data ends the read: either way promptly, with a status.
        if SANITIZED:
            return
        run = self.run_tool(self.path("interlaced-rgba16.png"), self.path("dot.bmp"), "0.5", self.path("out.bmp"),
                            preexec_fn=under_address_space(64))
        self.assertIn(run.returncode, (3, 41), run.stderr)

    @unittest.skipIf(SANITIZED, "the sanitizers' shadow memory spoils the measure")
    def test_an_interlaced_sixteen_bit_png_is_held_as_eight_bit_rows(self):
        # 4096 x 4096 of one RGBA16 colour, Adam7: 128 MiB at 8 bytes a pixel, 48 MiB at 3.
        size, pixel = 4096, struct.pack(">HHHH", 0x1234, 0x5678, 0x9ABC, 0xFFFF)
        starts, steps = ((0, 0), (4, 0), (0, 4), (2, 0), (0, 2), (1, 0), (0, 1)), ((8, 8), (8, 8), (4, 8), (4, 4),
                                                                                  (2, 4), (2, 2), (1, 2))
        packer = zlib.compressobj(9)
        idat = b""
        for (x0, y0), (dx, dy) in zip(starts, steps):
            row = b"\0" + pixel * ((size - x0 + dx - 1) // dx)
            for _ in range((size - y0 + dy - 1) // dy):
                idat += packer.compress(row)
        idat += packer.flush()
        with open(self.path("flat.png"), "wb") as f:
            f.write(png_file(size, size, 16, 6, idat, interlace=1))
        run = subprocess.run([sys.executable, "-c", "import resource, subprocess, sys\n"
                              "code = subprocess.run(sys.argv[1:]).returncode\n"
                              "print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)",
                              QUORVANTILE, self.path("flat.png"), self.path("dot.bmp"), "1", self.path("out.bmp")],
                             capture_output=True, timeout=TIMEOUT)
        code, peak_kib = map(int, run.stdout.split())
        self.assertEqual(code, 0, run.stderr)
        self.assertLess(peak_kib, 96 << 10)
        with Image.open(self.path("out.bmp")) as img:
            self.assertEqual(img.getpixel((4095, 4095)), (0x12, 0x56, 0x9A))


if __name__ == "__main__":
    QUORVANTILE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
