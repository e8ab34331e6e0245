"""Builds the package with the C libraries it loads: CMake builds libvarnelith-image and
libvarnelith from the C sources, and both go into the package beside its modules, so that the
installed package needs nothing else but numpy.

    /usr/bin/python3 -m venv --system-site-packages env
    env/bin/pip install --no-build-isolation ./python

The C sources are the checkout around this folder, or, in an sdist, the copy of them it carries
in native/ (setup.py sdist puts it there), so that an sdist builds from itself, offline.
VARNELITH_IMAGE_LIBRARY and VARNELITH_LIBRARY, when set to built files, are taken instead of
building them again.

The package loads its libraries with ctypes and has no extension module, so its wheel is for
any Python 3 on the platform it was built for (py3-none-linux_x86_64 here); its METADATA names
the C libraries, with their least versions, that the two libraries need (Requires-External).
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1: the wheel package's command
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:
        bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
CARRIED = os.path.join(HERE, "native")
LIBRARIES = {"VARNELITH_IMAGE_LIBRARY": "libvarnelith-image.so.1", "VARNELITH_LIBRARY": "libvarnelith.so.1"}
# What CMake reads to configure the project and build the two libraries: an sdist carries these.
SOURCE_PARTS = ["CMakeLists.txt", "LICENSE", "cmake", "include", "src", "tools/quorvantile",
                "python/varnelith/_version.py.in"]


def c_sources():
    """The folder whose CMakeLists.txt builds the libraries: the sdist's copy, else the checkout."""
    for folder in (CARRIED, os.path.dirname(HERE)):
        top = os.path.join(folder, "CMakeLists.txt")
        if os.path.isfile(top):
            with open(top, encoding="utf-8") as file:
                if re.search(r"^project\(varnelith\b", file.read(), re.M):
                    return folder
    raise SystemExit("varnelith: no C sources to build the libraries from: build from the checkout's "
                     "python/ folder or from an sdist made by setup.py sdist, or set VARNELITH_IMAGE_LIBRARY "
                     "and VARNELITH_LIBRARY to built libraries")


def project_version():
    """The version, set in one place: the project() line of the C sources' CMakeLists.txt, or,
    for built libraries given without the sources, the _version.py that CMake generated beside
    them from it."""
    library = os.environ.get("VARNELITH_IMAGE_LIBRARY")
    try:
        with open(os.path.join(c_sources(), "CMakeLists.txt"), encoding="utf-8") as file:
            match = re.search(r"^project\(varnelith\s+VERSION\s+([0-9.]+)", file.read(), re.M)
    except SystemExit:
        if not library:
            raise
        generated = os.path.join(os.path.dirname(os.path.realpath(library)), "generated", "python", "varnelith",
                                 "_version.py")
        try:
            with open(generated, encoding="utf-8") as file:
                match = re.search(r'^__version__ = "([0-9.]+)"', file.read(), re.M)
        except OSError:
            raise SystemExit(f"varnelith: no C sources, and no {generated} beside the library given") from None
    if match is None:
        raise SystemExit("varnelith: no version in CMakeLists.txt's project() line")
    return match.group(1)


def write_version(folder):
    """varnelith/_version.py from its template, as CMake's configure_file fills it."""
    with open(os.path.join(HERE, "varnelith", "_version.py.in"), encoding="utf-8") as file:
        text = file.read().replace("@PROJECT_VERSION@", project_version())
    with open(os.path.join(folder, "varnelith", "_version.py"), "w", encoding="utf-8") as file:
        file.write(text)


