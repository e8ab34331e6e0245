#!/usr/bin/python3
"""quorvantile's JPEG output and its WebP input and output, against independent encoders and
decoders: a JPEG output is byte for byte what cjpeg writes for the same pixels at the same
quality and subsampling, and djpeg and Pillow read it; WebP files of Pillow and cwebp, lossy
and lossless, with and without alpha, read as dwebp decodes them; a WebP output is what cwebp
writes for the same pixels, and a lossless one holds the BMP output's pixels; damaged WebP
files fail wherever dwebp fails, an animation is refused, a WebP bomb ends in 41 at once, and
the encoder's memory is bounded by --memory-limit before it is taken.

A picture is read back through the tool by blending it at ratio 1 with a 1 x 1 image: the
picture is the wider one, the base, and 1 x base + 0 x other is the base's bytes exactly.
"""
import os
import random
import resource
import struct
import subprocess
import sys
import unittest

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from tool_folder import ToolFolderTest  # noqa: E402  (the folder each test works in)

QUORVANTILE = None
CJPEG = "/usr/bin/cjpeg"
DJPEG = "/usr/bin/djpeg"
CWEBP = "/usr/bin/cwebp"
DWEBP = "/usr/bin/dwebp"
TIMEOUT = 120
# A sanitized tool reserves terabytes of shadow memory: it runs without the address-space bound.
SANITIZED = os.environ.get("VARNELITH_SANITIZED", "OFF").upper() in ("ON", "1", "TRUE")


def noise(width, height, seed, mode="RGB"):
    rng = random.Random(seed)
    img = Image.new("RGB", (width, height))
    img.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(width * height)])
    return img if mode == "RGB" else img.convert(mode)


