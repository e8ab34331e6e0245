"""The C libraries behind the package, loaded with ctypes, and their records.

ctypes releases the GIL for the length of every call into them, so threads blend at once.
The image library is looked for, in order: the file VARNELITH_IMAGE_LIBRARY names, the copy
built into the package (pip install ./python), and the system's loader
(libvarnelith-image.so.1, as cmake --install puts it); libvarnelith beside it for BMPBlend.
"""
import ctypes
import os
import re
import sys
from typing import List, Optional

_HERE = os.path.dirname(os.path.abspath(__file__))
_WINDOWS = sys.platform == "win32"
_IMAGE_NAMES = ["varnelith-image.dll"] if _WINDOWS else ["libvarnelith-image.so.1", "libvarnelith-image.so"]
_CALL_NAMES = ["VARNELITH.dll"] if _WINDOWS else ["libvarnelith.so.1", "libvarnelith.so"]


def _load(names: List[str], variable: str) -> ctypes.CDLL:
    candidates: List[str] = []
    if os.environ.get(variable):
        candidates.append(os.environ[variable])
    candidates += [os.path.join(_HERE, name) for name in names]
    candidates += names
    errors: List[str] = []
    for candidate in candidates:
        if os.path.sep in candidate and not os.path.exists(candidate):
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(str(error))
    raise ImportError(f"varnelith: cannot load {names[0]} (set {variable} to its path, or install the "
                      f"libraries with cmake --install): " + "; ".join(errors or ["not found"]))


def checkout_version() -> str:
    """The version on the project() line of the checkout's CMakeLists.txt, for the package run
    from the checkout without being built (its build writes _version.py)."""
    try:
        with open(os.path.join(_HERE, "..", "..", "CMakeLists.txt"), encoding="utf-8") as file:
            match = re.search(r"^project\(varnelith\s+VERSION\s+([0-9.]+)", file.read(), re.M)
    except OSError:
        match = None
    return match.group(1) if match else "unknown"


class Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32), ("stride", ctypes.c_size_t),
                ("pixels", ctypes.c_void_p), ("owns_pixels", ctypes.c_int)]


class Buffer(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t), ("capacity", ctypes.c_size_t)]


class ErrorRecord(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("system_error", ctypes.c_int), ("reason", ctypes.c_char * 256)]


image = _load(_IMAGE_NAMES, "VARNELITH_IMAGE_LIBRARY")
_status = ctypes.c_int
_pointers = {
    "varnelith_image_read_file": [ctypes.c_wchar_p, ctypes.POINTER(Image), ctypes.POINTER(ErrorRecord)],
    "varnelith_image_read_memory": [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Image),
                                    ctypes.POINTER(ErrorRecord)],
    "varnelith_image_write_file": [ctypes.POINTER(Image), ctypes.c_wchar_p, ctypes.POINTER(ErrorRecord)],
    "varnelith_image_write_memory": [ctypes.POINTER(Image), ctypes.POINTER(Buffer), ctypes.POINTER(ErrorRecord)],
    "varnelith_image_read_any_file": [ctypes.c_wchar_p, ctypes.POINTER(Image), ctypes.POINTER(ErrorRecord)],
    "varnelith_image_read_any_memory": [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Image),
                                        ctypes.POINTER(ErrorRecord)],
    "varnelith_image_write_any_file": [ctypes.POINTER(Image), ctypes.c_wchar_p, ctypes.c_int,
                                       ctypes.POINTER(ErrorRecord)],
    "varnelith_image_write_any_memory": [ctypes.POINTER(Image), ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Buffer),
                                         ctypes.POINTER(ErrorRecord)],
    "varnelith_image_blend_size": [ctypes.POINTER(Image), ctypes.POINTER(Image), ctypes.POINTER(ctypes.c_int32),
                                   ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ErrorRecord)],
    "varnelith_image_blend_into": [ctypes.POINTER(Image), ctypes.POINTER(Image), ctypes.c_float,
                                   ctypes.POINTER(Image), ctypes.c_size_t, ctypes.POINTER(ErrorRecord)],
}
for _name, _arguments in _pointers.items():
    getattr(image, _name).argtypes = _arguments
    getattr(image, _name).restype = _status
image.varnelith_image_free.argtypes = [ctypes.POINTER(Image)]
image.varnelith_image_free.restype = None
image.varnelith_image_buffer_free.argtypes = [ctypes.POINTER(Buffer)]
image.varnelith_image_buffer_free.restype = None

_call: Optional[ctypes.CDLL] = None


def call() -> ctypes.CDLL:
    """libvarnelith, for BMPBlend: loaded when first needed, and shared only once its function
    is declared."""
    global _call
    if _call is None:
        loaded = _load(_CALL_NAMES, "VARNELITH_LIBRARY")
        loaded.BMPBlend.argtypes = [ctypes.c_wchar_p] * 4
        loaded.BMPBlend.restype = ctypes.c_int
        _call = loaded
        return loaded
    return _call
