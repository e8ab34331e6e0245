#!/usr/bin/python3
"""quorvantile's alpha (--alpha, --no-alpha) and placed images (--at, --gravity): alpha blended
as Pillow's Image.blend blends RGBA images, into PNG, WebP, 32-bit BMP and JPEG; a placed
image's bytes against a model of the arithmetic written here in numpy's binary32; --each and
--frames with a placed image against separate runs.

    compose_tool_test.py QUORVANTILE
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

QUORVANTILE = None
TIMEOUT = 120
F = np.float32


def noise(width, height, seed, mode):
    rng = np.random.default_rng(seed)
    channels = len(mode)
    data = rng.integers(0, 256, size=(height, width, channels), dtype=np.uint8)
    if "A" in mode:
        # Fully transparent and fully opaque pixels beside the others.
        pick = rng.integers(0, 4, size=(height, width))
        data[..., -1] = np.where(pick == 0, 0, np.where(pick == 1, 255, data[..., -1]))
    return Image.fromarray(data if channels > 1 else data[..., 0], mode)


def blend_model(first, second, ratio):
    """trunc(ratio x first + (1 - ratio) x second) per byte, in binary32: the tool's rule."""
    r = F(ratio)
    return (first.astype(F) * r + second.astype(F) * (F(1) - r)).astype(np.uint8)


def pillow_model(first, second, ratio):
    """Pillow's Image.blend(second, first, ratio): second + ratio x (first - second) in binary32,
    truncated (Blend.c)."""
    s = second.astype(F)
    return (s + F(ratio) * (first.astype(F) - s)).astype(np.uint8)


def placed_model(base, logo, alpha, ratio, left, top):
    """The placed blend: inside the rectangle t = a / 255, ws = (1 - ratio) t, wf = ratio +
    (1 - ratio)(1 - t), out = trunc(f wf + s ws); outside, the base."""
    out = base.copy()
    H, W = base.shape[:2]
    h, w = logo.shape[:2]
    for y in range(max(top, 0), min(top + h, H)):
        for x in range(max(left, 0), min(left + w, W)):
            a = 255 if alpha is None else int(alpha[y - top, x - left])
            t = F(a) / F(255)
            g = F(1) - F(ratio)
            ws = g * t
            wf = F(ratio) + g * (F(1) - t)
            f = base[y, x].astype(F)
            s = logo[y - top, x - left].astype(F)
            out[y, x] = (f * wf + s * ws).astype(np.uint8)
    return out


def contents(path):
    with open(path, "rb") as f:
        return f.read()


def split_bmps(data):
    frames = []
    while data:
        size = struct.unpack_from("<I", data, 2)[0]
        frames.append(data[:size])
        data = data[size:]
    return frames


class ComposeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_tool(self, *args, expect=0, stdin=None):
        run = subprocess.run([QUORVANTILE, *args], capture_output=True, timeout=TIMEOUT, input=stdin)
        self.assertEqual(run.returncode, expect, run.stderr.decode())
        return run

    def pixels(self, name, mode):
        with Image.open(self.path(name)) as img:
            return np.asarray(img.convert(mode))

    def alpha_inputs(self):
        noise(40, 30, 1, "RGBA").save(self.path("a.png"))
        noise(40, 30, 2, "RGBA").save(self.path("b.png"))
        noise(40, 30, 3, "RGB").save(self.path("rgb.png"))
        noise(40, 30, 4, "LA").save(self.path("la.png"))
        palette = noise(40, 30, 5, "RGB").quantize(16)
        palette.save(self.path("trns-palette.png"), transparency=3)
        rgb = np.asarray(noise(40, 30, 6, "RGB")).copy()
        rgb[::3, ::2] = (10, 20, 30)
        Image.fromarray(rgb).save(self.path("trns-rgb.png"), transparency=(10, 20, 30))
        noise(23, 17, 7, "RGBA").save(self.path("small.png"))
        # A 32-bit BMP file whose bit fields name an alpha (ImageMagick's 124-byte header).
        subprocess.run(["/usr/bin/convert", self.path("a.png"), "BMP:" + self.path("a32.bmp")], check=True, timeout=TIMEOUT)

    def test_alpha_is_kept_and_blended_as_pillow_blends_rgba(self):
        """Same sizes: the output is the binary32 rule's bytes exactly; Pillow's Image.blend is
        its own lerp truncated, and the two differ by at most 1 where the formulas round apart."""
        self.alpha_inputs()
        pairs = [("a.png", "b.png"), ("a.png", "rgb.png"), ("la.png", "b.png"), ("trns-palette.png", "a.png"),
                 ("trns-rgb.png", "b.png"), ("rgb.png", "la.png"), ("a32.bmp", "b.png")]
        for first, second in pairs:
            for ratio in ("0", "1", "0.3", "0.8"):
                with self.subTest(pair=(first, second), ratio=ratio):
                    one, two = self.pixels(first, "RGBA"), self.pixels(second, "RGBA")
                    expected = blend_model(one, two, float(ratio))
                    pillow = np.asarray(Image.blend(Image.open(self.path(second)).convert("RGBA"),
                                                    Image.open(self.path(first)).convert("RGBA"), float(ratio)))
                    self.assertTrue((pillow == pillow_model(one, two, float(ratio))).all())
                    self.assertLessEqual(int(np.abs(pillow.astype(int) - expected.astype(int)).max()), 1)
                    for out in ("out.png", "out.bmp"):
                        self.run_tool("--alpha", self.path(first), self.path(second), ratio, self.path(out))
                        with Image.open(self.path(out)) as img:
                            self.assertEqual(img.mode, "RGBA", out)
                        self.assertTrue((self.pixels(out, "RGBA") == expected).all(), out)
                    # Lossless WebP keeps every visible pixel; libwebp may change the colours
                    # under alpha 0 (cwebp's default, without -exact).
                    self.run_tool("--alpha", "--lossless", self.path(first), self.path(second), ratio, self.path("out.webp"))
                    got = self.pixels("out.webp", "RGBA")
                    visible = expected[..., 3] > 0
                    self.assertTrue((got[..., 3] == expected[..., 3]).all())
                    self.assertTrue((got[visible] == expected[visible]).all())

    def test_the_bmp_output_with_alpha_has_a_108_byte_header_and_32_bit_pixels(self):
        self.alpha_inputs()
        self.run_tool("--alpha", self.path("a.png"), self.path("b.png"), "0.5", self.path("out.bmp"))
        data = contents(self.path("out.bmp"))
        size, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
        self.assertEqual((size, width, height, planes, bits, compression), (108, 40, -30, 1, 32, 3))
        self.assertEqual(struct.unpack_from("<4I", data, 54), (0xFF0000, 0xFF00, 0xFF, 0xFF000000))
        self.assertEqual(struct.unpack_from("<I", data, 10)[0], 122)
        self.assertEqual(len(data), 122 + 40 * 30 * 4)

    def test_a_bmp_file_with_alpha_reads_back_as_written(self):
        self.alpha_inputs()
        self.run_tool("--alpha", self.path("a.png"), self.path("b.png"), "0.5", self.path("out.bmp"))
        self.run_tool("--alpha", self.path("out.bmp"), self.path("a.png"), "1", self.path("again.png"))
        self.assertTrue((self.pixels("again.png", "RGBA") == self.pixels("out.bmp", "RGBA")).all())
        # Without --alpha the file's alpha is left out silently, as before.
        run = self.run_tool(self.path("a32.bmp"), self.path("a.png"), "1", self.path("colours.bmp"), expect=0)
        self.assertNotIn(b"a32.bmp", run.stderr)
        self.assertTrue((self.pixels("colours.bmp", "RGB") == self.pixels("a.png", "RGBA")[..., :3]).all())

    def test_alpha_of_different_sizes_is_resampled_as_the_colours_are(self):
        """The output's colours are the streaming blend's, and its alpha is the streaming blend of
        the two alpha planes saved as grey pictures: the same pass and sampler."""
        self.alpha_inputs()
        for first, second in (("a.png", "small.png"), ("small.png", "b.png"), ("rgb.png", "small.png")):
            for ratio in ("0.25", "0.7"):
                with self.subTest(pair=(first, second), ratio=ratio):
                    self.run_tool("--alpha", self.path(first), self.path(second), ratio, self.path("out.png"))
                    self.run_tool("--no-alpha", self.path(first), self.path(second), ratio, self.path("colours.png"))
                    for k, name in enumerate((first, second)):
                        Image.fromarray(self.pixels(name, "RGBA")[..., 3]).convert("RGB").save(self.path("alpha%d.png" % k))
                    self.run_tool(self.path("alpha0.png"), self.path("alpha1.png"), ratio, self.path("alpha.png"))
                    got = self.pixels("out.png", "RGBA")
                    self.assertTrue((got[..., :3] == self.pixels("colours.png", "RGB")).all())
                    self.assertTrue((got[..., 3] == self.pixels("alpha.png", "RGB")[..., 0]).all())

    def test_what_happens_to_alpha_by_option_and_form(self):
        self.alpha_inputs()
        a, b = self.path("a.png"), self.path("b.png")
        warnings = ("quorvantile: warning: imagefile1 '%s' has transparency, which is ignored: its colours are "
                    "blended as they are stored\nquorvantile: warning: imagefile2 '%s' has transparency, which is "
                    "ignored: its colours are blended as they are stored\n" % (a, b))
        # With --alpha the warning names the output's form, not the option, as the reason.
        kept_not = ("quorvantile: warning: imagefile1 '%s' has transparency, which --alpha cannot keep in this "
                    "output's form (JPEG has no alpha): its colours are blended as they are stored\n"
                    "quorvantile: warning: imagefile2 '%s' has transparency, which --alpha cannot keep in this "
                    "output's form (JPEG has no alpha): its colours are blended as they are stored\n" % (a, b))
        # options, output, its mode, the warnings expected
        table = [
            ((), "out.png", "RGB", warnings),                  # the default: colours as stored
            (("--alpha",), "out.png", "RGBA", ""),
            (("--alpha",), "out.jpg", "RGB", kept_not),          # JPEG holds no alpha
            (("--no-alpha",), "out.png", "RGB", ""),
            (("--no-alpha",), "out.bmp", "RGB", ""),
        ]
        for options, out, mode, expected in table:
            with self.subTest(options=options, out=out):
                run = self.run_tool(*options, a, b, "0.4", self.path(out))
                self.assertEqual(run.stderr.decode(), expected)
                with Image.open(self.path(out)) as img:
                    self.assertEqual(img.mode, mode)
        # The colours are the same bytes whatever becomes of the alpha.
        self.run_tool("--alpha", a, b, "0.4", self.path("kept.png"))
        self.assertTrue((self.pixels("kept.png", "RGBA")[..., :3] == self.pixels("out.png", "RGB")).all())
        self.run_tool("--alpha", "--alpha", "--no-alpha", a, b, "0.4", self.path("x.png"), expect=64)

    def placed_inputs(self):
        noise(64, 48, 11, "RGB").save(self.path("base.bmp"))
        noise(20, 12, 12, "RGBA").save(self.path("logo.png"))
        noise(20, 12, 13, "RGB").save(self.path("opaque.bmp"))

    def test_a_placed_image_lands_where_asked_weighted_by_its_alpha(self):
        self.placed_inputs()
        base = self.pixels("base.bmp", "RGB")
        logo = np.asarray(Image.open(self.path("logo.png")))
        opaque = self.pixels("opaque.bmp", "RGB")
        # options, the placed image's top-left corner (on 64 x 48, for 20 x 12)
        table = [
            (("--gravity", "southeast", "--at", "10,10"), 34, 26),
            (("--at", "-10,-10"), 34, 26),
            (("--at", "-0,-0"), 44, 36),                             # a minus sign counts from the edge, even on 0
            (("--at", "-0,+3"), 44, 3),
            (("--at", "5,7"), 5, 7),
            (("--at=0,0",), 0, 0),
            (("--gravity", "center"), 22, 18),
            (("--gravity", "North"), 22, 0),
            (("--gravity", "west", "--at", "3,-2"), 3, 16),
            (("--gravity", "northeast", "--at", "-8,-5"), 52, -5),   # clipped at the top and right
            (("--at", "-50,40"), -6, 40),                            # clipped at the left and bottom
        ]
        for options, left, top in table:
            for ratio in ("0.8", "0", "1", "0.35"):
                with self.subTest(options=options, ratio=ratio):
                    run = self.run_tool(*options, self.path("base.bmp"), self.path("logo.png"), ratio, self.path("out.bmp"))
                    self.assertEqual(run.stderr, b"")
                    expected = placed_model(base, logo[..., :3], logo[..., 3], float(ratio), left, top)
                    self.assertTrue((self.pixels("out.bmp", "RGB") == expected).all())
                    # Without alpha (an opaque image, or --no-alpha) every pixel weighs the same.
                    flat = placed_model(base, opaque, None, float(ratio), left, top)
                    self.run_tool(*options, self.path("base.bmp"), self.path("opaque.bmp"), ratio, self.path("out.bmp"))
                    self.assertTrue((self.pixels("out.bmp", "RGB") == flat).all())
                    self.run_tool("--no-alpha", *options, self.path("base.bmp"), self.path("logo.png"), ratio,
                                  self.path("out.bmp"))
                    self.assertTrue((self.pixels("out.bmp", "RGB") ==
                                     placed_model(base, logo[..., :3], None, float(ratio), left, top)).all())
        # The output takes the base's form and geometry: a PNG, a JPEG of the same size.
        for out in ("out.png", "out.jpg"):
            self.run_tool("--gravity", "southeast", self.path("base.bmp"), self.path("logo.png"), "0.8", self.path(out))
            with Image.open(self.path(out)) as img:
                self.assertEqual((img.size, img.mode), ((64, 48), "RGB"))

    def test_a_placed_image_wholly_outside_copies_the_base_with_a_warning(self):
        self.placed_inputs()
        for options in (("--at", "64,0"), ("--at", "0,-60"), ("--gravity", "east", "--at", "-20,0")):
            with self.subTest(options=options):
                run = self.run_tool(*options, self.path("base.bmp"), self.path("logo.png"), "0.5", self.path("out.bmp"))
                self.assertEqual(run.stderr.decode(), "quorvantile: warning: imagefile2 '%s' is placed wholly outside "
                                 "imagefile1 (--at, --gravity): the output is a copy of imagefile1\n" % self.path("logo.png"))
                self.assertTrue((self.pixels("out.bmp", "RGB") == self.pixels("base.bmp", "RGB")).all())

    def test_a_placed_base_with_alpha_keeps_it_with_alpha(self):
        noise(30, 20, 21, "RGBA").save(self.path("base.png"))
        noise(10, 8, 22, "RGBA").save(self.path("logo.png"))
        base = self.pixels("base.png", "RGBA")
        logo = self.pixels("logo.png", "RGBA")
        self.run_tool("--alpha", "--at", "25,15", self.path("base.png"), self.path("logo.png"), "0.6", self.path("out.png"))
        got = self.pixels("out.png", "RGBA")
        expected = placed_model(base[..., :3], logo[..., :3], logo[..., 3], 0.6, 25, 15)
        self.assertTrue((got[..., :3] == expected).all())
        # The alpha: af + trunc((255 - af) ws) under the placed image, af elsewhere.
        alpha = base[..., 3].copy()
        for y in range(15, 20):
            for x in range(25, 30):
                ws = (F(1) - F(0.6)) * (F(int(logo[y - 15, x - 25, 3])) / F(255))
                alpha[y, x] = int(alpha[y, x]) + int(F(255 - int(alpha[y, x])) * ws)
        self.assertTrue((got[..., 3] == alpha).all())

    def test_each_and_frames_place_the_image_on_every_frame(self):
        self.placed_inputs()
        frames = []
        for k in range(3):
            noise(64, 48, 30 + k, "RGB").save(self.path("frame%d.bmp" % k))
            frames.append(contents(self.path("frame%d.bmp" % k)))
        options = ("--gravity", "southeast", "--at", "10,10")
        run = self.run_tool("--each", *options, "-", self.path("logo.png"), "0.8", "-", stdin=b"".join(frames))
        self.assertEqual(run.stderr, b"")
        got = split_bmps(run.stdout)
        self.assertEqual(len(got), 3)
        for k in range(3):
            self.run_tool(*options, self.path("frame%d.bmp" % k), self.path("logo.png"), "0.8", self.path("single.bmp"))
            self.assertEqual(got[k], contents(self.path("single.bmp")), k)
        self.run_tool("--frames", "3", *options, self.path("base.bmp"), self.path("logo.png"), self.path("f-%d.png"))
        for k, ratio in enumerate(("1", "0.5", "0")):
            self.run_tool(*options, self.path("base.bmp"), self.path("logo.png"), ratio, self.path("single.png"))
            self.assertTrue((self.pixels("f-%d.png" % k, "RGB") == self.pixels("single.png", "RGB")).all(), k)

    def test_images_held_whole_are_bounded_by_the_memory_limit(self):
        self.placed_inputs()
        noise(1000, 400, 40, "RGB").save(self.path("big.bmp"))
        run = self.run_tool("--memory-limit", "1M", "--at", "0,0", self.path("big.bmp"), self.path("logo.png"), "0.5",
                            self.path("out.bmp"), expect=41)
        self.assertEqual(run.stderr.decode(), "quorvantile: not enough memory to read imagefile1 '%s': needs 1.1 MiB, "
                         "more than the memory limit of 1 MiB: raise it with --memory-limit\n" % self.path("big.bmp"))
        self.assertFalse(os.path.exists(self.path("out.bmp")))
        self.run_tool("--memory-limit", "2M", "--at", "0,0", self.path("big.bmp"), self.path("logo.png"), "0.5",
                      self.path("out.bmp"))

    def test_bad_places_are_usage_errors(self):
        self.placed_inputs()
        for options in (("--at", "10"), ("--at", "a,b"), ("--at", "1,2,3"), ("--at", ""), ("--gravity", "up"),
                        ("--gravity",)):
            with self.subTest(options=options):
                run = self.run_tool(*options, self.path("base.bmp"), self.path("logo.png"), "0.5", self.path("out.bmp"),
                                    expect=64)
                self.assertIn("Try 'quorvantile --help'", run.stderr.decode())
        self.assertFalse(os.path.exists(self.path("out.bmp")))


if __name__ == "__main__":
    QUORVANTILE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