def smooth(width, height, seed):
    """A picture that lossy encoders keep close: noise blown up from a small one."""
    return noise(max(width // 8, 2), max(height // 8, 2), seed).resize((width, height), Image.BILINEAR)


def riff(chunks):
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WEBP" + chunks


def chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def lossless_header(width, height):
    """A VP8L chunk's first bytes: the signature and 14-bit sides, no alpha, version 0."""
    bits = (width - 1) | (height - 1) << 14
    return b"\x2f" + struct.pack("<I", bits)


def lossy_header(width, height):
    """A VP8 key frame's first bytes: its tag (shown, a first partition of 10 bytes), the start
    code and the 14-bit sides."""
    tag = 0 | 0 << 1 | 1 << 4 | 10 << 5
    return struct.pack("<I", tag)[:3] + b"\x9d\x01\x2a" + struct.pack("<HH", width, height)


class JpegWebp(ToolFolderTest):
    def run_tool(self, *args, preexec_fn=None):
        return subprocess.run([QUORVANTILE, *args], capture_output=True, timeout=TIMEOUT, preexec_fn=preexec_fn)

    def blend(self, *args):
        run = self.run_tool(*args)
        self.assertEqual(run.returncode, 0, (args, run.stderr))
        return run

    def contents(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def size(self, name):
        with Image.open(self.path(name)) as img:
            return img.size

    def rgb(self, name):
        with Image.open(self.path(name)) as img:
            return img.convert("RGB").tobytes()

    def decoded(self, decoder, name):
        """name's pixels as djpeg or dwebp decodes it (to PPM), which must not warn."""
        ppm = self.path(name + ".ppm")
        command = [decoder, "-outfile", ppm, self.path(name)] if decoder == DJPEG else \
            [decoder, "-quiet", "-ppm", self.path(name), "-o", ppm]
        run = subprocess.run(command, capture_output=True, timeout=TIMEOUT)
        self.assertEqual((run.returncode, run.stderr), (0, b""), name)
        return self.rgb(name + ".ppm")

    def test_jpeg_output_is_what_cjpeg_writes_for_the_same_pixels(self):
        # Odd sides leave partial MCUs; a bottom-up BMP base sends the rows bottom band first
        # through the blend (the writer still takes them top first); 700 x 500 takes many bands.
        noise(37, 23, 1).save(self.path("odd.png"))
        noise(30, 30, 2).save(self.path("small.bmp"))
        smooth(700, 500, 3).save(self.path("tall.bmp"))
        smooth(500, 700, 4).save(self.path("other.jpg"), quality=85)
        smooth(640, 480, 5).save(self.path("photo.webp"), quality=80)
        cases = [  # (imagefile1, imagefile2, ratio, quality option or None for the default 90)
            ("odd.png", "small.bmp", "0.5", None), ("odd.png", "small.bmp", "0.5", "1"),
            ("odd.png", "small.bmp", "0.3", "100"), ("tall.bmp", "other.jpg", "0.25", None),
            ("other.jpg", "tall.bmp", "0.75", "50"), ("photo.webp", "tall.bmp", "0.6", "75"),
        ]
        for first, second, ratio, quality in cases:
            with self.subTest(first=first, second=second, quality=quality):
                options = ["--quality", quality] if quality else []
                run = self.blend(*options, self.path(first), self.path(second), ratio, self.path("out.jpg"))
                self.assertEqual(run.stderr, b"")
                self.blend(self.path(first), self.path(second), ratio, self.path("out.bmp"))
                # cjpeg from a PPM (a BMP file's resolution would go into its JFIF header); the
                # tool keeps to baseline tables, 8-bit, as Pillow does, at the lowest qualities too.
                with Image.open(self.path("out.bmp")) as img:
                    img.save(self.path("blend.ppm"))
                subprocess.run([CJPEG, "-quality", quality or "90", "-sample", "2x2", "-baseline", "-outfile",
                                self.path("reference.jpg"), self.path("blend.ppm")], check=True, timeout=TIMEOUT)
                written = self.contents("out.jpg")
                self.assertEqual(written, self.contents("reference.jpg"))
                self.assertEqual(self.decoded(DJPEG, "out.jpg"), self.rgb("out.jpg"))
                with Image.open(self.path("out.jpg")) as img:
                    self.assertEqual((img.format, img.size), ("JPEG", self.size("out.bmp")))
                    self.assertEqual(img.layer, [(1, 2, 2, 0), (2, 1, 1, 1), (3, 1, 1, 1)])  # 4:2:0

    def webp_inputs(self):
        """WebP files of Pillow and cwebp, each name with whether it has alpha."""
        picture = smooth(93, 61, 6)
        picture.save(self.path("source.png"))
        rgba = picture.copy()
        rgba.putalpha(noise(93, 61, 7, "L"))
        rgba.save(self.path("source-alpha.png"))
        picture.save(self.path("pillow-lossy.webp"), quality=80)
        picture.save(self.path("pillow-lossless.webp"), lossless=True)
        rgba.save(self.path("pillow-alpha-lossless.webp"), lossless=True, exact=True)
        for name, source, options in (("cwebp-lossy.webp", "source.png", ["-q", "60"]),
                                      ("cwebp-lossless.webp", "source.png", ["-lossless"]),
                                      ("cwebp-alpha-lossy.webp", "source-alpha.png", ["-q", "70"]),
                                      ("cwebp-alpha-lossless.webp", "source-alpha.png", ["-lossless", "-exact"])):
            subprocess.run([CWEBP, "-quiet", *options, self.path(source), "-o", self.path(name)], check=True,
                           timeout=TIMEOUT)
        return {"pillow-lossy.webp": False, "pillow-lossless.webp": False, "pillow-alpha-lossless.webp": True,
                "cwebp-lossy.webp": False, "cwebp-lossless.webp": False, "cwebp-alpha-lossy.webp": True,
                "cwebp-alpha-lossless.webp": True}

    def test_webp_input_reads_and_blends_as_dwebp_decodes_it(self):
        noise(50, 70, 8).save(self.path("other.bmp"))
        for name, alpha in self.webp_inputs().items():
            with self.subTest(name):
                run = self.blend(self.path(name), self.path("dot.bmp"), "1", self.path("read.bmp"))
                expected = self.decoded(DWEBP, name)
                self.assertEqual(self.rgb("read.bmp"), expected)
                warning = ("quorvantile: warning: imagefile1 '%s' has transparency, which is ignored: its colours "
                           "are blended as they are stored\n" % self.path(name))
                self.assertEqual(run.stderr.decode(), warning if alpha else "")
                if "lossless" in name and not alpha:
                    self.assertEqual(expected, self.rgb("source.png"))
                # Blended with another picture, as the base and resampled, it gives the bytes of
                # dwebp's decode blended as a PNG file.
                Image.frombytes("RGB", self.size(name), expected).save(self.path("dwebp.png"))
                for pair in ((name, "other.bmp"), ("other.bmp", name)):
                    self.blend(self.path(pair[0]), self.path(pair[1]), "0.3", self.path("webp.bmp"))
                    self.blend(*(self.path("dwebp.png" if p == name else p) for p in pair), "0.3",
                               self.path("png.bmp"))
                    self.assertEqual(self.contents("webp.bmp"), self.contents("png.bmp"))

    def test_a_webp_file_from_a_pipe_blends_as_from_its_file(self):
        # Larger than the 64 KiB a pipe's copy keeps of what is no picture.
        noise(200, 150, 20).save(self.path("a.webp"), lossless=True)
        self.assertGreater(os.path.getsize(self.path("a.webp")), 1 << 16)
        self.blend(self.path("a.webp"), self.path("dot.bmp"), "0.5", self.path("file.bmp"))
        run = subprocess.run([QUORVANTILE, "-", self.path("dot.bmp"), "0.5", self.path("pipe.bmp")],
                             input=self.contents("a.webp"), capture_output=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.contents("pipe.bmp"), self.contents("file.bmp"))

    def test_webp_output_is_what_cwebp_writes_and_lossless_keeps_every_pixel(self):
        smooth(301, 203, 9).save(self.path("a.png"))
        noise(120, 90, 10).save(self.path("b.jpg"), quality=90)
        self.blend(self.path("a.png"), self.path("b.jpg"), "0.4", self.path("out.bmp"))
        with Image.open(self.path("out.bmp")) as img:
            img.save(self.path("blend.png"))
        cases = [  # (tool options, cwebp options)
            ([], ["-q", "90"]), (["--quality", "30"], ["-q", "30"]), (["--quality=100"], ["-q", "100"]),
            (["--lossless"], ["-lossless"]), (["--format", "webp", "--lossless"], ["-lossless"]),
        ]
        for options, cwebp in cases:
            with self.subTest(options=options):
                name = "out.webp" if "--format" not in options else "out"
                run = self.blend(*options, self.path("a.png"), self.path("b.jpg"), "0.4", self.path(name))
                self.assertEqual(run.stderr, b"")
                subprocess.run([CWEBP, "-quiet", *cwebp, self.path("blend.png"), "-o", self.path("reference.webp")],
                               check=True, timeout=TIMEOUT)
                self.assertEqual(self.contents(name), self.contents("reference.webp"))
                self.assertEqual(self.decoded(DWEBP, name), self.rgb(name))
                if "--lossless" in options:
                    self.assertEqual(self.rgb(name), self.rgb("out.bmp"))
                os.remove(self.path(name))

    def test_frames_and_each_write_jpeg_and_webp_as_separate_runs_do(self):
        smooth(64, 48, 11).save(self.path("a.webp"), quality=70)
        noise(40, 40, 12).save(self.path("b.bmp"))
        for pattern, options in (("f-%d.jpg", ["--quality", "60"]), ("f-%d.webp", []), ("f-%d.webp", ["--lossless"])):
            with self.subTest(pattern=pattern, options=options):
                self.blend(*options, "--frames", "3", self.path("a.webp"), self.path("b.bmp"), self.path(pattern))
                for k, ratio in enumerate(("1", "0.5", "0")):
                    single = self.path("single." + pattern.rsplit(".", 1)[1])
                    self.blend(*options, self.path("a.webp"), self.path("b.bmp"), ratio, single)
                    self.assertEqual(self.contents(pattern % k), self.contents(single), k)
        frames = self.contents("b.bmp") * 2
        run = subprocess.run([QUORVANTILE, "--each", "--format", "jpeg", "-", self.path("a.webp"), "0.5",
                              self.path("e-%d.jpg")], input=frames, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.blend(self.path("b.bmp"), self.path("a.webp"), "0.5", self.path("single.jpg"))
        for k in range(2):
            self.assertEqual(self.contents("e-%d.jpg" % k), self.contents("single.jpg"))

    def test_options_and_names_the_tool_cannot_write_are_refused_before_any_input_is_read(self):
        usage = "Usage: quorvantile [options] imagefile1 imagefile2 ratio outputfile\n" \
                "Try 'quorvantile --help' for more information.\n"
        forms = ("quorvantile writes BMP, PNG, JPEG and WebP files, by the name's extension (.bmp, .png, .jpg or "
                 ".jpeg, .webp, in any case; BMP without one) or by --format bmp, png, jpeg or webp\n"
                 "Try 'quorvantile --help' for more information.\n")
        missing = self.path("no-such-input.png")
        cases = [  # (options, outputfile, stderr)
            ([], "out.gif", "cannot write outputfile '%s': the name ends in .gif, but " + forms),
            ([], "out.TIF", "cannot write outputfile '%s': the name ends in .TIF, but " + forms),
            ([], "out.xyz", "cannot write outputfile '%s': the name ends in .xyz, but " + forms),
            # A control character in the extension is shown as an escape, as in the name.
            ([], "out.\x1b[31mred", "cannot write outputfile $'" + self.dir + "/out.\\e[31mred': the name ends in "
                                  "$'.\\e[31mred', but " + forms),
            (["--frames", "2"], "f-%d.gif", "cannot write outputfile '%s': the name ends in .gif, but " + forms),
            (["--quality", "0"], "out.jpg", "--quality takes a whole number from 1 to 100: '0'\n" + usage),
            (["--quality", "101"], "out.jpg", "--quality takes a whole number from 1 to 100: '101'\n" + usage),
            (["--quality=high"], "out.jpg", "--quality takes a whole number from 1 to 100: 'high'\n" + usage),
            (["--format", "gif"], "out.jpg", "--format takes bmp, png, jpeg or webp: 'gif'\n" + usage),
            (["--quality", "80"], "out.png", "--quality is for JPEG and WebP output, and outputfile is written as "
                                             "PNG\n" + usage),
            (["--quality", "80"], "-", "--quality is for JPEG and WebP output, and outputfile is written as BMP\n" +
             usage),
            (["--lossless"], "out.jpg", "--lossless is for WebP output, and outputfile is written as JPEG\n" + usage),
            (["--lossless", "--quality", "80"], "out.webp",
             "--quality is for lossy output: give --lossless or --quality, not both\n" + usage),
        ]
        for options, output, message in cases:
            with self.subTest(options=options, output=output):
                target = output if output == "-" else self.path(output)
                operands = [missing, self.path("dot.bmp"), target] if "--frames" in options else \
                    [missing, self.path("dot.bmp"), "0.5", target]
                run = self.run_tool(*options, *operands)
                self.assertEqual(run.returncode, 64, run.stderr)
                # --frames names its first frame.
                expected = "quorvantile: " + (message % target.replace("%d", "0") if "%s" in message else message)
                self.assertEqual(run.stderr.decode(), expected)
                self.assertEqual(os.listdir(self.dir), ["dot.bmp"])

    def test_outputs_wider_than_the_form_allows_exit_31_and_leave_nothing(self):
        # JPEG's sides stop at 65500, WebP's at 16383: the writer refuses at its start.
        cases = [("out.jpg", 65501, "65501 x 2 pixels, more than JPEG's 65500 on a side"),
                 ("out.webp", 16384, "16384 x 2 pixels, more than WebP's 16383 on a side")]
        for output, width, reason in cases:
            with self.subTest(output):
                Image.new("RGB", (width, 2), (1, 2, 3)).save(self.path("wide.bmp"))
                run = self.run_tool(self.path("wide.bmp"), self.path("dot.bmp"), "0.5", self.path(output))
                self.assertEqual(run.returncode, 31, run.stderr)
                self.assertEqual(run.stderr.decode(), "quorvantile: cannot write outputfile '%s': %s\n"
                                 % (self.path(output), reason))
                self.assertFalse(os.path.exists(self.path(output)))

    def test_an_animated_webp_is_refused_and_damage_fails_wherever_dwebp_fails(self):
        frames = [smooth(40, 30, 13), smooth(40, 30, 14)]
        frames[0].save(self.path("animated.webp"), save_all=True, append_images=frames[1:], duration=100)
        run = self.run_tool(self.path("animated.webp"), self.path("dot.bmp"), "0.5", self.path("out.png"))
        self.assertEqual(run.returncode, 3)
        self.assertEqual(run.stderr.decode(),
                         "quorvantile: cannot read imagefile1 '%s': not a supported WebP file: an animated WebP, which "
                         "this tool does not blend: take one frame out first (webpmux -get frame 1 in.webp -o "
                         "frame.webp)\n" % self.path("animated.webp"))
        smooth(120, 80, 15).save(self.path("lossy.webp"), quality=80)
        noise(120, 80, 16).save(self.path("lossless.webp"), lossless=True)
        noise(300, 10, 17).save(self.path("wide.bmp"))
        rng = random.Random(18)
        damaged = 0
        for source in ("lossy.webp", "lossless.webp"):
            data = self.contents(source)
            # Cut short anywhere after "WEBP" (shorter is no WebP file, read as BMP), and bytes
            # changed in the headers and the data.
            variants = [("cut at %d" % n, data[:n]) for n in (12, 16, 24, 40, len(data) // 2, len(data) - 1)]
            for at in [12, 16, 20, 21, 26, 30] + [rng.randrange(30, len(data)) for _ in range(12)]:
                variants.append(("byte %d" % at, data[:at] + bytes([data[at] ^ 0x5A]) + data[at + 1:]))
            for what, variant in variants:
                with open(self.path("bad.webp"), "wb") as f:
                    f.write(variant)
                verdict = subprocess.run([DWEBP, "-quiet", "-ppm", self.path("bad.webp"), "-o", self.path("dwebp.ppm")],
                                         capture_output=True, timeout=TIMEOUT)
                for as_base in (True, False):
                    with self.subTest(source=source, damage=what, as_base=as_base):
                        pair = (self.path("bad.webp"), self.path("dot.bmp")) if as_base else \
                            (self.path("wide.bmp"), self.path("bad.webp"))
                        run = self.run_tool(*pair, "1" if as_base else "0.5", self.path("out.bmp"))
                        if verdict.returncode == 0:
                            self.assertEqual(run.returncode, 0, run.stderr)
                            if as_base:
                                self.assertEqual(self.rgb("out.bmp"), self.rgb("dwebp.ppm"))
                            os.remove(self.path("out.bmp"))
                            continue
                        damaged += as_base
                        which, status = ("imagefile1", 3) if as_base else ("imagefile2", 22)
                        self.assertEqual(run.returncode, status, run.stderr)
                        self.assertTrue(run.stderr.decode().startswith(
                            "quorvantile: cannot read %s '%s': not a supported WebP file: damaged (" %
                            (which, self.path("bad.webp"))), run.stderr)
                        self.assertFalse(os.path.exists(self.path("out.bmp")))
        self.assertGreater(damaged, 14)

    def under_address_space(self, megabytes):
        if SANITIZED:
            return None
        limit = megabytes << 20
        return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    def test_webp_bombs_and_outputs_past_the_memory_limit_end_in_41_before_the_memory_is_taken(self):
        # Tiny files that declare 16383 x 16383 pixels: the lossless one needs its ARGB picture
        # beside the rows (1.75 GiB), past the default 1 GiB; the lossy one its rows and the
        # decoder's row caches (770 MiB), past 256M.
        files = {
            "lossless-bomb.webp": riff(chunk(b"VP8L", lossless_header(16383, 16383) + bytes(40))),
            "lossy-bomb.webp": riff(chunk(b"VP8 ", lossy_header(16383, 16383) + bytes(40))),
        }
        cases = [  # (file, options, needed)
            ("lossless-bomb.webp", [], "1.8 GiB, more than the memory limit of 1 GiB"),
            ("lossy-bomb.webp", ["--memory-limit", "256M"], "769.9 MiB, more than the memory limit of 256 MiB"),
        ]
        for name, data in files.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        for name, options, needed in cases:
            with self.subTest(name):
                run = self.run_tool(*options, self.path(name), self.path("dot.bmp"), "0.5", self.path("out.png"),
                                    preexec_fn=self.under_address_space(200))
                self.assertEqual(run.returncode, 41, run.stderr)
                self.assertEqual(run.stderr.decode(), "quorvantile: not enough memory to read imagefile1 '%s': needs "
                                 "%s: raise it with --memory-limit\n" % (self.path(name), needed))
        # The encoder holds the picture whole: 1000 x 1000 lossless needs 36 bytes a pixel.
        noise(1000, 1000, 19).save(self.path("large.bmp"))
        for options, needed in ((["--lossless"], "34.3 MiB"), ([], "21 MiB")):
            with self.subTest(options=options):
                run = self.run_tool("--memory-limit", "16M", *options, self.path("large.bmp"), self.path("dot.bmp"),
                                    "0.5", self.path("out.webp"))
                self.assertEqual(run.returncode, 41, run.stderr)
                self.assertEqual(run.stderr.decode(), "quorvantile: not enough memory to write outputfile '%s': needs "
                                 "%s, more than the memory limit of 16 MiB: raise it with --memory-limit\n"
                                 % (self.path("out.webp"), needed))
                self.assertFalse(os.path.exists(self.path("out.webp")))
        self.blend("--memory-limit", "64M", self.path("large.bmp"), self.path("dot.bmp"), "0.5", self.path("out.webp"))


if __name__ == "__main__":
    QUORVANTILE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