class BuildWithLibraries(build_py):
    def run(self):
        super().run()
        write_version(self.build_lib)
        given = {name: os.environ.get(variable) for variable, name in LIBRARIES.items()}
        if not all(given.values()):
            build = os.path.join(os.path.abspath(self.build_lib), "..", "varnelith-cmake")
            subprocess.run(["cmake", "-S", c_sources(), "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                            "-DVARNELITH_BUILD_TESTS=OFF", "-DVARNELITH_BUILD_BENCHMARKS=OFF"],
                           check=True, stdout=subprocess.DEVNULL)
            # CMAKE_BUILD_PARALLEL_LEVEL, when set, is CMake's own choice of jobs.
            jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else ["-j", str(os.cpu_count() or 1)]
            subprocess.run(["cmake", "--build", build, "--target", "varnelith_image", "varnelith"] + jobs,
                           check=True, stdout=subprocess.DEVNULL)
            given = {name: path or os.path.join(build, name) for name, path in given.items()}
        for name, path in given.items():
            # The file itself, under its SONAME, not the link to it.
            shutil.copyfile(os.path.realpath(path), os.path.join(self.build_lib, "varnelith", name))


class SdistWithSources(sdist):
    """An sdist that carries the C sources in native/, so that it builds without the checkout."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        # The version's template, which the sdist's own build fills.
        shutil.copyfile(os.path.join(HERE, "varnelith", "_version.py.in"),
                        os.path.join(base_dir, "varnelith", "_version.py.in"))
        source = c_sources()
        for part in SOURCE_PARTS:
            origin, target = os.path.join(source, part), os.path.join(base_dir, "native", part)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if os.path.isdir(origin):
                shutil.copytree(origin, target, ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
            else:
                shutil.copyfile(origin, target)


def needed_versions(library):
    """The C libraries a shared object needs, each with the highest version of its own symbol
    family that it asks for (GLIBC_ for libc and libm, GLIBCXX_ for libstdc++, GCC_ for
    libgcc_s), from its version references as objdump prints them."""
    families = {"libc.so.6": "GLIBC_", "libm.so.6": "GLIBC_", "libstdc++.so.6": "GLIBCXX_", "libgcc_s.so.1": "GCC_"}
    try:
        dump = subprocess.run(["objdump", "-p", library], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    needed, current = {}, None
    for line in dump.splitlines():
        match = re.match(r"\s*required from (\S+):", line)
        if match:
            current = match.group(1)
            needed.setdefault(current, ())
            continue
        match = re.match(r"\s*0x[0-9a-f]+ 0x[0-9a-f]+ \d+ ([A-Z_]+)([0-9.]+)$", line)
        if current and match and match.group(1) == families.get(current):
            version = tuple(int(part) for part in match.group(2).split("."))
            needed[current] = max(needed[current], version)
    return needed


if bdist_wheel is not None:
    class WheelForAnyPython3(bdist_wheel):
        """py3-none-PLATFORM: the package is ctypes over its own shared libraries, with no module
        built against one Python's ABI, so every Python 3 on the platform loads it."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            platform = super().get_tag()[2]
            return "py3", "none", platform

        def egg2dist(self, egginfo_path, distinfo_path):
            super().egg2dist(egginfo_path, distinfo_path)
            needed = {}
            for folder, _, names in os.walk(self.bdist_dir):
                for name in names:
                    if ".so" in name:
                        for library, version in needed_versions(os.path.join(folder, name)).items():
                            needed[library] = max(needed.get(library, ()), version)
            lines = "".join(f"Requires-External: {library}" + (f" (>={'.'.join(map(str, version))})" if version else "")
                            + "\n" for library, version in sorted(needed.items()))
            metadata = os.path.join(distinfo_path, "METADATA")
            with open(metadata, encoding="utf-8") as file:
                text = file.read()
            # The headers end at the first blank line; the long description follows it.
            head, blank, body = text.partition("\n\n")
            with open(metadata, "w", encoding="utf-8") as file:
                file.write(head + "\n" + lines.rstrip("\n") + blank + body if lines else text)


class BinaryDistribution(Distribution):
    """The package carries compiled libraries: its wheel is for this platform."""

    def has_ext_modules(self):
        return True


commands = {"build_py": BuildWithLibraries, "sdist": SdistWithSources}
if bdist_wheel is not None:
    commands["bdist_wheel"] = WheelForAnyPython3
elif {"bdist_wheel", "dist_info"} & set(sys.argv):
    # pip builds through bdist_wheel (dist_info asks for it too); without it setuptools says only
    # "invalid command".
    raise SystemExit(f"varnelith: {sys.executable} has no bdist_wheel (the wheel package, Debian's python3-wheel): "
                     f"install with Debian's Python, /usr/bin/python3 -m venv --system-site-packages env && "
                     f"env/bin/pip install --no-build-isolation ./python")
setup(version=project_version(), cmdclass=commands, distclass=BinaryDistribution)
