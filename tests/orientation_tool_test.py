#!/usr/bin/python3
"""quorvantile's EXIF orientation, --fit and --frames to standard output.

Orientation: the eight EXIF orientations of JPEG, PNG (eXIf) and WebP (EXIF) files read as
Pillow's ImageOps.exif_transpose shows them, both TIFF byte orders, --keep-orientation reading
the stored rows, damaged Exif blocks read as stored with a warning, and the memory limit on a
picture turned whole. --fit cover against a model of the cut made here, the note on a stretch
that changes the shape, and --frames N a b - against separate runs, through Pillow and ffmpeg.
--fit cover is checked against the cut made here with exact fractions and blended by the
independent model of interop_test.py.

A picture is read back through the tool by blending it at ratio 1 with a 1 x 1 image: the
picture is the wider one, the base, and 1 x base + 0 x other is the base's bytes exactly.
"""
import io
import os
import random
import shlex
import struct
import subprocess
import sys
import unittest
import zlib
from fractions import Fraction

import numpy
from PIL import Image, ImageOps

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from tool_folder import ToolFolderTest  # noqa: E402  (the folder each test works in)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from interop_test import model_blend  # noqa: E402  (the independent model of the blend's arithmetic)

QUORVANTILE = None
FFMPEG = "/usr/bin/ffmpeg"
TIMEOUT = 120
WARNING = b"so its EXIF orientation is not applied"


def noise(width, height, seed):
    rng = random.Random(seed)
    img = Image.new("RGB", (width, height))
    img.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(width * height)])
    return img


def tiff(orientation=None, big=False, entries=None, directory=8, count=None, length=None):
    """A TIFF structure with one directory: the orientation entry (SHORT, one value) and a
    Software entry before it, or the raw entries given; count and length overwrite the
    directory's entry count and cut the block."""
    e = ">" if big else "<"
    if entries is None:
        entries = [(0x0131, 2, 4, b"cam\0")]
        if orientation is not None:
            entries.append((0x0112, 3, 1, struct.pack(e + "H", orientation) + b"\0\0"))
    body = struct.pack(e + "H", len(entries) if count is None else count)
    for tag, kind, n, value in entries:
        body += struct.pack(e + "HHI", tag, kind, n) + value
    block = (b"MM" if big else b"II") + struct.pack(e + "HI", 42, directory) + b"\0" * (directory - 8) + body
    block += b"\0\0\0\0"  # no next directory
    return block if length is None else block[:length]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_with_exif(img, block):
    """An 8-bit RGB PNG of img with an eXIf chunk of block before its image data."""
    out = io.BytesIO()
    img.save(out, "PNG")
    data = out.getvalue()
    # The signature and IHDR (8 + 25 bytes), then eXIf.
    return data[:33] + png_chunk(b"eXIf", block) + data[33:]


