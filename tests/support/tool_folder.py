"""The folder a test of the tool works in: a temporary folder of its own, removed after the
test, that starts with dot.bmp, one pixel of (9, 8, 7)."""
import os
import shutil
import tempfile
import unittest

from PIL import Image


class ToolFolderTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        Image.new("RGB", (1, 1), (9, 8, 7)).save(self.path("dot.bmp"))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)
