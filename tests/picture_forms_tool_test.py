#!/usr/bin/python3
"""quorvantile with PNG and JPEG: every PNG colour type and depth and the JPEG forms read as
Pillow decodes them, PNG output, the refusals, --frames against separate runs, and --each
through real ffmpeg pipes.

A picture is read back through the tool by blending it at ratio 1 with a 1 x 1 image: the
picture is the wider one, the base, and 1 x base + 0 x other is the base's bytes exactly.
"""
import ctypes
import os
import random
import resource
import shlex
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from tool_folder import ToolFolderTest  # noqa: E402  (the folder each test works in)

QUORVANTILE = None
CONVERT = "/usr/bin/convert"
FFMPEG = "/usr/bin/ffmpeg"
TIMEOUT = 120


def noise(width, height, seed, mode="RGB"):
    rng = random.Random(seed)
    img = Image.new("RGB", (width, height))
    img.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(width * height)])
    return img if mode == "RGB" else img.convert(mode)


def png_form(path):
    """(colour type, bit depth, interlace) from the IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(29)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return head[25], head[24], head[28]


def write_grey_png(path, img, depth):
    """img (mode L) as a grey PNG of depth bits, each sample its top bits, rows unfiltered."""
    width, height = img.size
    values = list(img.getdata())
    rows = b""
    for y in range(height):
        bits = "".join(format(v >> (8 - depth), "0%db" % depth) for v in values[y * width:(y + 1) * width])
        bits += "0" * (-len(bits) % 8)
        rows += b"\0" + int(bits, 2).to_bytes(len(bits) // 8, "big")

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 0, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def sixteen_bit_file(path, width, height, channels, seed):
    """A PPM (3 channels) or PAM (4) of random 16-bit samples; returns the samples."""
    rng = random.Random(seed)
    samples = [rng.randrange(65536) for _ in range(width * height * channels)]
    body = struct.pack(">%dH" % len(samples), *samples)
    with open(path, "wb") as f:
        if channels == 3:
            f.write(b"P6\n%d %d\n65535\n" % (width, height))
        else:
            f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (width, height))
        f.write(body)
    return samples


class PictureForms(ToolFolderTest):
    def run_tool(self, *args, stdin=None, data=None):
        return subprocess.run([QUORVANTILE, *args], stdin=stdin, input=data, capture_output=True, timeout=TIMEOUT)

    def read_through_tool(self, name, *options):
        """The picture's pixels as the tool reads them (RGB bytes, rows top first), and stderr."""
        out = self.path("read.bmp")
        run = self.run_tool(*options, self.path(name), self.path("dot.bmp"), "1", out)
        self.assertEqual(run.returncode, 0, run.stderr)
        with Image.open(out) as img:
            return img.convert("RGB").tobytes(), run.stderr.decode()

    def pillow_rgb(self, name):
        with Image.open(self.path(name)) as img:
            return img.convert("RGB").tobytes()

    def test_every_png_colour_type_and_depth_reads_as_pillow_decodes_it(self):
        base = noise(41, 29, 1)
        base.save(self.path("rgb8.png"))
        base.convert("L").save(self.path("grey8.png"))
        base.convert("1").save(self.path("grey1.png"))
        base.convert("LA").save(self.path("greyalpha8.png"))
        base.convert("RGBA").save(self.path("rgba8.png"))
        base.convert("P").save(self.path("palette8.png"))
        base.convert("P", palette=Image.ADAPTIVE, colors=16).save(self.path("palette4.png"), bits=4)
        base.convert("P", palette=Image.ADAPTIVE, colors=4).save(self.path("palette2.png"), bits=2)
        base.convert("P", palette=Image.ADAPTIVE, colors=2).save(self.path("palette1.png"), bits=1)
        base.convert("P").save(self.path("palette8-trns.png"), transparency=3)
        base.save(self.path("rgb8-trns.png"), transparency=(1, 2, 3))
        # Pillow and ImageMagick write no 2 or 4-bit grey: those are packed here.
        for depth in (2, 4):
            write_grey_png(self.path("grey%d.png" % depth), base.convert("L"), depth)
        # ImageMagick writes the smallest form that holds the pixels unless told otherwise.
        for name, colour_type in (("rgb8", 2), ("palette8", 3), ("grey8", 0), ("rgba8", 6)):
            subprocess.run([CONVERT, self.path(name + ".png"), "-interlace", "PNG", "-define",
                            "png:color-type=%d" % colour_type, "-define", "png:bit-depth=8",
                            self.path(name + "-interlaced.png")], check=True, timeout=TIMEOUT)
        # name: (colour type, depth, interlace), whether the warning on transparency is expected
        table = {
            "grey1.png": ((0, 1, 0), False), "grey2.png": ((0, 2, 0), False), "grey4.png": ((0, 4, 0), False),
            "grey8.png": ((0, 8, 0), False), "rgb8.png": ((2, 8, 0), False), "palette1.png": ((3, 1, 0), False),
            "palette2.png": ((3, 2, 0), False), "palette4.png": ((3, 4, 0), False), "palette8.png": ((3, 8, 0), False),
            "greyalpha8.png": ((4, 8, 0), True), "rgba8.png": ((6, 8, 0), True),
            "palette8-trns.png": ((3, 8, 0), True), "rgb8-trns.png": ((2, 8, 0), True),
            "rgb8-interlaced.png": ((2, 8, 1), False), "palette8-interlaced.png": ((3, 8, 1), False),
            "grey8-interlaced.png": ((0, 8, 1), False), "rgba8-interlaced.png": ((6, 8, 1), True),
        }
        for name, (form, warned) in table.items():
            with self.subTest(name):
                self.assertEqual(png_form(self.path(name)), form)
                pixels, errors = self.read_through_tool(name)
                self.assertEqual(pixels, self.pillow_rgb(name))
                warning = ("quorvantile: warning: imagefile1 '%s' has transparency, which is ignored: its colours are "
                           "blended as they are stored\n" % self.path(name))
                self.assertEqual(errors, warning if warned else "")

    def test_sixteen_bit_png_samples_round_to_the_nearest_eight_bit_value(self):
        # Grey through Pillow; colour and colour with alpha through ImageMagick, from known samples.
        rng = random.Random(5)
        grey = [rng.randrange(65536) for _ in range(17 * 9)] + [0, 128, 32767, 32768, 65535]
        img = Image.new("I;16", (len(grey), 1))
        img.putdata(grey)
        img.save(self.path("grey16.png"))
        cases = {"grey16.png": ([v for v in grey for _ in range(3)], 3, (0, 16, 0))}
        for channels, colour_type in ((3, 2), (4, 6)):
            source = self.path("source16.%s" % ("ppm" if channels == 3 else "pam"))
            samples = sixteen_bit_file(source, 19, 7, channels, channels)
            name = "colour16-%d.png" % channels
            subprocess.run([CONVERT, source, "-define", "png:bit-depth=16", self.path(name)], check=True, timeout=TIMEOUT)
            cases[name] = (samples, channels, (colour_type, 16, 0))
        for name, (samples, channels, form) in cases.items():
            with self.subTest(name):
                self.assertEqual(png_form(self.path(name)), form)
                rgb = [s for k, s in enumerate(samples) if k % channels < 3] if channels == 4 else samples
                expected = bytes((v * 255 + 32767) // 65535 for v in rgb)
                self.assertEqual(self.read_through_tool(name)[0], expected)

    def test_jpeg_forms_read_as_pillow_decodes_them(self):
        base = noise(45, 29, 2)
        base.save(self.path("baseline420.jpg"), quality=90)
        base.save(self.path("baseline444.jpg"), quality=95, subsampling=0)
        base.save(self.path("progressive.jpg"), quality=90, progressive=True)
        base.convert("L").save(self.path("grey.jpg"), quality=90)
        base.convert("L").save(self.path("grey-progressive.jpg"), quality=90, progressive=True)
        # EXIF orientation 6 (rotate 90 degrees to show): with --keep-orientation, the stored rows
        # are read (orientation_tool_test.py has the orientations applied).
        exif = Image.Exif()
        exif[0x0112] = 6
        base.save(self.path("rotated.jpg"), quality=90, exif=exif)
        for name in ("baseline420.jpg", "baseline444.jpg", "progressive.jpg", "grey.jpg", "grey-progressive.jpg",
                     "rotated.jpg"):
            with self.subTest(name):
                pixels, errors = self.read_through_tool(name, "--keep-orientation")
                self.assertEqual(pixels, self.pillow_rgb(name))
                self.assertEqual(errors, "")

    def test_a_png_pair_gives_the_pixels_of_the_same_pictures_as_bmp_files(self):
        a, b = noise(40, 30, 3), noise(31, 33, 4)
        a.save(self.path("a.png"))
        b.save(self.path("b.png"))
        a.save(self.path("a.bmp"))
        b.save(self.path("b.bmp"))
        for output in ("out.png", "out.bmp"):
            with self.subTest(output):
                self.assertEqual(self.run_tool(self.path("a.png"), self.path("b.png"), "0.37",
                                               self.path(output)).returncode, 0)
                self.assertEqual(self.run_tool(self.path("a.bmp"), self.path("b.bmp"), "0.37",
                                               self.path("expected.bmp")).returncode, 0)
                self.assertEqual(self.pillow_rgb(output), self.pillow_rgb("expected.bmp"))

    def test_the_output_form_follows_the_name_or_format(self):
        noise(12, 10, 6).save(self.path("a.png"))
        noise(9, 9, 7).save(self.path("b.jpg"))
        png, bmp, jpeg, webp = b"\x89PNG\r\n\x1a\n", b"BM", b"\xff\xd8\xff", b"RIFF"
        cases = [  # (options, outputfile, signature, warning)
            ([], "out.png", png, False), ([], "OUT.PNG", png, False), ([], "out.bmp", bmp, False),
            ([], "out.jpg", jpeg, False), ([], "out.Jpeg", jpeg, False), ([], "out.webp", webp, False),
            ([], "out", bmp, False), (["--format", "bmp"], "out.png", bmp, True),
            (["--format=png"], "out.bmp", png, True), (["--format", "jpeg"], "out", jpeg, False),
            (["--format", "JPG"], "-", jpeg, False), (["--format", "webp"], "-", webp, False),
            ([], "-", bmp, False), (["--format", "png"], "-", png, False),
        ]
        for options, output, signature, warned in cases:
            with self.subTest(options=options, output=output):
                target = output if output == "-" else self.path(output)
                run = self.run_tool(*options, self.path("a.png"), self.path("b.jpg"), "0.5", target)
                self.assertEqual(run.returncode, 0, run.stderr)
                data = run.stdout if output == "-" else open(target, "rb").read()
                self.assertEqual(data[:len(signature)], signature)
                self.assertEqual(b"warning: wrote " in run.stderr, warned, run.stderr)
                if output != "-":
                    os.remove(target)
        # The PNG writer's file is the BMP output's pixels, as Pillow decodes it.
        self.run_tool(self.path("a.png"), self.path("b.jpg"), "0.5", self.path("o.png"))
        self.run_tool(self.path("a.png"), self.path("b.jpg"), "0.5", self.path("o.bmp"))
        self.assertEqual(self.pillow_rgb("o.png"), self.pillow_rgb("o.bmp"))
        self.assertEqual(self.run_tool("--format", "gif", self.path("a.png"), self.path("b.jpg"), "0.5",
                                       self.path("o.gif")).returncode, 64)

    def test_a_png_from_a_pipe_blends_as_from_its_file(self):
        noise(20, 10, 8).save(self.path("a.png"))
        noise(10, 10, 9).save(self.path("b.bmp"))
        self.run_tool(self.path("a.png"), self.path("b.bmp"), "0.25", self.path("file.png"))
        with open(self.path("a.png"), "rb") as f:
            piped = self.run_tool("-", self.path("b.bmp"), "0.25", self.path("pipe.png"), data=f.read())
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(open(self.path("pipe.png"), "rb").read(), open(self.path("file.png"), "rb").read())

    def test_refused_and_damaged_files_get_a_status_and_a_reason(self):
        noise(30, 20, 10).save(self.path("a.png"))
        noise(30, 20, 11).save(self.path("a.jpg"), quality=90)
        noise(30, 20, 12).convert("CMYK").save(self.path("cmyk.jpg"))
        png, jpg = open(self.path("a.png"), "rb").read(), open(self.path("a.jpg"), "rb").read()
        with open(self.path("cut.png"), "wb") as f:
            f.write(png[:len(png) // 2])
        with open(self.path("cut.jpg"), "wb") as f:
            f.write(jpg[:len(jpg) // 2])
        with open(self.path("crc.png"), "wb") as f:
            f.write(png[:40] + bytes([png[40] ^ 1]) + png[41:])
        dot = self.path("dot.bmp")
        cases = [  # (imagefile1, imagefile2, status, message after "cannot read ...: ")
            ("cmyk.jpg", dot, 3, "not a supported JPEG file: a CMYK JPEG, whose colours need the printer's profile "
                                 "to become RGB: convert it to RGB first"),
            (dot, "cut.png", 22, "not a supported PNG file: damaged ("),
            ("cut.jpg", dot, 3, "not a supported JPEG file: damaged (Premature end of JPEG file)"),
            ("crc.png", dot, 3, "not a supported PNG file: damaged ("),
        ]
        for first, second, status, message in cases:
            with self.subTest(first=first, second=second):
                out = self.path("out.png")
                run = self.run_tool(self.path(first), self.path(second), "0.5", out)
                self.assertEqual(run.returncode, status, run.stderr)
                which = "imagefile1" if status == 3 else "imagefile2"
                name = first if status == 3 else second
                self.assertTrue(run.stderr.decode().startswith(
                    "quorvantile: cannot read %s '%s': %s" % (which, self.path(name), message)), run.stderr)
                self.assertEqual(run.stderr.count(b"\n"), 1)
                self.assertFalse(os.path.exists(out))

    def test_with_both_inputs_damaged_imagefile1_is_reported_whatever_the_forms(self):
        # Damage in a PNG or JPEG file's pixel data is met as its rows are read, the base's
        # before the other's; imagefile1 is still the one named, as it is for BMP files,
        # whichever input is the base and whatever is written, and imagefile2 where it alone
        # is damaged. (Beside a bottom-up BMP base the bands go up: the picture is decoded
        # whole first.)
        def save(name, img, cut):
            form = name.rsplit(".", 1)[1]
            img.save(self.path("whole." + form), **({"quality": 90} if form == "jpg" else {}))
            data = open(self.path("whole." + form), "rb").read()
            with open(self.path(name), "wb") as f:
                f.write(data[:len(data) * 2 // 3] if cut else data)
        cases = []  # (imagefile1, imagefile2, outputfile, status)
        for form1 in ("png", "jpg"):
            for form2 in ("png", "jpg"):
                for size1, size2 in (((40, 30), (40, 30)), ((30, 30), (40, 30)), ((40, 30), (30, 30))):
                    prefix = "%s%dx%d-%s%dx%d-" % (form1, *size1, form2, *size2)
                    save(prefix + "cut1." + form1, noise(*size1, 31), True)
                    save(prefix + "good1." + form1, noise(*size1, 31), False)
                    save(prefix + "cut2." + form2, noise(*size2, 32), True)
                    for output in ("out.bmp", "out.png"):
                        cases.append((prefix + "cut1." + form1, prefix + "cut2." + form2, output, 3))
                        cases.append((prefix + "good1." + form1, prefix + "cut2." + form2, output, 22))
        save("narrow.png", noise(30, 30, 34), True)
        noise(40, 30, 35).save(self.path("cut.bmp"))
        with open(self.path("cut.bmp"), "r+b") as f:
            f.truncate(1000)
        cases.append(("narrow.png", "cut.bmp", "out.bmp", 3))
        for first, second, output, status in cases:
            with self.subTest(first=first, second=second, output=output):
                run = self.run_tool(self.path(first), self.path(second), "0.5", self.path(output))
                self.assertEqual(run.returncode, status, run.stderr)
                which, name = ("imagefile1", first) if status == 3 else ("imagefile2", second)
                self.assertTrue(run.stderr.decode().startswith(
                    "quorvantile: cannot read %s '%s': not a supported " % (which, self.path(name))), run.stderr)
                self.assertFalse(os.path.exists(self.path(output)))

    def test_without_libspng_libjpeg_and_libwebp_bmp_still_blends_and_the_other_forms_are_refused(self):
        # The tool loads the four libraries only when it meets a PNG, JPEG or WebP file (zlib for
        # the PNG writer): in a mount namespace where each library file is /dev/null, BMP blends
        # go on and the rest says why.
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare to hide the libraries")
        sonames = os.environ.get("VARNELITH_CODEC_SONAMES", "").split()
        if len(sonames) != 4:
            self.skipTest("VARNELITH_CODEC_SONAMES (set by CTest) names the libraries the tool loads")
        spng, jpeg, webp, zlib = sonames
        hidden = []
        for soname in sonames:
            # The file the dynamic loader picks for the soname, as this process maps it.
            ctypes.CDLL(soname)
            with open("/proc/self/maps") as maps:
                mapped = {line.split()[-1] for line in maps if len(line.split()) == 6}
            stem = soname.split(".so")[0] + ".so"
            paths = sorted(path for path in mapped if os.path.basename(path).startswith(stem))
            self.assertTrue(paths, soname)
            hidden.append(paths[0])
        hide = " && ".join("mount --bind /dev/null %s" % shlex.quote(path) for path in hidden)
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", hide], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("cannot mount here: %s" % probe.stderr.decode().strip())
        noise(30, 20, 13).save(self.path("a.png"))
        noise(30, 20, 14).save(self.path("a.jpg"), quality=90)
        noise(30, 20, 15).save(self.path("a.bmp"))
        noise(30, 20, 15).save(self.path("a.webp"))
        cases = [  # (imagefile1, outputfile, status, stderr's start)
            ("a.bmp", "out.bmp", 0, ""),
            ("a.png", "out.bmp", 3, "quorvantile: cannot read imagefile1 '%s': not a supported PNG file: "
                                    "%s could not be loaded (" % (self.path("a.png"), spng)),
            ("a.jpg", "out.bmp", 3, "quorvantile: cannot read imagefile1 '%s': not a supported JPEG file: "
                                    "%s could not be loaded (" % (self.path("a.jpg"), jpeg)),
            ("a.webp", "out.bmp", 3, "quorvantile: cannot read imagefile1 '%s': not a supported WebP file: "
                                     "%s could not be loaded (" % (self.path("a.webp"), webp)),
            ("a.bmp", "out.png", 31, "quorvantile: cannot write outputfile '%s': %s could not be loaded ("
                                     % (self.path("out.png"), zlib)),
            ("a.bmp", "out.jpg", 31, "quorvantile: cannot write outputfile '%s': %s could not be loaded ("
                                     % (self.path("out.jpg"), jpeg)),
            ("a.bmp", "out.webp", 31, "quorvantile: cannot write outputfile '%s': %s could not be loaded ("
                                      % (self.path("out.webp"), webp)),
        ]
        # Each message names the library's Debian package too, where the build knew it.
        packages = os.environ.get("VARNELITH_CODEC_PACKAGES", "").split()
        if len(packages) == 4:
            ends = {"a.png": packages[0], "a.jpg": packages[1], "a.webp": packages[2], "out.png": packages[3],
                    "out.jpg": packages[1], "out.webp": packages[2]}
        for first, output, status, message in cases:
            with self.subTest(first=first, output=output):
                run = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                      hide + ' && exec "$@"', "sh", QUORVANTILE, self.path(first),
                                      self.path("dot.bmp"), "0.5", self.path(output)],
                                     capture_output=True, timeout=TIMEOUT)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertTrue(run.stderr.decode().startswith(message), run.stderr)
                if status != 0 and len(packages) == 4:
                    package = ends[output if status == 31 else first]
                    self.assertTrue(run.stderr.decode().endswith(": install Debian's package %s\n" % package),
                                    run.stderr)
                self.assertEqual(os.path.exists(self.path(output)), status == 0)
                if status == 0:
                    os.remove(self.path(output))

    def test_a_png_output_that_fails_midway_exits_31_and_leaves_nothing(self):
        # The encoder's thread meets the file size limit after the header: the failure comes
        # back through the next band, and the old file stays as it was.
        noise(300, 200, 22).save(self.path("a.png"))
        noise(200, 200, 23).save(self.path("b.jpg"), quality=90)
        with open(self.path("out.png"), "wb") as f:
            f.write(b"old contents")
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))  # noqa: E731
        run = subprocess.run([QUORVANTILE, "-j", "2", self.path("a.png"), self.path("b.jpg"), "0.5",
                              self.path("out.png")], capture_output=True, timeout=TIMEOUT, preexec_fn=limit)
        self.assertEqual(run.returncode, 31, run.stderr)
        self.assertEqual(run.stderr.decode(), "quorvantile: cannot write outputfile '%s': File too large\n"
                         % self.path("out.png"))
        self.assertEqual(open(self.path("out.png"), "rb").read(), b"old contents")
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.png", "b.jpg", "dot.bmp", "out.png"])

    def test_frames_are_the_bytes_of_separate_runs_at_their_ratios(self):
        noise(30, 20, 13).save(self.path("a.png"))
        noise(25, 22, 14).save(self.path("b.jpg"), quality=90)
        noise(28, 21, 15).save(self.path("c.bmp"))
        cases = [  # (frames, pattern, imagefile2, the ratio texts the frames stand for)
            (11, "f-%02d.png", "b.jpg", ["1", "0.9", "0.8", "0.7", "0.6", "0.5", "0.4", "0.3", "0.2", "0.1", "0"]),
            (4, "g%%-%d.bmp", "c.bmp", ["1", "0.66666666666666667", "0.33333333333333333", "0"]),
            (1, "h-%03d.png", "c.bmp", ["1"]),
        ]
        for frames, pattern, second, ratios in cases:
            with self.subTest(pattern=pattern):
                run = self.run_tool("--frames", str(frames), self.path("a.png"), self.path(second), self.path(pattern))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, b"")  # no progress where stderr is no terminal
                for k, ratio in enumerate(ratios):
                    name = pattern.replace("%%", "%").replace("%02d", "%02d" % k).replace("%03d", "%03d" % k)
                    name = name.replace("%d", "%d" % k)
                    single = self.run_tool(self.path("a.png"), self.path(second), ratio,
                                           self.path("single" + os.path.splitext(name)[1]))
                    self.assertEqual(single.returncode, 0)
                    self.assertEqual(open(self.path(name), "rb").read(),
                                     open(self.path("single" + os.path.splitext(name)[1]), "rb").read(), name)
                self.assertFalse(os.path.exists(self.path(pattern.replace("%02d", "%02d" % frames)
                                                          .replace("%03d", "%03d" % frames))))
        # On a terminal (a pseudo-terminal from script(1)) standard error shows the progress (the
        # stretch asked for by name, which leaves out the note on the changed shape).
        command = [QUORVANTILE, "--fit", "stretch", "--frames", "3", self.path("a.png"), self.path("c.bmp"), self.path("t-%d.png")]
        shown = subprocess.run(["script", "-qec", shlex.join(command), "/dev/null"], capture_output=True,
                               timeout=TIMEOUT)
        self.assertEqual(shown.stdout.replace(b"\r\n", b"\n"), b"".join(
            b"\rquorvantile: frame %d of 3" % k for k in (1, 2, 3)) + b"\n")
        for pattern in ("frame.png", "f-%d-%d.png", "f-%s.png", "f-%5.png"):
            with self.subTest(refused=pattern):
                run = self.run_tool("--frames", "3", self.path("a.png"), self.path("c.bmp"), self.path(pattern))
                self.assertEqual(run.returncode, 64)
                self.assertIn(b"needs one %d", run.stderr)
        self.assertEqual(self.run_tool("--frames", "0", self.path("a.png"), self.path("c.bmp"),
                                       self.path("x%d.png")).returncode, 64)

    def test_frames_from_bmp_inputs_of_every_kind_are_the_bytes_of_separate_runs(self):
        # Each input is held as a 24-bit BMP file in memory: the header fields and row order
        # that the output takes from its base must survive that, whatever form the file had.
        noise(30, 20, 19).save(self.path("a.png"))
        noise(34, 18, 20).save(self.path("b.jpg"), quality=90)
        forms = {"rle8.bmp": ["-colors", "200", "-type", "Palette", "-compress", "RLE", "bmp3:"],
                 "palette4.bmp": ["-colors", "16", "-type", "Palette", "bmp3:"],
                 "argb32.bmp": ["-alpha", "on", "-define", "bmp:format=bmp4", ""]}
        for name, options in forms.items():
            subprocess.run([CONVERT, self.path("a.png"), *options[:-1], options[-1] + self.path(name)], check=True,
                           timeout=TIMEOUT)
        noise(30, 20, 21).save(self.path("top-down.bmp"))
        data = bytearray(open(self.path("top-down.bmp"), "rb").read())
        width, height = struct.unpack_from("<ii", data, 18)
        offset, stride = struct.unpack_from("<I", data, 10)[0], (width * 3 + 3) // 4 * 4
        rows = [data[offset + k * stride:offset + (k + 1) * stride] for k in range(height)]
        struct.pack_into("<i", data, 22, -height)
        data[offset:] = b"".join(reversed(rows))
        open(self.path("top-down.bmp"), "wb").write(data)
        for name in (*forms, "top-down.bmp"):
            for first, second, extension in ((name, "b.jpg", "bmp"), ("b.jpg", name, "png")):
                with self.subTest(first=first, second=second):
                    pattern = self.path("fr-%d." + extension)
                    run = self.run_tool("--frames", "3", self.path(first), self.path(second), pattern)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    for k, ratio in enumerate(("1", "0.5", "0")):
                        single = self.path("single." + extension)
                        self.run_tool(self.path(first), self.path(second), ratio, single)
                        self.assertEqual(open(pattern % k, "rb").read(), open(single, "rb").read(), (name, k))

    def ffmpeg(self, *args, data=None):
        return subprocess.run([FFMPEG, "-v", "error", "-y", *args], input=data, capture_output=True, timeout=TIMEOUT,
                              check=True).stdout

    def test_each_blends_a_stream_of_frames_through_real_ffmpeg_pipes(self):
        noise(50, 40, 16).save(self.path("logo.png"))
        source = ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "6"]
        self.ffmpeg(*source, self.path("src-%d.bmp"))
        stream = self.ffmpeg(*source, "-f", "image2pipe", "-c:v", "bmp", "-")
        for form, codec in (("bmp", "bmp"), ("png", "png")):
            with self.subTest(form=form):
                run = self.run_tool("--each", "--format", form, "-", self.path("logo.png"), "0.8", "-", data=stream)
                self.assertEqual(run.returncode, 0, run.stderr)
                # ffmpeg reads the frames back from the pipe, into a lossless video and out again.
                self.ffmpeg("-f", "image2pipe", "-c:v", codec, "-i", "-", "-c:v", "ffv1", self.path("out.mkv"),
                            data=run.stdout)
                self.ffmpeg("-i", self.path("out.mkv"), "-c:v", "bmp", "-pix_fmt", "bgr24", self.path("back-%d.bmp"))
                for k in range(6):
                    self.run_tool(self.path("src-%d.bmp" % (k + 1)), self.path("logo.png"), "0.8",
                                  self.path("single.bmp"))
                    self.assertEqual(self.pillow_rgb("back-%d.bmp" % (k + 1)), self.pillow_rgb("single.bmp"), k)
        # Frames of changing sizes, each blended at its own, one file each; the stream as imagefile2.
        noise(20, 10, 17).save(self.path("small.bmp"))
        noise(70, 50, 18).save(self.path("large.bmp"))
        mixed = open(self.path("small.bmp"), "rb").read() + open(self.path("large.bmp"), "rb").read()
        run = self.run_tool("--each", self.path("logo.png"), "-", "0.3", self.path("e-%d.png"), data=mixed)
        self.assertEqual(run.returncode, 0, run.stderr)
        for k, name in enumerate(("small.bmp", "large.bmp")):
            self.run_tool(self.path("logo.png"), self.path(name), "0.3", self.path("single.png"))
            self.assertEqual(open(self.path("e-%d.png" % k), "rb").read(), open(self.path("single.png"), "rb").read())
        # What is no stream of BMP frames is refused with the frame it stopped at.
        run = self.run_tool("--each", "-", self.path("logo.png"), "0.5", "-", data=open(self.path("logo.png"), "rb").read())
        self.assertEqual(run.returncode, 3)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.stderr, b"quorvantile: cannot read imagefile1 (standard input), frame 0: not a BMP file "
                                     b"(--each reads a stream of BMP frames)\n")
        run = self.run_tool("--each", "-", self.path("logo.png"), "0.5", "-", data=mixed[:-10])
        self.assertEqual(run.returncode, 3)
        self.assertIn(b"frame 1: the stream ends inside it", run.stderr)
        self.assertEqual(self.run_tool("--each", self.path("small.bmp"), self.path("logo.png"), "0.5", "-").returncode, 64)


if __name__ == "__main__":
    QUORVANTILE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
