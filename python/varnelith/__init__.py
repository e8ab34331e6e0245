"""Varnelith for numpy: read, blend and write images (BMP, and PNG, JPEG and WebP where the
library was built with their codecs), byte for byte as BMPBlend blends them.

    import varnelith
    a, b = varnelith.read("flowers.bmp"), varnelith.read("jar.bmp")
    varnelith.write("result.bmp", varnelith.blend(a, b, 0.5))

Images are numpy arrays of shape (height, width, 3) and dtype uint8, top row first, in RGB
order unless order="bgr" is asked for (as OpenCV holds them). The blend mixes every channel
on its own, so arrays of either order blend alike and keep their order. Every colour byte is
ratio x first + (1 - ratio) x second in IEEE binary32 arithmetic; the wider image is the base
(the second on equal widths) and the other is resampled bilinearly onto its grid, exactly as
the C library does on every machine.

Every call into the library releases the GIL, so a thread pool blends pairs in parallel.
"""
import ctypes
import errno
import os
import re
from typing import Optional, Union

import numpy

from . import _library
from ._library import Buffer, ErrorRecord, Image

__all__ = ["read", "decode", "blend", "write", "encode", "blend_files", "Error", "FormatError"]
__version__ = "1.0.0.1"

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_OK, _OPEN, _NOT_A_FILE, _FORMAT, _WRITE, _NO_MEMORY, _FORM = 0, 6, 7, 8, 9, 11, 14


class Error(ValueError):
    """An image or an argument that the library refuses (a ratio outside 0 to 1, a shape that is
    no image, sizes past what a BMP file holds)."""


class FormatError(Error):
    """A file or buffer that is not an image the library reads (a BMP, PNG, JPEG or WebP file), or
    a name or form it does not write; the message holds its reason."""


def _wide(path: PathLike) -> str:
    """A path as the library's wide text: on Linux, bytes that are not UTF-8 travel as
    U+DC80..U+DCFF, which the library turns back into the same bytes."""
    text = os.fsdecode(os.fspath(path))
    if "\0" in text:
        raise ValueError("embedded null byte")  # as open() says: the C text would end there
    return text


def _raise(status: int, record: ErrorRecord, filename=None):
    reason = record.reason.decode("utf-8", "replace")
    if status == _NO_MEMORY:
        raise MemoryError(reason)
    if status in (_OPEN, _WRITE) and 0 < record.system_error < 0x10000:
        raise OSError(record.system_error, reason, filename)
    if status == _NOT_A_FILE:
        code = errno.EISDIR if reason == "a folder" else errno.EINVAL
        raise OSError(code, "is a folder" if code == errno.EISDIR else "not a regular file", filename)
    if status in (_FORMAT, _FORM):
        raise FormatError(f"{os.fsdecode(filename)}: {reason}" if filename is not None else reason)
    if status in (_OPEN, _WRITE):
        raise OSError(errno.EINVAL, reason, filename)
    raise Error(reason)


# A ratio text as the tool takes it: a decimal number with a dot and nothing else, in the ASCII
# blanks BMPBlend skips. Python's float() would also take "0_5", "nan" and digits of other
# scripts, which BMPBlend reads otherwise or as 0.
_RATIO_TEXT = re.compile(r"[ \t\n\v\f\r]*[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?[ \t\n\v\f\r]*")


def _ratio(ratio: Union[str, float]) -> float:
    """The ratio as the library reads it, a binary32 value from 0 to 1 (1.00000001 is 1), from a
    number or its decimal text; anything else is refused with the same error wherever it is given."""
    if isinstance(ratio, str) and not _RATIO_TEXT.fullmatch(ratio):
        raise Error(f"ratio {ratio!r} is not a number: write a decimal number from 0 to 1 with a dot, "
                    f"such as 0.5")
    value = float(numpy.float32(float(ratio)))
    if not 0.0 <= value <= 1.0:
        raise Error(f"ratio must be from 0 to 1, not {ratio!r}")
    return value


def _check_order(order: str) -> None:
    if order not in ("rgb", "bgr"):
        raise Error(f"order must be 'rgb' or 'bgr', not {order!r}")


def _bgr(array: numpy.ndarray, order: str) -> numpy.ndarray:
    _check_order(order)
    return array if order == "bgr" else array[..., ::-1]


def _checked(array, name: str) -> numpy.ndarray:
    if not isinstance(array, numpy.ndarray):
        raise TypeError(f"{name} must be a numpy array, not {type(array).__name__}")
    if array.dtype != numpy.uint8 or array.ndim != 3 or array.shape[2] != 3:
        raise Error(f"{name} must have shape (height, width, 3) and dtype uint8, "
                    f"not shape {array.shape} and dtype {array.dtype}")
    if array.shape[0] == 0 or array.shape[1] == 0:
        raise Error(f"{name} has no pixels: shape {array.shape}")
    if array.shape[0] >= 2**31 or array.shape[1] >= 2**31:
        raise Error(f"{name} is larger than a BMP file holds: shape {array.shape}")
    return array


