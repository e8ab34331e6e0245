"""Varnelith for numpy: read, blend and write images (BMP, and PNG, JPEG and WebP where the
library was built with their codecs), byte for byte as BMPBlend blends them.

    import varnelith
    a, b = varnelith.read("flowers.bmp"), varnelith.read("jar.bmp")
    varnelith.write("result.bmp", varnelith.blend(a, b, 0.5))

Images are numpy arrays of dtype uint8, top row first: (height, width, 3) colour in RGB order
unless order="bgr" is asked for (as OpenCV holds them), (height, width, 4) with alpha last, or
(height, width) grey. The blend mixes every channel on its own, alpha included, so arrays of
either order blend alike and keep their order. Every byte is ratio x first + (1 - ratio) x
second in IEEE binary32 arithmetic, truncated; the wider image is the base (the second on
equal widths) and the other is resampled bilinearly onto its grid, exactly as the C library
does on every machine. PIL.Image.blend(a, b, alpha) weights its second image: its counterpart
here is blend(b, a, alpha) (equal, or 1 below where the two formulas round apart); and
cv2.addWeighted rounds where this truncates.

Every call into the library releases the GIL, so a thread pool blends pairs in parallel.
"""
import contextlib
import ctypes
import enum
import errno
import os
import re
from typing import Generator, Literal, NoReturn, Optional, SupportsFloat, Union, cast

import numpy
import numpy.typing

from . import _library
from ._library import Buffer, ErrorRecord, Image

__all__ = ["read", "decode", "blend", "write", "encode", "blend_files", "Error", "FormatError", "Status",
           "CallStatus", "Order", "Ratio", "PathLike", "Array"]
try:
    from ._version import __version__
except ImportError:  # the checkout's python/ folder, not built: its CMakeLists.txt's version
    __version__ = _library.checkout_version()

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Order = Literal["rgb", "bgr"]
# A number (float, int, numpy.float32, Fraction) or its decimal text.
Ratio = Union[str, SupportsFloat]
Array = numpy.typing.NDArray[numpy.uint8]
_UINT8 = numpy.dtype(numpy.uint8)


class Status(enum.IntEnum):
    """The statuses of the image library, VarnelithImageStatus in varnelith/image.h."""

    OK = 0
    NULL = 1              # a pointer the function needs is NULL
    SIZE = 2              # a width, height or byte count of zero or less
    STRIDE = 3            # a stride smaller than 3 x width
    TOO_LARGE = 4         # sizes that overflow, or more than a BMP file holds
    RATIO = 5             # a ratio outside 0 to 1, or NaN
    OPEN = 6              # the file cannot be opened or read
    NOT_A_FILE = 7        # the path names a folder, a device or a pipe
    FORMAT = 8            # not a BMP file the library reads
    WRITE = 9             # the file cannot be written
    BUFFER_TOO_SMALL = 10  # the caller's memory is smaller than the rows it must hold
    NO_MEMORY = 11        # not enough memory
    OVERLAP = 12          # the output is one of the inputs, or its memory overlaps theirs
    OWNED = 13            # the output record still owns pixels
    FORM = 14             # a write of a form the library does not write (the name's extension)


class CallStatus(enum.IntEnum):
    """What BMPBlend returns (blend_files), the values of varnelith.h."""

    SUCCESS = 999
    RATIO = 1     # the ratio is not within 0 to 1
    IMAGE1 = 2    # imagefile1 cannot be opened or is not a regular file
    FORMAT1 = 3   # imagefile1 is not a supported BMP file
    IMAGE2 = 21   # imagefile2 cannot be opened or is not a regular file
    FORMAT2 = 22  # imagefile2 is not a supported BMP file
    OUTPUT = 31   # outputfile could not be written; an existing file is untouched
    MEMORY = 41   # not enough memory for the pixel arrays


class Error(ValueError):
    """An image or an argument that the library refuses (a ratio outside 0 to 1, a shape that is
    no image, sizes past what a BMP file holds). status is the library's Status for the refusal,
    or None where the package refused the argument before any call (an array of another dtype
    or shape, a channel order that is neither 'rgb' nor 'bgr')."""

    status: Optional[Status]

    def __init__(self, message: str, status: Optional[Status] = None) -> None:
        super().__init__(message)
        self.status = status


class FormatError(Error):
    """A file or buffer that is not an image the library reads (a BMP, PNG, JPEG or WebP file), or
    a name or form it does not write (status FORM); the message holds its reason."""

    def __init__(self, message: str, status: Status = Status.FORMAT) -> None:
        super().__init__(message, status)


