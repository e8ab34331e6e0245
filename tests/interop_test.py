#!/usr/bin/python3
"""quorvantile on files that ImageMagick and Pillow wrote, its output read back by both.

The expected pixels come from a third, independent model of the arithmetic: each binary32
operation is done in double and rounded to binary32, which gives the same result.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import bmp  # noqa: E402  (the project's BMP writer)

QUORVANTILE = None
CONVERT = "/usr/bin/convert"  # ImageMagick's own, not a stand-in earlier on PATH


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def picture(width, height, seed):
    """An RGB picture with smooth ramps and some noise, as a Pillow image."""
    img = Image.new("RGB", (width, height))
    state = seed
    data = []
    for y in range(height):
        for x in range(width):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            data.append(((x * 255) // max(1, width - 1), (y * 255) // max(1, height - 1), state >> 23))
    img.putdata(data)
    return img


def sample(img, x, y, c):
    w, h = img.size
    px = img.load()
    x0, x1 = f32(math.floor(x)), f32(math.ceil(x))
    if x1 >= w:
        x1 = x0
    y0, y1 = f32(math.floor(y)), f32(math.ceil(y))
    if y1 >= h:
        y1 = y0
    fx, fy = f32(x - x0), f32(y - y0)
    gx, gy = f32(1.0 - fx), f32(1.0 - fy)
    # Rows are taken in stored (bottom-up) order, as the files hold them.
    def at(xx, yy):
        return px[int(xx), h - 1 - int(yy)][2 - c]
    m1 = int(f32(f32(at(x1, y0) * gy) + f32(at(x1, y1) * fy))) & 0xFF
    m0 = int(f32(f32(at(x0, y0) * gy) + f32(at(x0, y1) * fy))) & 0xFF
    return int(f32(f32(m1 * fx) + f32(m0 * gx)))


def model_blend(first, second, ratio):
    """The expected output picture of blending first and second (bottom-up files)."""
    ratio = f32(ratio)
    first_is_base = second.size[0] < first.size[0]
    base, other = (first, second) if first_is_base else (second, first)
    W, H = base.size
    w, h = other.size
    g = f32(1.0 - ratio)
    qx, qy = f32(w / W), f32(h / H)
    out = Image.new("RGB", (W, H))
    bpx, opx = base.load(), out.load()
    for i in range(H):
        ys = f32(qy * i)
        for j in range(W):
            xs = f32(qx * j)
            bgr = []
            for c in range(3):
                b = bpx[j, H - 1 - i][2 - c]
                r = sample(other, xs, ys, c) & 0xFF
                f, s = (b, r) if first_is_base else (r, b)
                bgr.append(int(f32(f32(f * ratio) + f32(s * g))) & 0xFF)
            opx[j, H - 1 - i] = (bgr[2], bgr[1], bgr[0])
    return out


def decode_bit_fields(path):
    """A 16 or 32-bit BI_BITFIELDS file with its masks in the info header, each field of n bits
    scaled as round(v * 255 / (2^n - 1)): the rule reference renderings use."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    assert compression == 3, compression
    masks = struct.unpack_from("<III", data, 54)  # red, green, blue
    stride = (width * bits // 8 + 3) // 4 * 4
    img = Image.new("RGB", (width, abs(height)))
    px = img.load()
    for row in range(abs(height)):
        y = abs(height) - 1 - row if height > 0 else row
        for x in range(width):
            at = offset + row * stride + x * bits // 8
            v = int.from_bytes(data[at:at + bits // 8], "little")
            rgb = []
            for mask in masks:
                shift = (mask & -mask).bit_length() - 1
                top = (mask >> shift)
                rgb.append(((v & mask) >> shift) * 255 * 2 // top + 1 >> 1 if top else 0)
            px[x, y] = tuple(rgb)
    return img


def file_form(path, with_masks=False):
    """What a file's headers say it is: info header size, bits per pixel and compression
    (None for the 12-byte OS/2 header, which has no such field), then the red, green and blue
    masks when asked (they follow the first 40 bytes of a longer header)."""
    with open(path, "rb") as f:
        data = f.read(14 + 124)
    size, = struct.unpack_from("<I", data, 14)
    if size == 12:
        bits, = struct.unpack_from("<H", data, 14 + 10)
        return size, bits, None
    bits, compression = struct.unpack_from("<HI", data, 14 + 14)
    if not with_masks:
        return size, bits, compression
    return size, bits, compression, struct.unpack_from("<III", data, 14 + 40)


def decode_with_pillow(path):
    with Image.open(path) as img:
        return img.convert("RGB")


class Interop(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="varnelith-interop-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def save_with_pillow(self, img, name):
        img.save(self.path(name), format="BMP")
        return self.path(name)

    def save_with_imagemagick(self, img, name, prefix=""):
        self.convert(img, self.path(name), prefix=prefix)
        return self.path(name)

    def blend(self, first, second, ratio, output="out.bmp"):
        run = subprocess.run([QUORVANTILE, first, second, ratio, self.path(output)],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertEqual(run.stdout, "")
        return self.path(output)

    def header_size(self, path):
        with open(path, "rb") as f:
            head = f.read(18)
        return struct.unpack("<I", head[10:14])[0], struct.unpack("<I", head[14:18])[0]

    def assertSamePixels(self, path, expected):
        with Image.open(path) as got:
            self.assertEqual(got.size, expected.size)
            self.assertEqual(list(got.convert("RGB").getdata()), list(expected.getdata()))

    def test_imagemagick_files_with_long_headers_blend_with_pillow_files(self):
        a = picture(37, 23, 1)
        im = self.save_with_imagemagick(a, "im.bmp")
        self.assertEqual(self.header_size(im), (138, 124))  # pixels after a 124-byte header
        pil = self.save_with_pillow(a, "pil.bmp")
        self.assertEqual(self.header_size(pil), (54, 40))
        self.assertSamePixels(self.blend(im, pil, "0.5"), a)

    def test_blends_of_different_pictures_match_the_model(self):
        a, b = picture(29, 17, 2), picture(41, 13, 3)
        im3 = self.save_with_imagemagick(a, "im3.bmp", "BMP3:")
        self.assertEqual(self.header_size(im3), (54, 40))
        pil = self.save_with_pillow(b, "pil.bmp")
        for ratio in ("0", "0.3", "1"):
            self.assertSamePixels(self.blend(im3, pil, ratio), model_blend(a, b, float(ratio)))
            self.assertSamePixels(self.blend(pil, im3, ratio), model_blend(b, a, float(ratio)))

    def test_every_form_real_tools_write_blends_back_into_its_own_picture(self):
        source = picture(37, 23, 6)
        # Each row: its name, how the tool writes it, an independent decoding, and the form the
        # name promises: info header size, bits per pixel, compression (none in a 12-byte
        # header; 0 none, 1 RLE8, 3 bit fields) and, for bit fields, the red, green, blue masks.
        forms = [
            ("Pillow 1-bit", lambda p: source.convert("1").save(p, format="BMP"), decode_with_pillow,
             (40, 1, 0)),
            ("Pillow 8-bit grey", lambda p: source.convert("L").save(p, format="BMP"), decode_with_pillow,
             (40, 8, 0)),
            ("Pillow 8-bit palette", lambda p: source.convert("P", palette=Image.ADAPTIVE, colors=200)
             .save(p, format="BMP"), decode_with_pillow, (40, 8, 0)),
            ("Pillow 32-bit", lambda p: source.convert("RGBA").save(p, format="BMP"), decode_with_pillow,
             (40, 32, 0)),
            ("ImageMagick BMP2 (OS/2 1.x header)", lambda p: self.convert(source, p, prefix="BMP2:"),
             decode_with_pillow, (12, 24, None)),
            ("ImageMagick 8-bit RLE", lambda p: self.convert(source, p, "-type", "Palette"), decode_with_pillow,
             (124, 8, 1)),
            ("ImageMagick 8-bit palette", lambda p: self.convert(source, p, "-type", "Palette", "-compress", "None"),
             decode_with_pillow, (124, 8, 0)),
            ("ImageMagick 4-bit palette", lambda p: self.convert(source, p, "-colors", "16", "-type", "Palette",
                                                                 "-compress", "None"), decode_with_pillow,
             (124, 4, 0)),
            ("ImageMagick 1-bit, 108-byte header", lambda p: self.convert(source, p, "-monochrome"),
             decode_with_pillow, (108, 1, 0)),
            ("ImageMagick 32-bit bit fields", lambda p: self.convert(source, p, "-alpha", "on", "-channel", "A",
                                                                     "-evaluate", "set", "60%"), decode_with_pillow,
             (124, 32, 3, (0xFF0000, 0xFF00, 0xFF))),
            ("ImageMagick 16-bit RGB565", lambda p: self.convert(source, p, "-define", "bmp:subtype=RGB565"),
             decode_bit_fields, (124, 16, 3, (0xF800, 0x07E0, 0x001F))),
            ("ImageMagick 16-bit RGB555", lambda p: self.convert(source, p, "-define", "bmp:subtype=RGB555"),
             decode_bit_fields, (124, 16, 3, (0x7C00, 0x03E0, 0x001F))),
        ]
        for name, write, decode, form in forms:
            with self.subTest(form=name):
                path = self.path("form.bmp")
                write(path)
                self.assertEqual(file_form(path, with_masks=len(form) == 4), form)
                expected = decode(path)
                out = self.blend(path, path, "0.5")
                with open(out, "rb") as f:
                    head = f.read(54)
                self.assertEqual(self.header_size(out), (54, 40))
                self.assertEqual(struct.unpack_from("<H", head, 28)[0], 24)
                self.assertSamePixels(out, expected)

    def test_colour_tables_the_pixel_offset_cuts_short_read_as_both_tools_read_them(self):
        # pal8os2sp.bmp's layout (an OS/2 1.x file storing 252 of its 256 entries) and a
        # 40-byte header storing 16 of 256, with indices past the stored entries too: both
        # tools take those from the first pixel bytes, and so must the blend.
        width, height = 40, 30  # pixels enough to hold the 240 entries past a stored 16
        for name, header, stored, entry in (("OS/2 1.x, 252 of 256", 12, 252, 3),
                                            ("40 bytes, 16 of 256", 40, 16, 4)):
            with self.subTest(form=name):
                table = b"".join(bytes([k, 255 - k, (7 * k) % 256] + [0] * (entry - 3)) for k in range(stored))
                rows = b"".join(bytes((11 * x + 29 * y) % 256 for x in range(width)) for y in range(height))
                path = self.path("short.bmp")
                bmp.write(path, width, height, 8, rows, header=header, table=table)
                self.assertEqual(self.header_size(path), (14 + header + stored * entry, header))
                expected = decode_with_pillow(path)
                subprocess.run([CONVERT, path, self.path("short.png")], check=True)
                self.assertEqual(list(decode_with_pillow(self.path("short.png")).getdata()),
                                 list(expected.getdata()))
                self.assertSamePixels(self.blend(path, path, "0.5"), expected)

    def convert(self, img, path, *options, prefix=""):
        """Writes img to path with ImageMagick, by way of a PNG, with its options."""
        png = path + ".png"
        img.save(png)
        subprocess.run([CONVERT, png, *options, prefix + path], check=True)

    def test_imagemagick_reads_the_output(self):
        a, b = picture(30, 20, 4), picture(20, 30, 5)
        out = self.blend(self.save_with_pillow(a, "a.bmp"), self.save_with_imagemagick(b, "b.bmp"), "0.7")
        subprocess.run([CONVERT, out, self.path("out.png")], check=True)
        self.assertSamePixels(self.path("out.png"), model_blend(a, b, 0.7))


if __name__ == "__main__":
    QUORVANTILE = sys.argv.pop(1)
    unittest.main(verbosity=2)