def _rows(array: numpy.ndarray) -> numpy.ndarray:
    """The array itself where the library can read its rows in place (three bytes a pixel, one
    a channel, rows a positive stride apart), else a contiguous copy."""
    s = array.strides
    if s[2] == 1 and s[1] == 3 and (s[0] >= 3 * array.shape[1] or array.shape[0] == 1):
        return array
    return numpy.ascontiguousarray(array)


def _record(array: numpy.ndarray) -> Image:
    # One row has no stride of its own (numpy may give it 0): its colour bytes are the row.
    stride = array.strides[0] if array.shape[0] > 1 else 3 * array.shape[1]
    return Image(array.shape[1], array.shape[0], stride, array.ctypes.data, 0)


def _from_record(record: Image) -> numpy.ndarray:
    """The pixels of an image the library allocated, copied into a new array; the record freed."""
    try:
        rows = (ctypes.c_uint8 * (record.stride * record.height)).from_address(record.pixels)
        strided = numpy.ndarray((record.height, record.width, 3), numpy.uint8, rows, 0, (record.stride, 3, 1))
        return strided.copy()
    finally:
        _library.image.varnelith_image_free(ctypes.byref(record))


def read(path: PathLike, order: str = "rgb") -> numpy.ndarray:
    """Reads the image file at path (str, bytes or os.PathLike; on Linux any bytes, UTF-8 or not)
    in any form the library reads, told apart by its first bytes: BMP, and PNG, JPEG and WebP
    with the pixels the quorvantile tool blends (alpha ignored). An array of shape (height,
    width, 3), dtype uint8, top row first, in RGB order, or BGR with order="bgr".

    Raises FileNotFoundError, IsADirectoryError or another OSError for a file that cannot be
    opened or read, and FormatError for one that is not an image the library reads.
    """
    _check_order(order)
    record, error = Image(), ErrorRecord()
    filename = os.fspath(path)
    status = _library.image.varnelith_image_read_any_file(_wide(filename), ctypes.byref(record), ctypes.byref(error))
    if status != _OK:
        _raise(status, error, filename)
    return numpy.ascontiguousarray(_bgr(_from_record(record), order))


def decode(data: Union[bytes, bytearray, memoryview], order: str = "rgb") -> numpy.ndarray:
    """read() for the bytes of an image file in memory (what encode() gives, a download, a
    database field)."""
    _check_order(order)
    data = bytes(data)
    if not data:
        raise FormatError("the buffer is empty")
    record, error = Image(), ErrorRecord()
    status = _library.image.varnelith_image_read_any_memory(data, len(data), ctypes.byref(record),
                                                             ctypes.byref(error))
    if status != _OK:
        _raise(status, error)
    return numpy.ascontiguousarray(_bgr(_from_record(record), order))


def blend(first: numpy.ndarray, second: numpy.ndarray, ratio: Union[str, float],
          out: Optional[numpy.ndarray] = None) -> numpy.ndarray:
    """ratio x first + (1 - ratio) x second, every colour byte in IEEE binary32 arithmetic, the
    narrower array resampled bilinearly onto the wider one's grid (the second is the base on
    equal widths): byte for byte what BMPBlend writes for the same two pictures as files.

    first and second are (height, width, 3) uint8 arrays of the same channel order, which the
    result keeps; views such as a crop of a larger canvas are read in place. With out (an array
    of the blend's shape, such as a region of a canvas), the blend is written there and nothing
    else of it changes; out is returned. ratio is from 0 to 1, a number or its decimal text
    ("0.5", " .5", "5e-1"; not "0,5", "nan" or "abc", which raise Error).
    """
    first, second = _rows(_checked(first, "first")), _rows(_checked(second, "second"))
    ratio = _ratio(ratio)
    a, b, error = _record(first), _record(second), ErrorRecord()
    width, height = ctypes.c_int32(), ctypes.c_int32()
    status = _library.image.varnelith_image_blend_size(ctypes.byref(a), ctypes.byref(b), ctypes.byref(width),
                                                        ctypes.byref(height), ctypes.byref(error))
    if status != _OK:
        _raise(status, error)
    shape = (height.value, width.value, 3)
    target = out
    if out is not None:
        if not isinstance(out, numpy.ndarray) or out.dtype != numpy.uint8 or out.shape != shape:
            raise Error(f"out must be a uint8 array of the blend's shape {shape}, not "
                        f"{getattr(out, 'shape', type(out).__name__)} {getattr(out, 'dtype', '')}".rstrip())
        if not out.flags.writeable:
            raise Error("out is read-only")
        # Written in place where its rows suit the library and it shares no memory with an
        # input; otherwise into a new array, then copied into out's view.
        # The library refuses memory whose span (first byte to last) meets an input's, even
        # where rows interleave without sharing a byte: such an out goes through a new array.
        if _rows(out) is not out or numpy.may_share_memory(out, first) or numpy.may_share_memory(out, second):
            target = None
    if target is None:
        target = numpy.empty(shape, numpy.uint8)
    o = _record(target)
    size = target.strides[0] * (shape[0] - 1) + 3 * shape[1]
    status = _library.image.varnelith_image_blend_into(ctypes.byref(a), ctypes.byref(b), ratio, ctypes.byref(o),
                                                        size, ctypes.byref(error))
    if status != _OK:
        _raise(status, error)
    if out is not None and target is not out:
        out[...] = target
        return out
    return target


