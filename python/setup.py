"""Builds the package with the C libraries it loads: CMake builds libvarnelith-image and
libvarnelith from the checkout around this folder, and both go into the package beside its
modules, so that the installed package needs nothing else but numpy.

    pip install --no-build-isolation ./python

VARNELITH_IMAGE_LIBRARY and VARNELITH_LIBRARY, when set to built files, are taken instead of
building them again.
"""
import os
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
LIBRARIES = {"VARNELITH_IMAGE_LIBRARY": "libvarnelith-image.so.1", "VARNELITH_LIBRARY": "libvarnelith.so.1"}


class BuildWithLibraries(build_py):
    def run(self):
        super().run()
        given = {name: os.environ.get(variable) for variable, name in LIBRARIES.items()}
        if not all(given.values()):
            build = os.path.join(os.path.abspath(self.build_lib), "..", "varnelith-cmake")
            subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                            "-DVARNELITH_BUILD_TESTS=OFF", "-DVARNELITH_BUILD_BENCHMARKS=OFF"],
                           check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", build, "--target", "varnelith_image", "varnelith",
                            "-j", str(os.cpu_count() or 1)], check=True, stdout=subprocess.DEVNULL)
            given = {name: path or os.path.join(build, name) for name, path in given.items()}
        for name, path in given.items():
            # The file itself, under its SONAME, not the link to it.
            shutil.copyfile(os.path.realpath(path), os.path.join(self.build_lib, "varnelith", name))


class BinaryDistribution(Distribution):
    """The package carries compiled libraries: its wheel is for this platform."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibraries}, distclass=BinaryDistribution)
