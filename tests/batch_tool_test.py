#!/usr/bin/python3
"""quorvantile --batch: lines split as a shell splits words, each line blended to the bytes of a
run of its own, bad lines reported with their numbers and exit statuses, and the exit status
the highest of the failing lines'.
"""
import os
import pty
import random
import resource
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

QUORVANTILE = None
TIMEOUT = 120
# The sanitizers' shadow memory needs more address space than a test's bound allows.
SANITIZED = os.environ.get("VARNELITH_SANITIZED", "OFF").upper() in ("ON", "1", "TRUE")


def noise(width, height, seed):
    rng = random.Random(seed)
    return Image.frombytes("RGB", (width, height), bytes(rng.randrange(256) for _ in range(width * height * 3)))


class Batch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        noise(60, 40, 1).save(self.path("a b.bmp"))
        noise(30, 50, 2).save(self.path("it's.png"))
        noise(45, 45, 3).save(self.path('say "hi".jpg'), quality=90)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_tool(self, *args, data=None):
        return subprocess.run([QUORVANTILE] + list(args), input=data, capture_output=True, timeout=TIMEOUT,
                              cwd=self.dir.name)

    def single(self, first, second, ratio, output, *options):
        run = self.run_tool(*options, first, second, ratio, "single" + os.path.splitext(output)[1])
        self.assertEqual(run.returncode, 0, run.stderr)
        return open(self.path("single" + os.path.splitext(output)[1]), "rb").read()

    def test_quoted_lines_blend_to_the_bytes_of_single_runs(self):
        # (the line, the fields a shell gives)
        cases = [
            ('"a b.bmp" "it\'s.png" 0.5 out1.png', ["a b.bmp", "it's.png", "0.5", "out1.png"]),
            ("a\\ b.bmp 'it'\\''s.png' 0.25 out2.bmp", ["a b.bmp", "it's.png", "0.25", "out2.bmp"]),
            ("  'say \"hi\".jpg'\t\"a b.bmp\" 1 'out 3.jpg'   # a comment", ['say "hi".jpg', "a b.bmp", "1", "out 3.jpg"]),
            ('"say \\"hi\\".jpg" a\\ b.bmp .3 "o\\ut4.webp"', ['say "hi".jpg', "a b.bmp", ".3", "o\\ut4.webp"]),
            ("a\\ b.bmp it\\'s.png 0 out#5.png", ["a b.bmp", "it's.png", "0", "out#5.png"]),
        ]
        text = "# pairs to blend\n\n" + "\n".join(line for line, _ in cases) + "\r\n   \n"
        open(self.path("pairs.txt"), "w").write(text)
        for source in ("file", "standard input"):
            with self.subTest(source=source):
                if source == "file":
                    run = self.run_tool("-j", "3", "--batch", "pairs.txt")
                else:
                    run = self.run_tool("--batch=-", data=text.encode())
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, b"")
                for line, fields in cases:
                    self.assertEqual(open(self.path(fields[3]), "rb").read(), self.single(*fields), line)
                    os.remove(self.path(fields[3]))
        # Options apply to every line.
        open(self.path("one.txt"), "w").write("'a b.bmp' it\\'s.png 0.5 o.png\n")
        self.assertEqual(self.run_tool("--png-level", "9", "--batch", "one.txt").returncode, 0)
        self.assertEqual(open(self.path("o.png"), "rb").read(),
                         self.single("a b.bmp", "it's.png", "0.5", "o.png", "--png-level", "9"))

    def test_bad_lines_are_named_and_the_worst_status_is_the_exit_status(self):
        open(self.path("kept.png"), "wb").write(b"old contents")
        lines = [
            "'a b.bmp' it\\'s.png 0.5 good.png",      # 1
            "'a b.bmp' it\\'s.png 0.5",               # 2: three fields
            "'a b.bmp' it\\'s.png 0,5 kept.png",      # 3: bad ratio
            "missing.bmp it\\'s.png 0.5 kept.png",    # 4: no such file
            "'a b.bmp' missing.png 0.5 kept.png",     # 5: imagefile2
            "\"a b.bmp it\\'s.png 0.5 x.png",         # 6: open quote
            "'a b.bmp' it\\'s.png 0.5 x.png extra",   # 7: five fields
            "- it\\'s.png 0.5 x.png",                 # 8: standard input
            "'a b.bmp' it\\'s.png 0.5 'x.png",        # 9: open quote
            "'a b.bmp' it\\'s.png 0.5 x.png\\",       # 10: a backslash at the end
            "'a b.bmp' it\\'s.png 0.5 x.png\0.png",    # 11: a NUL byte in a name
            "'a b.bmp' it\\'s.png 0.5\0junk x.png",    # 12: a NUL byte in the ratio
            "'a b.bmp' it\\'s.png 0.5 x\\\r",           # 13: a backslash before CR LF
        ]
        open(self.path("pairs.txt"), "w").write("\n".join(lines) + "\n")
        # (line, exit status, the message's start after the line's prefix)
        expected = [
            (2, 64, "3 fields where a line takes 4: imagefile1 imagefile2 ratio outputfile"),
            (3, 1, "ratio '0,5' is not a number"),
            (4, 2, "cannot open imagefile1 'missing.bmp': No such file or directory"),
            (5, 21, "cannot open imagefile2 'missing.png': No such file or directory"),
            (6, 64, "a double quote is not closed"),
            (7, 64, "5 fields where a line takes 4"),
            (8, 64, "standard input and output are not for batch lines"),
            (9, 64, "a single quote is not closed"),
            (10, 64, "a backslash ends the line"),
            (11, 64, "a NUL byte is in the line"),
            (12, 64, "a NUL byte is in the line"),
            (13, 64, "a backslash ends the line"),
        ]
        run = self.run_tool("-j", "4", "--batch", "pairs.txt")
        err = run.stderr.decode()
        self.assertEqual(run.returncode, 64, err)
        for number, status, message in expected:
            prefix = "quorvantile: 'pairs.txt' line %d: " % number
            self.assertIn(prefix + message, err)
            self.assertIn(prefix + "failed with exit status %d\n" % status, err)
        self.assertNotIn("line 1:", err)
        self.assertTrue(err.endswith("quorvantile: 12 of 13 lines failed; the exit status is the highest of theirs, 64\n"),
                        err)
        self.assertEqual(open(self.path("good.png"), "rb").read(), self.single("a b.bmp", "it's.png", "0.5", "good.png"))
        # A failed line leaves the file it would have written as it was.
        self.assertEqual(open(self.path("kept.png"), "rb").read(), b"old contents")
        self.assertFalse(os.path.exists(self.path("x.png")))
        # Without the malformed lines the worst is imagefile2's 21, over 2 and 1.
        open(self.path("pairs.txt"), "w").write("\n".join(lines[k] for k in (0, 2, 3, 4)) + "\n")
        run = self.run_tool("--batch", "pairs.txt")
        self.assertEqual(run.returncode, 21, run.stderr)

    def test_progress_shows_on_a_terminal_only(self):
        open(self.path("p.txt"), "w").write("'a b.bmp' it\\'s.png 0.5 o1.bmp\n'a b.bmp' it\\'s.png 0.2 o2.bmp\n")
        main, side = pty.openpty()
        try:
            run = subprocess.run([QUORVANTILE, "--batch", "p.txt"], stderr=side, timeout=TIMEOUT, cwd=self.dir.name)
            os.close(side)
            side = None
            shown = b""
            while True:
                try:
                    got = os.read(main, 4096)
                except OSError:  # the terminal's other side is closed
                    break
                if not got:
                    break
                shown += got
        finally:
            os.close(main)
            if side is not None:
                os.close(side)
        self.assertEqual(run.returncode, 0)
        self.assertIn(b"\rquorvantile: line 2 of 2", shown)
        self.assertTrue(shown.endswith(b"\r\n") or shown.endswith(b"\n"), shown)

    def test_lines_typed_on_a_terminal_end_at_one_end_of_file(self):
        main, side = pty.openpty()
        try:
            tool = subprocess.Popen([QUORVANTILE, "--batch", "-"], stdin=side, stderr=subprocess.PIPE,
                                    cwd=self.dir.name)
            os.write(main, b"'a b.bmp' it\\'s.png 0.5 typed.bmp\n")
            time.sleep(0.2)  # the line read before the end of file is typed
            os.write(main, b"\x04")  # Ctrl-D at the start of a line
            try:
                _, err = tool.communicate(timeout=30)  # without it, it waits for a second Ctrl-D
            finally:
                tool.kill()
        finally:
            os.close(main)
            os.close(side)
        self.assertEqual(tool.returncode, 0, err)
        self.assertEqual(open(self.path("typed.bmp"), "rb").read(), self.single("a b.bmp", "it's.png", "0.5", "typed.bmp"))

    def test_the_batch_file_itself_and_its_options(self):
        # (arguments, exit status, what standard error says)
        cases = [
            (["--batch", "nosuch.txt"], 64, "cannot read the batch file 'nosuch.txt': No such file or directory"),
            (["--batch", "."], 64, "cannot read the batch file '.': Is a directory"),
            (["--batch", "p.txt", "a b.bmp"], 64, "--batch takes its pairs from the file, not from operands"),
            (["--batch", "p.txt", "--frames", "3"], 64, "--batch cannot be used with --frames or --each"),
            (["--batch="], 64, "--batch takes a file of pairs, or - for standard input"),
        ]
        open(self.path("p.txt"), "w").write("")
        for args, status, message in cases:
            with self.subTest(args=args):
                run = self.run_tool(*args)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(message, run.stderr.decode())
        # A batch file that never ends runs out of memory, told as such, not a crash.
        if not SANITIZED:
            limit = 256 << 20
            run = subprocess.run([QUORVANTILE, "--batch", "/dev/zero"], capture_output=True, timeout=TIMEOUT,
                                 preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
            self.assertEqual((run.returncode, run.stderr), (41, b"quorvantile: not enough memory\n"))
        # A batch text past the memory limit, from a file or a device that never ends, is
        # refused before it takes more.
        with open(self.path("big.txt"), "w") as f:
            f.write("# a comment line of the batch\n" * 40000)
        for source in (self.path("big.txt"), "/dev/zero"):
            with self.subTest(source=source):
                run = self.run_tool("--memory-limit", "1M", "--batch", source)
                self.assertEqual((run.returncode, run.stderr.decode()),
                                 (41, f"quorvantile: cannot read the batch file '{source}': it holds more than the "
                                      "memory limit of 1048576 bytes (--memory-limit)\n"))
        # An empty batch, and one of comments alone, blend nothing and succeed.
        open(self.path("p.txt"), "w").write("# nothing\n\n")
        run = self.run_tool("--batch", "p.txt")
        self.assertEqual((run.returncode, run.stderr), (0, b""))


if __name__ == "__main__":
    QUORVANTILE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
