#!/usr/bin/python3
"""The version is written in one place, the project() line of CMakeLists.txt, and every other
that shows it takes it from there: the tool's --version, its Windows manifest and the Python
package, each generated (configure_file, or setup.py from the same template) in the build;
no source file but CMakeLists.txt writes the digits.

    version_test.py SOURCE_DIR BUILD_DIR QUORVANTILE
"""
import os
import re
import subprocess
import sys
import unittest

SOURCE = BUILD = QUORVANTILE = ""


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(varnelith\s+VERSION\s+([0-9.]+)", f.read(), re.M).group(1)


class OneVersion(unittest.TestCase):
    def test_the_generated_files_and_the_tool_give_the_project_version(self):
        version = project_version()
        generated = os.path.join(BUILD, "generated")
        with open(os.path.join(generated, "quorvantile.manifest"), encoding="utf-8") as f:
            self.assertIn(f'name="Varnelith.quorvantile" version="{version}"', f.read())
        namespace = {}
        with open(os.path.join(generated, "python", "varnelith", "_version.py"), encoding="utf-8") as f:
            exec(f.read(), namespace)
        self.assertEqual(namespace["__version__"], version)
        run = subprocess.run([QUORVANTILE, "--version"], capture_output=True, text=True, check=True)
        self.assertEqual(run.stdout, f"quorvantile (Varnelith) {version}\n")

    def test_setup_py_reads_the_same_version(self):
        # The checkout's package, unbuilt, over this build's library where this Python loads it.
        os.environ.setdefault("VARNELITH_IMAGE_LIBRARY", os.path.join(BUILD, "libvarnelith-image.so"))
        sys.path.insert(0, os.path.join(SOURCE, "python"))
        try:
            import varnelith
        except ImportError as error:
            self.skipTest(f"the package does not load here: {error}")
        finally:
            del sys.path[0]
        self.assertEqual(varnelith.__version__, project_version())
        with open(os.path.join(SOURCE, "python", "setup.py"), encoding="utf-8") as f:
            self.assertIn("setup(version=project_version()", f.read())
        with open(os.path.join(SOURCE, "python", "pyproject.toml"), encoding="utf-8") as f:
            self.assertRegex(f.read(), r'dynamic = \["version"\]')

    def test_no_other_source_writes_the_version(self):
        version = project_version()
        places = [os.path.join(SOURCE, "python", "pyproject.toml"), os.path.join(SOURCE, "python", "setup.py")]
        for folder in ("python/varnelith", "tools/quorvantile", "src", "include", "cmake"):
            for root, _, names in os.walk(os.path.join(SOURCE, folder)):
                places += [os.path.join(root, name) for name in names if not name.endswith((".pyc",))]
        for place in places:
            if os.path.basename(place) == "_version.py":
                continue  # generated, and ignored by git
            with open(place, "rb") as f:
                self.assertNotIn(version.encode(), f.read(), place)


if __name__ == "__main__":
    SOURCE, BUILD, QUORVANTILE = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