def _wide(path: PathLike) -> str:
    """A path as the library's wide text: on Linux, bytes that are not UTF-8 travel as
    U+DC80..U+DCFF, which the library turns back into the same bytes."""
    text = os.fsdecode(os.fspath(path))
    if "\0" in text:
        raise ValueError("embedded null byte")  # as open() says: the C text would end there
    return text


def _status(value: int) -> Optional[Status]:
    try:
        return Status(value)
    except ValueError:
        return None


def _raise(status: int, record: ErrorRecord, filename: Optional[Union[str, bytes]] = None) -> NoReturn:
    reason = record.reason.decode("utf-8", "replace")
    if status == Status.NO_MEMORY:
        raise MemoryError(reason)
    if status in (Status.OPEN, Status.WRITE) and 0 < record.system_error < 0x10000:
        raise OSError(record.system_error, reason, filename)
    if status == Status.NOT_A_FILE:
        code = errno.EISDIR if reason == "a folder" else errno.EINVAL
        raise OSError(code, "is a folder" if code == errno.EISDIR else "not a regular file", filename)
    if status in (Status.FORMAT, Status.FORM):
        raise FormatError(f"{os.fsdecode(filename)}: {reason}" if filename is not None else reason, Status(status))
    if status in (Status.OPEN, Status.WRITE):
        raise OSError(errno.EINVAL, reason, filename)
    raise Error(reason, _status(status))


# A ratio text as the tool takes it: a decimal number with a dot and nothing else, in the ASCII
# blanks BMPBlend skips. Python's float() would also take "0_5", "nan" and digits of other
# scripts, which BMPBlend reads otherwise or as 0.
_RATIO_TEXT = re.compile(r"[ \t\n\v\f\r]*[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?[ \t\n\v\f\r]*")


def _ratio(ratio: Ratio) -> float:
    """The ratio as the library reads it, a binary32 value from 0 to 1 (1.00000001 is 1), from a
    number or its decimal text; anything else is refused with the same error wherever it is given."""
    if isinstance(ratio, str) and not _RATIO_TEXT.fullmatch(ratio):
        raise Error(f"ratio {ratio!r} is not a number: write a decimal number from 0 to 1 with a dot, "
                    f"such as 0.5", Status.RATIO)
    value = float(numpy.float32(float(ratio)))
    if not 0.0 <= value <= 1.0:
        raise Error(f"ratio must be from 0 to 1, not {ratio!r}", Status.RATIO)
    return value


def _check_order(order: str) -> None:
    if order not in ("rgb", "bgr"):
        raise Error(f"order must be 'rgb' or 'bgr', not {order!r}")


def _bgr(array: Array, order: Order) -> Array:
    """A (height, width, 3) array as contiguous rows in the other order of the two when order is
    "rgb" (the first and last channels swapped, a new array), else as it is, copied only if its
    rows are not contiguous. Three channel copies take a third of the time of a copy of the
    reversed view."""
    _check_order(order)
    if order == "bgr":
        return numpy.ascontiguousarray(array)
    swapped = numpy.empty(array.shape, numpy.uint8)
    swapped[..., 0], swapped[..., 1], swapped[..., 2] = array[..., 2], array[..., 1], array[..., 0]
    return swapped


def _array(value: object, name: str) -> "numpy.typing.NDArray[numpy.generic]":
    if not isinstance(value, numpy.ndarray):
        raise TypeError(f"{name} must be a numpy array, not {type(value).__name__}")
    return cast("numpy.typing.NDArray[numpy.generic]", value)


def _checked(value: object, name: str, alpha: bool = True) -> Array:
    """value as an image: uint8, (height, width, 3), (height, width) grey or, where alpha is
    taken, (height, width, 4)."""
    array = _array(value, name)
    if array.dtype.kind == "f":
        raise Error(f"{name} is a {array.dtype} array; images here are uint8, 0 to 255 a channel: convert "
                    f"values from 0 to 1 with (numpy.clip(a, 0, 1) * 255).astype(numpy.uint8), or values "
                    f"from 0 to 255 with numpy.clip(a, 0, 255).astype(numpy.uint8) (both truncate, as the "
                    f"blend does)")
    if array.ndim == 3 and array.shape[2] == 4 and not alpha:
        raise Error(f"{name} has an alpha channel, which the files written here do not hold, of any form: "
                    f"pass {name}[..., :3] for its colour alone")
    channels = (3, 4) if alpha else (3,)
    if array.dtype != _UINT8 or not (array.ndim == 2 or (array.ndim == 3 and array.shape[2] in channels)):
        shapes = "(height, width, 3), (height, width, 4) or (height, width)" if alpha else \
            "(height, width, 3) or (height, width)"
        hint = f" (numpy.clip({name}, 0, 255).astype(numpy.uint8) converts it)" \
            if array.dtype.kind in "iub" and array.dtype != _UINT8 else ""
        raise Error(f"{name} must have shape {shapes} and dtype uint8, not shape {array.shape} and dtype "
                    f"{array.dtype}{hint}")
    if array.shape[0] == 0 or array.shape[1] == 0:
        raise Error(f"{name} has no pixels: shape {array.shape}", Status.SIZE)
    if array.shape[0] >= 2**31 or array.shape[1] >= 2**31:
        raise Error(f"{name} is larger than a BMP file holds: shape {array.shape}", Status.TOO_LARGE)
    return cast(Array, array)