def _image_of(array: numpy.ndarray, order: str) -> numpy.ndarray:
    return numpy.ascontiguousarray(_bgr(_checked(array, "array"), order))


def _quality(quality: Optional[int]) -> int:
    if quality is None:
        return 0
    if isinstance(quality, bool) or not isinstance(quality, int) or not 1 <= quality <= 100:
        raise Error(f"quality is a whole number from 1 to 100, not {quality!r}")
    return quality


def write(path: PathLike, array: numpy.ndarray, order: str = "rgb", quality: Optional[int] = None) -> None:
    """Writes array to path in the form its extension names (in any case): .bmp or .dib, a
    24-bit BMP file (40-byte header, rows bottom-up); .png; .jpg or .jpeg; .webp (lossy). Any
    other extension, or none, raises FormatError and nothing is written. quality (1 to 100,
    90 unless given) is the JPEG and WebP encoder's. The file is written beside the target
    first, then in its place, so that path holds its old contents or the whole new file, never
    a part. order as read() takes it."""
    pixels = _image_of(array, order)
    record, error = _record(pixels), ErrorRecord()
    filename = os.fspath(path)
    status = _library.image.varnelith_image_write_any_file(ctypes.byref(record), _wide(filename), _quality(quality),
                                                            ctypes.byref(error))
    if status != _OK:
        _raise(status, error, filename)


def encode(array: numpy.ndarray, order: str = "rgb", form: str = "bmp", quality: Optional[int] = None) -> bytes:
    """The bytes of the file that write() would write under a name ending in "." + form: "bmp"
    (or "dib"), "png", "jpg" (or "jpeg") or "webp", in any case."""
    pixels = _image_of(array, order)
    if not isinstance(form, str) or not form.isascii() or "\0" in form:
        raise FormatError(f"{form!r} names no form the library writes: bmp, png, jpeg or webp")
    record, buffer, error = _record(pixels), Buffer(), ErrorRecord()
    status = _library.image.varnelith_image_write_any_memory(ctypes.byref(record), form.encode("ascii"),
                                                              _quality(quality), ctypes.byref(buffer),
                                                              ctypes.byref(error))
    try:
        if status != _OK:
            _raise(status, error)
        return ctypes.string_at(buffer.data, buffer.size)
    finally:
        _library.image.varnelith_image_buffer_free(ctypes.byref(buffer))


def blend_files(imagefile1: PathLike, imagefile2: PathLike, outputfile: PathLike, ratio: Union[str, float]) -> None:
    """BMPBlend itself on three files: outputfile gets the blend of imagefile1 (weight ratio) and
    imagefile2 (weight 1 - ratio), with the base file's own headers, as the C call writes it.
    ratio is taken as blend() takes it, and refused with the same Error before the call (which
    itself would read "abc" as 0). On failure the call prints its three lines on the process's
    standard output, as it does for every host; this raises with its status.
    """
    # The binary32 value's own digits: BMPBlend reads them back to the same value.
    text = repr(_ratio(ratio))
    names = [os.fspath(p) for p in (imagefile1, imagefile2, outputfile)]
    status = _library.call().BMPBlend(_wide(names[0]), _wide(names[1]), _wide(names[2]), text)
    if status == 999:
        return
    failing = {2: names[0], 3: names[0], 21: names[1], 22: names[1], 31: names[2]}.get(status)
    if status in (3, 22):
        raise FormatError(f"{os.fsdecode(failing)}: not a BMP file the library reads (status {status})")
    if status == 41:
        raise MemoryError("not enough memory for the blend")
    if status in (2, 21, 31):
        # The call gives its status alone: the system says why.
        for code, test in ((errno.ENOENT, lambda p: not os.path.lexists(p) or (status == 31 and not os.path.isdir(os.path.dirname(os.path.abspath(p))))),
                           (errno.EISDIR, os.path.isdir)):
            if test(failing):
                raise OSError(code, os.strerror(code), failing)
        raise OSError(errno.EIO, f"cannot be {'written' if status == 31 else 'read'} (status {status})", failing)
    raise OSError(errno.EIO, f"the blend failed with status {status}", failing)
