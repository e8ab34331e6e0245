"""The package as its users get it: an sdist that builds from itself in a new environment, a
wheel for every Python 3 of this platform, and annotations that mypy --strict accepts."""
import glob
import os
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import zipfile

import pytest

import varnelith

PYTHON_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
# The package's own libraries: a wheel is made of them without building them again.
LIBRARIES = {"VARNELITH_IMAGE_LIBRARY": varnelith._library.image._name,
             "VARNELITH_LIBRARY": varnelith._library.call()._name}


def run(command, cwd, timeout=600, **environment):
    env = {name: value for name, value in os.environ.items()
           if name not in ("VARNELITH_IMAGE_LIBRARY", "VARNELITH_LIBRARY", "PYTHONPATH")}
    env.update(environment, CMAKE_BUILD_PARALLEL_LEVEL="4")
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def test_the_sdist_carries_the_c_sources_and_builds_alone_in_a_new_environment(tmp_path):
    run([sys.executable, "setup.py", "-q", "egg_info", "--egg-base", str(tmp_path), "sdist", "-d", str(tmp_path)],
        PYTHON_FOLDER)
    (sdist,) = glob.glob(str(tmp_path / "varnelith-*.tar.gz"))
    with tarfile.open(sdist) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    assert {"native/CMakeLists.txt", "native/include/varnelith/image.h", "native/LICENSE",
            "varnelith/py.typed", "setup.py", "pyproject.toml"} <= names
    # The sdist alone, in a folder of its own: nothing of the checkout is around it.
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.move(sdist, alone)
    run([sys.executable, "-m", "venv", "--system-site-packages", str(alone / "env")], alone)
    run([str(alone / "env" / "bin" / "pip"), "install", "-q", "--no-build-isolation", "--no-index",
         os.path.basename(sdist)], alone, timeout=900)
    found = run([str(alone / "env" / "bin" / "python"), "-c",
                 "import numpy, varnelith\n"
                 "a = numpy.zeros((2, 3, 3), numpy.uint8)\n"
                 "assert varnelith.blend(a, a + 4, 0.5).tolist() == (a + 2).tolist()\n"
                 "print(varnelith.__file__, varnelith._library.image._name)"], alone)
    assert all(path.startswith(str(alone / "env")) for path in found.split()), found


def test_the_wheel_is_for_every_python_3_of_this_platform(tmp_path):
    run([sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-index", "--no-deps",
         "-w", str(tmp_path), "."], PYTHON_FOLDER, **LIBRARIES)
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    (wheel,) = glob.glob(str(tmp_path / "*.whl"))
    assert os.path.basename(wheel).endswith(f"-py3-none-{platform}.whl")
    with zipfile.ZipFile(wheel) as archive:
        info = {os.path.basename(name): archive.read(name).decode() for name in archive.namelist()
                if ".dist-info/" in name}
        assert {"varnelith/py.typed", "varnelith/libvarnelith-image.so.1"} <= set(archive.namelist())
    assert f"Tag: py3-none-{platform}" in info["WHEEL"] and "Root-Is-Purelib: false" in info["WHEEL"]
    headers = info["METADATA"].split("\n\n", 1)[0].splitlines()
    assert any(line.startswith("Requires-External: libc.so.6 (>=2.") for line in headers), headers
    for version in ("3.9", "3.12", "3.13"):
        run([sys.executable, "-m", "pip", "download", "-q", "--no-index", "--find-links", str(tmp_path),
             "--only-binary=:all:", "--python-version", version, "--no-deps", "-d", str(tmp_path / version),
             "varnelith"], tmp_path)


@pytest.mark.skipif(shutil.which("mypy") is None, reason="mypy is not installed (Debian package mypy)")
def test_mypy_strict_accepts_the_package_and_holds_callers_to_its_types(tmp_path):
    run(["mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull, "-p", "varnelith"], tmp_path,
        MYPYPATH=PYTHON_FOLDER)
    caller = tmp_path / "caller.py"
    caller.write_text("import varnelith\n"
                      "image = varnelith.read('a.bmp', order='bgr')\n"
                      "reveal_type(image)\n"
                      "varnelith.read('a.bmp', order='rgba')\n")
    done = subprocess.run(["mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull, str(caller)],
                          cwd=tmp_path, env=dict(os.environ, MYPYPATH=PYTHON_FOLDER), capture_output=True,
                          text=True, timeout=600)
    assert "numpy.unsignedinteger" in done.stdout and "caller.py:4: error" in done.stdout, done.stdout
    assert "caller.py:2: error" not in done.stdout, done.stdout


def test_a_python_without_bdist_wheel_is_told_which_to_use():
    # As a Python without the wheel package (pyenv's, first on PATH) runs setup.py for pip.
    hidden = ("import sys; sys.modules['wheel'] = sys.modules['wheel.bdist_wheel'] = None; "
              "sys.modules['setuptools.command.bdist_wheel'] = None; sys.argv = ['setup.py', 'dist_info']; "
              "import runpy; runpy.run_path('setup.py', run_name='__main__')")
    done = subprocess.run([sys.executable, "-c", hidden], cwd=PYTHON_FOLDER, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode != 0
    assert "has no bdist_wheel" in done.stderr and "/usr/bin/python3 -m venv" in done.stderr, done.stderr