def _rows(array: Array) -> Array:
    """The array itself where the library can read its rows in place (three bytes a pixel, one
    a channel, rows a positive stride apart), else a contiguous copy."""
    s = array.strides
    if s[2] == 1 and s[1] == 3 and (s[0] >= 3 * array.shape[1] or array.shape[0] == 1):
        return array
    return numpy.ascontiguousarray(array)


def _record(array: Array) -> Image:
    # One row has no stride of its own (numpy may give it 0): its colour bytes are the row.
    stride = array.strides[0] if array.shape[0] > 1 else 3 * array.shape[1]
    return Image(array.shape[1], array.shape[0], stride, array.ctypes.data, 0)


def _from_record(record: Image, order: Order) -> Array:
    """The pixels of an image the library allocated, copied into a new array in the order asked
    for; the record freed."""
    try:
        rows = (ctypes.c_uint8 * (record.stride * record.height)).from_address(record.pixels)
        strided: Array = numpy.ndarray((record.height, record.width, 3), numpy.uint8, memoryview(rows), 0,
                                       (record.stride, 3, 1))
        return strided.copy() if order == "bgr" else _bgr(strided, order)
    finally:
        _library.image.varnelith_image_free(ctypes.byref(record))


def read(path: PathLike, order: Order = "rgb") -> Array:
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
    if status != Status.OK:
        _raise(status, error, filename)
    return _from_record(record, order)


def decode(data: Union[bytes, bytearray, memoryview], order: Order = "rgb") -> Array:
    """read() for the bytes of an image file in memory (what encode() gives, a download, a
    database field)."""
    _check_order(order)
    data = bytes(data)
    if not data:
        raise FormatError("the buffer is empty")
    record, error = Image(), ErrorRecord()
    status = _library.image.varnelith_image_read_any_memory(data, len(data), ctypes.byref(record),
                                                             ctypes.byref(error))
    if status != Status.OK:
        _raise(status, error)
    return _from_record(record, order)


def _check_out(out: object, shape: "tuple[int, ...]") -> None:
    wanted = f"out must be a uint8 array of the blend's shape {shape}"
    if not isinstance(out, numpy.ndarray):
        raise Error(f"{wanted}, not {type(out).__name__}")
    array = cast("numpy.typing.NDArray[numpy.generic]", out)
    if array.dtype != _UINT8 or array.shape != shape:
        raise Error(f"{wanted}, not {array.shape} {array.dtype}")
    if not array.flags.writeable:
        raise Error("out is read-only")


def _blend_colour(first: Array, second: Array, ratio: float, out: Optional[Array]) -> Array:
    """The library's blend of two (height, width, 3) arrays, into out where it is given."""
    first, second = _rows(first), _rows(second)
    a, b, error = _record(first), _record(second), ErrorRecord()
    width, height = ctypes.c_int32(), ctypes.c_int32()
    status = _library.image.varnelith_image_blend_size(ctypes.byref(a), ctypes.byref(b), ctypes.byref(width),
                                                        ctypes.byref(height), ctypes.byref(error))
    if status != Status.OK:
        _raise(status, error)
    shape = (height.value, width.value, 3)
    target = out
    if out is not None:
        _check_out(out, shape)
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
    if status != Status.OK:
        _raise(status, error)
    if out is not None and target is not out:
        out[...] = target
        return out
    return target


def _replicated(plane: Array) -> Array:
    """A (height, width) plane as a (height, width, 3) array with the plane in every channel:
    the library blends channels alike, so any one channel of its blend is the plane's blend."""
    return numpy.repeat(plane[:, :, numpy.newaxis], 3, axis=2)