class Orientation(ToolFolderTest):
    def run_tool(self, *args, data=None):
        return subprocess.run([QUORVANTILE, *args], input=data, capture_output=True, timeout=TIMEOUT)

    def read_through_tool(self, name, *options):
        """The picture as the tool reads it (a numpy array, rows top first), and stderr."""
        out = self.path("read.bmp")
        run = self.run_tool(*options, self.path(name), self.path("dot.bmp"), "1", out)
        self.assertEqual(run.returncode, 0, run.stderr)
        with Image.open(out) as img:
            return numpy.asarray(img.convert("RGB")), run.stderr

    def test_the_eight_orientations_show_as_pillow_transposes_them(self):
        stored = noise(13, 7, 1)
        for orientation in range(1, 9):
            exif = Image.Exif()
            exif[0x0112] = orientation
            stored.save(self.path("o%d.jpg" % orientation), quality=92, exif=exif)
            stored.save(self.path("o%d.png" % orientation), exif=exif)
            stored.save(self.path("o%d.webp" % orientation), lossless=True, exif=exif)
            for form in ("jpg", "png", "webp"):
                name = "o%d.%s" % (orientation, form)
                with self.subTest(name):
                    with Image.open(self.path(name)) as img:
                        self.assertEqual(img.getexif().get(0x0112), orientation)
                        shown = numpy.asarray(ImageOps.exif_transpose(img).convert("RGB"))
                        kept = numpy.asarray(img.convert("RGB"))
                    # Both decoders are libjpeg-turbo's (and libwebp's), so the pixels match
                    # exactly; the transposition is exact in any case.
                    pixels, errors = self.read_through_tool(name)
                    self.assertEqual(errors, b"")
                    self.assertTrue(numpy.array_equal(pixels, shown))
                    pixels, errors = self.read_through_tool(name, "--keep-orientation")
                    self.assertTrue(numpy.array_equal(pixels, kept))

    def test_alpha_kept_is_turned_with_the_colours(self):
        rng = random.Random(20)
        stored = Image.new("RGBA", (9, 5))
        stored.putdata([tuple(rng.randrange(256) for _ in range(4)) for _ in range(45)])
        Image.new("RGBA", (1, 1), (0, 0, 0, 0)).save(self.path("clear.png"))
        for orientation in (2, 3, 6, 7):
            with self.subTest(orientation=orientation):
                exif = Image.Exif()
                exif[0x0112] = orientation
                stored.save(self.path("alpha.png"), exif=exif)
                run = self.run_tool("--alpha", self.path("alpha.png"), self.path("clear.png"), "1", self.path("out.png"))
                self.assertEqual(run.returncode, 0, run.stderr)
                with Image.open(self.path("out.png")) as out, Image.open(self.path("alpha.png")) as img:
                    self.assertEqual(out.mode, "RGBA")
                    self.assertEqual(out.tobytes(), ImageOps.exif_transpose(img).tobytes())

    def test_both_byte_orders_and_the_exif_prefix(self):
        stored = noise(9, 5, 2)
        kept = numpy.asarray(stored)
        # (block, orientation it gives)
        cases = {
            "little": (tiff(6), 6), "big": (tiff(6, big=True), 6), "big-8": (tiff(8, big=True), 8),
            "directory-later": (tiff(3, directory=20), 3), "prefixed": (b"Exif\0\0" + tiff(5, big=True), 5),
            "no-orientation": (tiff(None), 1),
        }
        upright = {1: kept, 3: numpy.rot90(kept, 2), 5: kept.transpose(1, 0, 2),
                   6: numpy.rot90(kept, -1), 8: numpy.rot90(kept, 1)}
        for label, (block, orientation) in cases.items():
            with self.subTest(label):
                open(self.path("x.png"), "wb").write(png_with_exif(stored, block))
                pixels, errors = self.read_through_tool("x.png")
                self.assertEqual(errors, b"")
                self.assertTrue(numpy.array_equal(pixels, upright[orientation]))
        # A JPEG whose APP1 block is big-endian, spliced after SOI.
        out = io.BytesIO()
        stored.save(out, "JPEG", quality=95)
        plain = out.getvalue()
        block = b"Exif\0\0" + tiff(8, big=True)
        open(self.path("x.jpg"), "wb").write(plain[:2] + b"\xff\xe1" + struct.pack(">H", len(block) + 2) + block +
                                             plain[2:])
        open(self.path("plain.jpg"), "wb").write(plain)
        pixels, errors = self.read_through_tool("x.jpg")
        stored_rows, _ = self.read_through_tool("plain.jpg")
        self.assertEqual(errors, b"")
        self.assertTrue(numpy.array_equal(pixels, numpy.rot90(stored_rows, 1)))

    def test_a_damaged_exif_block_is_read_as_stored_with_a_warning(self):
        stored = noise(9, 5, 3)
        kept = numpy.asarray(stored)
        long_entry = [(0x0112, 4, 1, struct.pack("<I", 6))]
        cases = {
            "cut-in-header": tiff(6, length=6),
            "not-tiff": b"JUNKJUNK" + tiff(6)[8:],
            "wrong-magic": b"II\x2b\x00" + tiff(6)[4:],
            "directory-outside": tiff(6, directory=8)[:4] + struct.pack("<I", 4000) + tiff(6)[8:],
            "entries-run-past": tiff(6, count=900),
            "cut-in-entries": tiff(6, length=20),
            "orientation-long": tiff(entries=long_entry),
            "orientation-two-values": tiff(entries=[(0x0112, 3, 2, struct.pack("<HH", 6, 6))]),
            "orientation-0": tiff(0),
            "orientation-9": tiff(9),
        }
        for label, block in cases.items():
            with self.subTest(label):
                open(self.path("x.png"), "wb").write(png_with_exif(stored, block))
                pixels, errors = self.read_through_tool("x.png")
                self.assertTrue(numpy.array_equal(pixels, kept))
                self.assertIn(WARNING, errors)
                self.assertEqual(errors.count(b"\n"), 1, errors)
                # --keep-orientation does not read the block, so it says nothing about it.
                pixels, errors = self.read_through_tool("x.png", "--keep-orientation")
                self.assertEqual(errors, b"")
        # An APP1 segment that declares more bytes than the file holds: libjpeg refuses the file.
        out = io.BytesIO()
        stored.save(out, "JPEG", quality=95)
        plain = out.getvalue()
        open(self.path("cut.jpg"), "wb").write(plain[:2] + b"\xff\xe1\xff\xf0Exif\0\0II*\0")
        self.assertEqual(self.run_tool(self.path("cut.jpg"), self.path("dot.bmp"), "1",
                                       self.path("read.bmp")).returncode, 3)

    def test_a_turn_holds_the_picture_whole_within_the_memory_limit(self):
        # 700 x 600 pixels: 1.2 MiB whole, over a limit of 1 MiB; a mirror turns each row alone.
        stored = Image.new("RGB", (700, 600), (10, 200, 30))
        for orientation, status in ((1, 0), (2, 0), (3, 41), (6, 41), (8, 41)):
            exif = Image.Exif()
            exif[0x0112] = orientation
            stored.save(self.path("big.png"), exif=exif, compress_level=1)
            with self.subTest(orientation=orientation):
                if os.path.exists(self.path("read.bmp")):
                    os.remove(self.path("read.bmp"))
                run = self.run_tool("--memory-limit", "1M", self.path("big.png"), self.path("dot.bmp"), "1",
                                    self.path("read.bmp"))
                self.assertEqual(run.returncode, status, run.stderr)
                if status:
                    self.assertIn(b"needs 1.2 MiB, more than the memory limit of 1 MiB", run.stderr)
                    self.assertFalse(os.path.exists(self.path("read.bmp")))
                run = self.run_tool("--keep-orientation", "--memory-limit", "1M", self.path("big.png"),
                                    self.path("dot.bmp"), "1", self.path("read.bmp"))
                self.assertEqual(run.returncode, 0, run.stderr)
        # Just over the limit, where both sizes round to 1 MiB, the message gives them in bytes.
        exif = Image.Exif()
        exif[0x0112] = 6
        Image.new("RGB", (700, 500), (10, 200, 30)).save(self.path("near.png"), exif=exif, compress_level=1)
        run = self.run_tool("--memory-limit", "1M", self.path("near.png"), self.path("dot.bmp"), "1",
                            self.path("read.bmp"))
        self.assertEqual(run.returncode, 41, run.stderr)
        self.assertIn(b"needs 1050000 bytes, more than the memory limit of 1048576 bytes", run.stderr)

    def test_a_phone_photo_on_its_side_blends_upright_with_a_portrait(self):
        # A landscape-stored photo shown as a portrait (orientation 6) and a portrait photo: the
        # same shape once upright, so nothing is stretched.
        stored = noise(40, 30, 4)
        exif = Image.Exif()
        exif[0x0112] = 6
        stored.save(self.path("phone.jpg"), quality=90, exif=exif)
        noise(30, 40, 5).save(self.path("portrait.jpg"), quality=90)
        run = self.run_tool(self.path("phone.jpg"), self.path("portrait.jpg"), "0.5", self.path("out.png"))
        self.assertEqual(run.returncode, 0, run.stderr)
        with Image.open(self.path("out.png")) as img:
            self.assertEqual(img.size, (30, 40))
        # The blend of the upright photo saved without orientation, made by Pillow.
        with Image.open(self.path("phone.jpg")) as img:
            ImageOps.exif_transpose(img).save(self.path("upright.bmp"))
        run = self.run_tool(self.path("upright.bmp"), self.path("portrait.jpg"), "0.5", self.path("expected.png"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(open(self.path("out.png"), "rb").read(), open(self.path("expected.png"), "rb").read())


def cover_cut(base, size):
    """The centre of size in base's shape, computed with exact fractions: (left, top, w, h)."""
    (bw, bh), (w, h) = base, size
    cw, ch = w, h
    if w * bh > h * bw:
        cw = min(w, max(1, int(Fraction(h * bw, bh) + Fraction(1, 2))))
    elif w * bh < h * bw:
        ch = min(h, max(1, int(Fraction(w * bh, bw) + Fraction(1, 2))))
    return (w - cw) // 2, (h - ch) // 2, cw, ch


class Fit(unittest.TestCase):
    setUp, tearDown, path, run_tool = Orientation.setUp, Orientation.tearDown, Orientation.path, Orientation.run_tool

    def test_cover_is_the_stretch_of_the_centre_cut_to_the_base_shape(self):
        # (first's size, second's size): the wider is the base, the second on equal widths.
        cases = [((64, 48), (40, 50)), ((64, 48), (60, 20)), ((40, 50), (64, 48)), ((33, 17), (33, 40)),
                 ((50, 50), (49, 7)), ((64, 48), (32, 24)), ((7, 90), (5, 3)), ((30, 30), (29, 1))]
        for first, second in cases:
            with self.subTest(first=first, second=second):
                noise(*first, 6).save(self.path("a.png"))
                noise(*second, 7).save(self.path("b.bmp"))
                base, other, other_name = (first, second, "b.bmp") if second[0] < first[0] else (second, first, "a.png")
                left, top, w, h = cover_cut(base, other)
                with Image.open(self.path(other_name)) as img:
                    cut = numpy.asarray(img.convert("RGB"))[top:top + h, left:left + w]
                Image.fromarray(numpy.ascontiguousarray(cut)).save(self.path("cut.bmp"))
                pair = ("cut.bmp", "b.bmp") if other_name == "a.png" else ("a.png", "cut.bmp")
                run = self.run_tool("--fit", "cover", self.path("a.png"), self.path("b.bmp"), "0.3",
                                    self.path("cover.bmp"))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, b"")
                run = self.run_tool(self.path(pair[0]), self.path(pair[1]), "0.3", self.path("expected.bmp"))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(open(self.path("cover.bmp"), "rb").read(),
                                 open(self.path("expected.bmp"), "rb").read())
                # The picture itself, from the independent model on the cut.
                with Image.open(self.path(pair[0])) as f, Image.open(self.path(pair[1])) as s:
                    model = model_blend(f.convert("RGB"), s.convert("RGB"), 0.3)
                with Image.open(self.path("cover.bmp")) as img:
                    self.assertEqual(img.convert("RGB").tobytes(), model.tobytes())
                # --frames cuts the same way: its last frame (ratio 0) is the cut picture stretched.
                run = self.run_tool("--fit", "cover", "--frames", "2", self.path("a.png"), self.path("b.bmp"),
                                    self.path("f-%d.bmp"))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.run_tool(self.path(pair[0]), self.path(pair[1]), "0", self.path("expected.bmp"))
                self.assertEqual(open(self.path("f-1.bmp"), "rb").read(), open(self.path("expected.bmp"), "rb").read())

    def test_cover_keeps_a_bottom_up_bmp_upright_and_stretch_is_the_default(self):
        noise(64, 48, 8).save(self.path("a.bmp"))  # Pillow writes bottom-up rows
        noise(40, 50, 9).save(self.path("b.bmp"))
        left, top, w, h = cover_cut((64, 48), (40, 50))
        with Image.open(self.path("b.bmp")) as img:
            img.crop((left, top, left + w, top + h)).save(self.path("cut.bmp"))
        self.run_tool("--fit", "cover", self.path("a.bmp"), self.path("b.bmp"), "0.6", self.path("cover.bmp"))
        self.run_tool(self.path("a.bmp"), self.path("cut.bmp"), "0.6", self.path("expected.bmp"))
        self.assertEqual(open(self.path("cover.bmp"), "rb").read(), open(self.path("expected.bmp"), "rb").read())
        for options in ([], ["--fit", "stretch"], ["--fit=stretch"]):
            self.run_tool(*options, self.path("a.bmp"), self.path("b.bmp"), "0.6", self.path("stretch.bmp"))
            self.run_tool(self.path("a.bmp"), self.path("b.bmp"), "0.6", self.path("plain.bmp"))
            self.assertEqual(open(self.path("stretch.bmp"), "rb").read(), open(self.path("plain.bmp"), "rb").read())

    def test_refusals(self):
        noise(8, 6, 10).save(self.path("a.bmp"))
        for args in (["--fit", "fill"], ["--fit"], ["--fit=Cover"], ["--fit", "cover", "--each"]):
            with self.subTest(args):
                run = self.run_tool(*args, "-", self.path("a.bmp"), "0.5", "-", data=b"")
                self.assertEqual(run.returncode, 64, run.stderr)

    def shown_on_a_terminal(self, *args, stdin=None):
        """Standard error of the tool run on a pseudo-terminal (script(1)), standard input from
        the file stdin names."""
        command = shlex.join([QUORVANTILE, *args]) + ("" if stdin is None else " <" + shlex.quote(stdin))
        run = subprocess.run(["script", "-qec", command, "/dev/null"], capture_output=True, timeout=TIMEOUT)
        return run.stdout.replace(b"\r\n", b"\n")

    def test_the_note_on_a_changed_shape_comes_once_and_only_on_a_stretch_not_asked_for(self):
        noise(64, 48, 11).save(self.path("a.png"))   # 4:3
        noise(40, 50, 12).save(self.path("b.png"))   # 4:5
        noise(63, 48, 13).save(self.path("c.png"))   # within 3 % of 4:3
        note = b"quorvantile: note: the 40 x 50 image is stretched onto the 64 x 48 grid"
        out = self.path("out.png")
        # (arguments, whether the note shows)
        cases = [
            (["a.png", "b.png", "0.5", out], True),
            (["b.png", "a.png", "0.5", out], True),
            (["--frames", "4", "a.png", "b.png", self.path("f-%d.png")], True),
            (["--fit", "stretch", "a.png", "b.png", "0.5", out], False),
            (["--fit", "cover", "a.png", "b.png", "0.5", out], False),
            (["a.png", "c.png", "0.5", out], False),
            (["a.png", "dot.bmp", "1", out], False),
        ]
        Image.new("RGB", (1, 1)).save(self.path("dot.bmp"))
        for args, shown in cases:
            with self.subTest(args):
                paths = [self.path(a) if a.endswith((".png", ".bmp")) and "/" not in a else a for a in args]
                errors = self.shown_on_a_terminal(*paths)
                self.assertEqual(errors.count(note), 1 if shown else 0, errors)
        # --each: once for a stream of three 40 x 50 frames.
        Image.open(self.path("b.png")).save(self.path("frame.bmp"))
        open(self.path("frames.bmp"), "wb").write(open(self.path("frame.bmp"), "rb").read() * 3)
        for options, shown in (([], True), (["--fit", "stretch"], False)):
            with self.subTest(each=options):
                errors = self.shown_on_a_terminal(*options, "--each", self.path("a.png"), "-", "0.5",
                                                  self.path("e-%d.png"), stdin=self.path("frames.bmp"))
                self.assertEqual(errors.count(note), 1 if shown else 0, errors)
                self.assertTrue(os.path.exists(self.path("e-2.png")))
        # Not on a pipe: a script's standard error stays quiet.
        run = self.run_tool(self.path("a.png"), self.path("b.png"), "0.5", out)
        self.assertEqual((run.returncode, run.stderr), (0, b""))


def split_bmp_stream(data):
    """The BMP files of a stream one after another, by their bfSize."""
    files = []
    while data:
        size = struct.unpack("<I", data[2:6])[0]
        files.append(data[:size])
        data = data[size:]
    return files


class FramesToStandardOutput(unittest.TestCase):
    setUp, tearDown, path, run_tool = Orientation.setUp, Orientation.tearDown, Orientation.path, Orientation.run_tool

    def singles(self, n, extension):
        ratios = ["1", "0.5", "0"] if n == 3 else None
        out = []
        for k in range(n):
            run = self.run_tool(self.path("a.png"), self.path("b.jpg"), ratios[k], self.path("single." + extension))
            self.assertEqual(run.returncode, 0, run.stderr)
            out.append(open(self.path("single." + extension), "rb").read())
        return out

    def test_the_frames_follow_one_another_on_standard_output(self):
        noise(30, 20, 14).save(self.path("a.png"))
        noise(24, 26, 15).save(self.path("b.jpg"), quality=90)
        for options, extension in (([], "bmp"), (["--format", "bmp"], "bmp"), (["--format", "png"], "png"),
                                   (["--format", "jpeg"], "jpg")):
            with self.subTest(options):
                run = self.run_tool(*options, "--frames", "3", self.path("a.png"), self.path("b.jpg"), "-")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, b"")
                expected = self.singles(3, extension)
                self.assertEqual(run.stdout, b"".join(expected))
                # Pillow reads the stream as the three images.
                stream = io.BytesIO(run.stdout)
                for k in range(3):
                    with Image.open(stream) as img:
                        img.load()
                        self.assertEqual(img.size, (30, 20))
                    if extension == "bmp":
                        stream.seek(sum(len(e) for e in expected[:k + 1]))
                    else:
                        stream = io.BytesIO(run.stdout[sum(len(e) for e in expected[:k + 1]):])
        self.assertEqual([len(f) for f in split_bmp_stream(self.run_tool(
            "--frames", "5", self.path("a.png"), self.path("b.jpg"), "-").stdout)], [54 + 92 * 20] * 5)
        # Frames composed from whole images (a placed image) go the same way.
        run = self.run_tool("--frames", "3", "--gravity", "center", self.path("a.png"), self.path("b.jpg"), "-")
        self.assertEqual(run.returncode, 0, run.stderr)
        for k, ratio in enumerate(("1", "0.5", "0")):
            self.run_tool("--gravity", "center", self.path("a.png"), self.path("b.jpg"), ratio, self.path("one.bmp"))
            self.assertEqual(split_bmp_stream(run.stdout)[k], open(self.path("one.bmp"), "rb").read(), k)  # rows of 90 bytes padded to 92

    @unittest.skipUnless(os.path.exists(FFMPEG), "ffmpeg is not installed")
    def test_a_crossfade_through_a_pipe_into_ffmpeg(self):
        noise(32, 24, 16).save(self.path("a.png"))
        noise(32, 24, 17).save(self.path("b.jpg"), quality=90)
        quorvantile = subprocess.Popen([QUORVANTILE, "--frames", "6", self.path("a.png"), self.path("b.jpg"), "-"],
                                       stdout=subprocess.PIPE)
        ffmpeg = subprocess.run([FFMPEG, "-v", "error", "-y", "-f", "image2pipe", "-i", "-", "-c:v", "ffv1",
                                 self.path("out.mkv")], stdin=quorvantile.stdout, capture_output=True, timeout=TIMEOUT)
        quorvantile.stdout.close()
        self.assertEqual(quorvantile.wait(timeout=TIMEOUT), 0)
        self.assertEqual(ffmpeg.returncode, 0, ffmpeg.stderr)
        subprocess.run([FFMPEG, "-v", "error", "-y", "-i", self.path("out.mkv"), "-c:v", "bmp", "-pix_fmt", "bgr24",
                        self.path("back-%d.bmp")], check=True, timeout=TIMEOUT)
        for k in range(6):
            ratio = ["1", "0.8", "0.6", "0.4", "0.2", "0"][k]
            self.run_tool(self.path("a.png"), self.path("b.jpg"), ratio, self.path("single.bmp"))
            with Image.open(self.path("back-%d.bmp" % (k + 1))) as back, Image.open(self.path("single.bmp")) as one:
                self.assertEqual(back.convert("RGB").tobytes(), one.convert("RGB").tobytes(), k)

    def test_a_closed_pipe_ends_the_frames_and_a_terminal_is_refused(self):
        noise(64, 48, 18).save(self.path("a.png"))
        noise(40, 50, 19).save(self.path("b.png"))
        # head takes the first bytes and goes: the next write fails, and the tool ends with 31
        # (not killed by SIGPIPE), saying so.
        run = subprocess.run(["bash", "-c", '"$0" --frames 500 "$1" "$2" - | head -c 100 >/dev/null; '
                              'echo "${PIPESTATUS[0]}"', QUORVANTILE, self.path("a.png"), self.path("b.png")],
                             capture_output=True, timeout=TIMEOUT)
        self.assertEqual(run.stdout, b"31\n")
        self.assertIn(b"cannot write outputfile (standard output): Broken pipe", run.stderr)
        # Standard output on a terminal: refused before anything is read.
        errors = Fit.shown_on_a_terminal(self, "--frames", "3", self.path("a.png"), self.path("b.png"), "-")
        self.assertIn(b"standard output", errors)


if __name__ == "__main__":
    QUORVANTILE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
