#!/usr/bin/python3
"""The Python package reads and writes PNG, JPEG and WebP with the tool's pixels: for the same
pair, varnelith.read of each input is what the tool blends (the tool's BMP output at ratio 1),
the blend of the two read arrays written by varnelith.write (and varnelith.encode) as .png, .jpg
and .webp is byte for byte the tool's output file of that form, and decode reads what encode
wrote. A name of another form is refused, and nothing is written under it.

    python_forms_test.py QUORVANTILE SOURCE_DIR IMAGE_LIBRARY
"""
import os
import subprocess
import sys
import tempfile
import unittest

ARGS = None


class PythonForms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="varnelith-python-forms-")
        examples = os.path.join(ARGS.source, "examples")
        d = cls.dir
        # The two samples as PNG, JPEG and WebP, written by the tool itself.
        for name, source in (("a", "flowers.bmp"), ("b", "jar.bmp")):
            for extension in ("png", "jpg", "webp"):
                cls.tool(os.path.join(examples, source), os.path.join(examples, source), "1",
                         os.path.join(d, f"{name}.{extension}"))

    @staticmethod
    def tool(*arguments):
        subprocess.run([ARGS.quorvantile, *arguments], check=True, capture_output=True, timeout=120)

    def test_read_gives_the_pixels_the_tool_blends(self):
        for name in ("a.png", "a.jpg", "a.webp", "b.png", "b.jpg", "b.webp"):
            with self.subTest(name=name):
                path = os.path.join(self.dir, name)
                self.tool(path, path, "1", os.path.join(self.dir, "seen.bmp"))
                got = varnelith.read(path)
                self.assertTrue(numpy.array_equal(got, varnelith.read(os.path.join(self.dir, "seen.bmp"))))
                with open(path, "rb") as f:
                    self.assertTrue(numpy.array_equal(varnelith.decode(f.read()), got))

    def test_write_and_encode_give_the_tools_files(self):
        for first, second in (("a.jpg", "b.png"), ("b.webp", "a.png"), ("a.png", "b.jpg")):
            a, b = os.path.join(self.dir, first), os.path.join(self.dir, second)
            blended = varnelith.blend(varnelith.read(a), varnelith.read(b), "0.3")
            for extension in ("png", "jpg", "jpeg", "webp", "PNG"):
                with self.subTest(pair=(first, second), form=extension):
                    tool_out = os.path.join(self.dir, f"tool.{extension}")
                    python_out = os.path.join(self.dir, f"python.{extension}")
                    self.tool(a, b, "0.3", tool_out)
                    varnelith.write(python_out, blended)
                    with open(tool_out, "rb") as f:
                        want = f.read()
                    with open(python_out, "rb") as f:
                        self.assertTrue(f.read() == want, "write differs from the tool's file")
                    self.assertTrue(varnelith.encode(blended, form=extension) == want, "encode differs")
                    self.assertTrue(numpy.array_equal(varnelith.decode(want), varnelith.read(tool_out)))
            # BMP: the tool's output pixels.
            self.tool(a, b, "0.3", os.path.join(self.dir, "tool.bmp"))
            self.assertTrue(numpy.array_equal(varnelith.read(os.path.join(self.dir, "tool.bmp")), blended))

    def test_qualities_are_the_tools(self):
        a, b = os.path.join(self.dir, "a.png"), os.path.join(self.dir, "b.png")
        blended = varnelith.blend(varnelith.read(a), varnelith.read(b), 0.5)
        for quality in (1, 55, 100):
            out = os.path.join(self.dir, "q.jpg")
            self.tool("--quality", str(quality), a, b, "0.5", out)
            with open(out, "rb") as f:
                self.assertTrue(varnelith.encode(blended, form="jpg", quality=quality) == f.read(), quality)

    def test_other_names_are_refused_and_nothing_is_written(self):
        image = numpy.zeros((4, 5, 3), numpy.uint8)
        for name in ("out.gif", "out.tif", "out", "out.", ".png"):
            with self.subTest(name=name):
                path = os.path.join(self.dir, name)
                with self.assertRaises(varnelith.FormatError):
                    varnelith.write(path, image)
                self.assertFalse(os.path.exists(path))
        with self.assertRaises(varnelith.FormatError):
            varnelith.encode(image, form="gif")
        with self.assertRaises(varnelith.Error):
            varnelith.write(os.path.join(self.dir, "q.jpg"), image, quality=101)

    def test_damaged_files_are_format_errors(self):
        with open(os.path.join(self.dir, "a.png"), "rb") as f:
            png = f.read()
        with self.assertRaisesRegex(varnelith.FormatError, "not a supported PNG file"):
            varnelith.decode(png[: len(png) // 2])


if __name__ == "__main__":
    ARGS = type("Args", (), {})()
    ARGS.quorvantile, ARGS.source, library = sys.argv[1:4]
    os.environ["VARNELITH_IMAGE_LIBRARY"] = library
    sys.path.insert(0, os.path.join(ARGS.source, "python"))
    import numpy  # noqa: E402
    import varnelith  # noqa: E402
    unittest.main(argv=sys.argv[:1], verbosity=2)