def _colour(array: Array) -> Array:
    if array.ndim == 2:
        return _replicated(array)
    return array if array.shape[2] == 3 else array[..., :3]


def _alpha(array: Array) -> Array:
    """The alpha plane replicated into three channels; an image without alpha is opaque."""
    if array.ndim == 3 and array.shape[2] == 4:
        return _replicated(array[..., 3])
    return numpy.full((array.shape[0], array.shape[1], 3), 255, numpy.uint8)


def blend(first: Array, second: Array, ratio: Ratio, out: Optional[Array] = None, *,
          resample: bool = True) -> Array:
    """ratio x first + (1 - ratio) x second, every byte in IEEE binary32 arithmetic, truncated,
    the narrower array resampled bilinearly onto the wider one's grid (the second is the base on
    equal widths): byte for byte what BMPBlend writes for the same two pictures as files.

    first and second are uint8 arrays of the same channel order, which the result keeps:
    (height, width, 3) colour, (height, width, 4) colour and alpha, or (height, width) grey.
    Alpha is blended and resampled as a colour channel is, an image without it counting as
    opaque (255); grey is blended as one colour channel, and with a colour image as colour whose
    three channels are the grey. The result has alpha where either input has it, colour where
    either has colour, and is grey where both are. Float arrays are refused (convert them with
    (numpy.clip(a, 0, 1) * 255).astype(numpy.uint8)).

    Views such as a crop of a larger canvas are read in place. With out (an array of the
    blend's shape, such as a region of a canvas), the blend is written there and nothing else of
    it changes; out is returned. ratio is from 0 to 1, a number or its decimal text ("0.5",
    " .5", "5e-1"; not "0,5", "nan" or "abc", which raise Error). resample=False refuses two
    arrays of different heights or widths with Error, where the default resamples the narrower.
    """
    first, second = _checked(first, "first"), _checked(second, "second")
    value = _ratio(ratio)
    if not resample and first.shape[:2] != second.shape[:2]:
        raise Error(f"resample=False: first is {first.shape[1]} x {first.shape[0]} pixels and second "
                    f"{second.shape[1]} x {second.shape[0]}; resample=True resamples the narrower onto "
                    f"the wider one's grid")
    if first.ndim == 3 and first.shape[2] == 3 and second.ndim == 3 and second.shape[2] == 3:
        return _blend_colour(first, second, value, out)
    colour = _blend_colour(_colour(first), _colour(second), value, None)
    result: Array
    if first.ndim == 2 and second.ndim == 2:
        result = numpy.ascontiguousarray(colour[..., 0])
    elif (first.ndim == 3 and first.shape[2] == 4) or (second.ndim == 3 and second.shape[2] == 4):
        alpha = _blend_colour(_alpha(first), _alpha(second), value, None)
        result = numpy.concatenate([colour, alpha[..., :1]], axis=2)
    else:
        result = colour
    if out is None:
        return result
    _check_out(out, result.shape)
    out[...] = result
    return out


def _image_of(array: Array, order: Order) -> Array:
    """array as the (height, width, 3) BGR rows the library writes: grey in every channel."""
    checked = _checked(array, "array", alpha=False)
    return _bgr(_colour(checked), order)


def _quality(quality: Optional[int]) -> int:
    if quality is None:
        return 0
    if isinstance(quality, bool) or not isinstance(quality, int) or not 1 <= quality <= 100:
        raise Error(f"quality is a whole number from 1 to 100, not {quality!r}")
    return quality


def _form_of(path: Union[str, bytes]) -> str:
    """The extension of path's last part, as the library takes it: "" for none (".png", "out.")."""
    return os.path.splitext(os.fsdecode(path))[1][1:]


def write(path: PathLike, array: Array, order: Order = "rgb", *, sync: bool = True,
          quality: Optional[int] = None) -> None:
    """Writes array, (height, width, 3) colour or (height, width) grey, to path in the form its
    extension names (in any case): .bmp or .dib, a 24-bit BMP file (40-byte header, rows
    bottom-up); .png; .jpg or .jpeg; .webp (lossy). Any other extension, or none, raises
    FormatError and nothing is written. quality (1 to 100, 90 unless given) is the JPEG and WebP
    encoder's. The library writes the file beside the target first, synced to the disk, then in
    its place, so that path holds its old contents or the whole new file, never a part, even
    after a power cut. order as read() takes it.

    sync=False is for scratch files: the bytes encode() gives are written into path as
    open(path, "wb") writes them, with no sync and no temporary, so a crash or a power cut in
    the middle can leave a part of the file.
    """
    pixels = _image_of(array, order)
    filename = os.fspath(path)
    if not sync:
        # Encoded first, so that a refusal leaves the old file as it was.
        with _encoded(pixels, _form_of(filename), quality, filename) as data, open(path, "wb") as file:
            file.write(data)
        return
    record, error = _record(pixels), ErrorRecord()
    status = _library.image.varnelith_image_write_any_file(ctypes.byref(record), _wide(filename), _quality(quality),
                                                            ctypes.byref(error))
    if status != Status.OK:
        _raise(status, error, filename)


@contextlib.contextmanager
def _encoded(pixels: Array, form: str = "bmp", quality: Optional[int] = None,
             filename: Optional[Union[str, bytes]] = None) -> Generator[memoryview, None, None]:
    """The bytes of the file of pixels in form (an extension without its dot), in the library's
    buffer for the length of the with block (write() writes them from there, sparing a copy)."""
    if not isinstance(form, str) or not form.isascii() or "\0" in form:
        raise FormatError(f"{form!r} names no form the library writes: bmp, png, jpeg or webp", Status.FORM)
    record, buffer, error = _record(pixels), Buffer(), ErrorRecord()
    status = _library.image.varnelith_image_write_any_memory(ctypes.byref(record), form.encode("ascii"),
                                                              _quality(quality), ctypes.byref(buffer),
                                                              ctypes.byref(error))
    try:
        if status != Status.OK:
            _raise(status, error, filename)
        with memoryview((ctypes.c_char * buffer.size).from_address(buffer.data)).cast("B") as data:
            yield data
    finally:
        _library.image.varnelith_image_buffer_free(ctypes.byref(buffer))


def encode(array: Array, order: Order = "rgb", form: str = "bmp", quality: Optional[int] = None) -> bytes:
    """The bytes of the file that write() would write under a name ending in "." + form: "bmp"
    (or "dib"), "png", "jpg" (or "jpeg") or "webp", in any case."""
    with _encoded(_image_of(array, order), form, quality) as data:
        return bytes(data)


def _missing(status: CallStatus, path: Union[str, bytes]) -> bool:
    """Whether the file BMPBlend could not open or write is not there (or, for the output, its
    folder)."""
    if not os.path.lexists(path):
        return True
    return status == CallStatus.OUTPUT and not os.path.isdir(os.path.dirname(os.path.abspath(path)))


def blend_files(imagefile1: PathLike, imagefile2: PathLike, outputfile: PathLike, ratio: Ratio) -> None:
    """BMPBlend itself on three files: outputfile gets the blend of imagefile1 (weight ratio) and
    imagefile2 (weight 1 - ratio), with the base file's own headers, as the C call writes it.
    ratio is taken as blend() takes it, and refused with the same Error before the call (which
    itself would read "abc" as 0). On failure the call prints its three lines on the process's
    standard output, as it does for every host; this raises with its status.
    """
    # The binary32 value's own digits: BMPBlend reads them back to the same value.
    text = repr(_ratio(ratio))
    first, second, output = os.fspath(imagefile1), os.fspath(imagefile2), os.fspath(outputfile)
    code = int(_library.call().BMPBlend(_wide(first), _wide(second), _wide(output), text))
    if code == CallStatus.SUCCESS:
        return
    try:
        status = CallStatus(code)
    except ValueError:
        raise OSError(errno.EIO, f"the blend failed with status {code}") from None
    failing = first if status in (CallStatus.IMAGE1, CallStatus.FORMAT1) else \
        second if status in (CallStatus.IMAGE2, CallStatus.FORMAT2) else output
    if status in (CallStatus.FORMAT1, CallStatus.FORMAT2):
        raise FormatError(f"{os.fsdecode(failing)}: not a BMP file the library reads (status {code})")
    if status == CallStatus.MEMORY:
        raise MemoryError("not enough memory for the blend")
    if status in (CallStatus.IMAGE1, CallStatus.IMAGE2, CallStatus.OUTPUT):
        # The call gives its status alone: the system says why.
        if _missing(status, failing):
            raise OSError(errno.ENOENT, os.strerror(errno.ENOENT), failing)
        if os.path.isdir(failing):
            raise OSError(errno.EISDIR, os.strerror(errno.EISDIR), failing)
        raise OSError(errno.EIO, f"cannot be {'written' if status == CallStatus.OUTPUT else 'read'} "
                      f"(status {code})", failing)
    raise OSError(errno.EIO, f"the blend failed with status {code}")
