"""The Python package against BMPBlend itself: the same bytes for the same pictures, in either
channel order and from views of any layout; every error as a Python exception; threads."""
import concurrent.futures
import errno
import io
import os
import random
import re
import sys

import numpy
import pytest
from PIL import Image

import varnelith

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import bmp  # noqa: E402


def picture(width, height, seed):
    return numpy.random.default_rng(seed).integers(0, 256, (height, width, 3), dtype=numpy.uint8)


def bmpblend(tmp_path, first, second, ratio, order="rgb"):
    """BMPBlend's output for the two pictures written as files, read back as an array."""
    a, b, out = tmp_path / "a.bmp", tmp_path / "b.bmp", tmp_path / "out.bmp"
    varnelith.write(a, first, order)
    varnelith.write(b, second, order)
    varnelith.blend_files(a, b, out, ratio)
    return varnelith.read(out, order)


def test_blend_gives_the_bytes_of_bmpblend_on_random_geometries(tmp_path):
    rng = random.Random(5)
    for k in range(40):
        w1, h1 = rng.randint(1, 90), rng.randint(1, 60)
        w2, h2 = (w1, rng.randint(1, 60)) if k % 5 == 0 else (rng.randint(1, 90), rng.randint(1, 60))
        first, second = picture(w1, h1, 2 * k), picture(w2, h2, 2 * k + 1)
        ratio = [0.0, 1.0, 0.5][k] if k < 3 else rng.randint(0, 1000) / 1000
        order = "bgr" if k % 2 else "rgb"
        expected = bmpblend(tmp_path, first, second, ratio, order)
        result = varnelith.blend(first, second, ratio)
        assert numpy.array_equal(result, expected), (w1, h1, w2, h2, ratio, order)


def test_the_base_is_the_wider_picture_and_the_second_on_equal_widths():
    narrow, wide = picture(10, 30, 1), picture(20, 5, 2)
    assert varnelith.blend(narrow, wide, 0.3).shape == (5, 20, 3)
    assert varnelith.blend(wide, narrow, 0.3).shape == (5, 20, 3)
    assert varnelith.blend(picture(8, 3, 3), picture(8, 9, 4), 0.5).shape == (9, 8, 3)


def test_views_of_any_layout_blend_as_their_copies():
    canvas = picture(200, 120, 7)
    first, second = canvas[10:70, 20:150], picture(90, 50, 8)
    expected = varnelith.blend(first.copy(), second, 0.25)
    for view in (first, first[::-1][::-1], canvas[::-1][50:110, 20:150][::-1], numpy.asfortranarray(first)):
        assert numpy.array_equal(varnelith.blend(view, second, 0.25), expected)
    flipped = first[::-1]
    assert numpy.array_equal(varnelith.blend(flipped, second, 0.25),
                             varnelith.blend(numpy.ascontiguousarray(flipped), second, 0.25))
    assert numpy.array_equal(varnelith.blend(canvas[:, ::2], second, 0.25),
                             varnelith.blend(numpy.ascontiguousarray(canvas[:, ::2]), second, 0.25))


def test_out_receives_the_blend_and_nothing_around_it_changes():
    first, second = picture(64, 40, 9), picture(30, 20, 10)
    expected = varnelith.blend(first, second, 0.6)
    for make in (lambda c: c[5:45, 3:67], lambda c: c[5:45, 3:67][::-1][::-1], lambda c: c[45:5:-1, 3:67]):
        canvas = picture(80, 60, 11)
        before = canvas.copy()
        region = make(canvas)
        assert varnelith.blend(first, second, 0.6, out=region) is region
        assert numpy.array_equal(region, expected)
        touched = numpy.zeros(canvas.shape, bool)
        make(touched)[...] = True
        assert numpy.array_equal(canvas[~touched], before[~touched])
    # An out that is an input is blended into a new array first, then copied.
    same = first.copy()
    assert numpy.array_equal(varnelith.blend(same, first, 0.6, out=same), varnelith.blend(first, first, 0.6))


@pytest.mark.parametrize("out, message", [
    (numpy.zeros((40, 64, 3), numpy.uint16), "uint8 array of the blend's shape"),
    (numpy.zeros((40, 63, 3), numpy.uint8), "uint8 array of the blend's shape"),
    ("not an array", "uint8 array of the blend's shape"),
])
def test_an_out_of_another_kind_is_refused(out, message):
    with pytest.raises(varnelith.Error, match=message):
        varnelith.blend(picture(64, 40, 1), picture(30, 20, 2), 0.5, out=out)


def test_a_read_only_out_is_refused_and_left_as_it_was():
    out = numpy.zeros((40, 64, 3), numpy.uint8)
    out.flags.writeable = False
    with pytest.raises(varnelith.Error, match="read-only"):
        varnelith.blend(picture(64, 40, 1), picture(30, 20, 2), 0.5, out=out)
    assert not out.any()


@pytest.mark.parametrize("first", [
    numpy.zeros((4, 4, 3), numpy.float32), numpy.zeros((4, 4, 2), numpy.uint8), numpy.zeros((4, 4, 5), numpy.uint8),
    numpy.zeros((0, 4, 3), numpy.uint8), numpy.zeros((4, 0, 3), numpy.uint8), numpy.array(3, numpy.uint8),
    numpy.zeros((2, 4, 4, 3), numpy.uint8),
])
def test_arrays_that_are_no_image_raise_value_errors(first):
    with pytest.raises(ValueError):
        varnelith.blend(first, picture(4, 4, 1), 0.5)


def test_things_that_are_no_array_raise_type_errors():
    with pytest.raises(TypeError):
        varnelith.blend([[1, 2, 3]], picture(4, 4, 1), 0.5)


@pytest.mark.parametrize("ratio", [-0.0001, 1.0001, float("nan"), float("inf"), -1])
def test_a_ratio_outside_0_to_1_is_refused(ratio):
    with pytest.raises(varnelith.Error, match="ratio"):
        varnelith.blend(picture(4, 4, 1), picture(4, 4, 2), ratio)


def test_file_errors_are_the_system_errors_python_users_expect(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        varnelith.read(tmp_path / "none.bmp")
    assert missing.value.filename == str(tmp_path / "none.bmp")
    with pytest.raises(IsADirectoryError):
        varnelith.read(tmp_path)
    # A form the library does not read is named; a PNG file cut short is damaged (a library
    # built without libspng names it as the form it does not read).
    (tmp_path / "photo.gif").write_bytes(b"GIF89a\1\0\1\0" + bytes(10))
    with pytest.raises(varnelith.FormatError, match="photo.gif: not a BMP file: a GIF file"):
        varnelith.read(tmp_path / "photo.gif")
    (tmp_path / "photo.png").write_bytes(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1")
    with pytest.raises(varnelith.FormatError,
                       match="photo.png: (not a supported PNG file: damaged|not a BMP file: a PNG file)"):
        varnelith.read(tmp_path / "photo.png")
    with pytest.raises(ValueError):
        varnelith.decode(b"BM" + bytes(20))
    with pytest.raises(FileNotFoundError):
        varnelith.write(tmp_path / "no" / "out.bmp", picture(3, 3, 1))
    with pytest.raises(FileNotFoundError):
        varnelith.blend_files(tmp_path / "none.bmp", tmp_path / "none.bmp", tmp_path / "out.bmp", 0.5)
    varnelith.write(tmp_path / "a.bmp", picture(3, 3, 1))
    with pytest.raises(varnelith.FormatError):
        varnelith.blend_files(tmp_path / "a.bmp", tmp_path / "photo.png", tmp_path / "out.bmp", "0.5")
    with pytest.raises(varnelith.Error):
        varnelith.blend_files(tmp_path / "a.bmp", tmp_path / "a.bmp", tmp_path / "out.bmp", 1.5)
    with pytest.raises(OSError) as unreadable:
        varnelith.read("/dev/null")
    assert unreadable.value.errno == errno.EINVAL


def test_paths_are_str_bytes_or_path_like_and_any_linux_name(tmp_path):
    image = picture(5, 4, 3)
    for name in ("plain.bmp", "bl\u00e5b\u00e6r.bmp", os.fsdecode(b"caf\xe9.bmp")):
        for path in (str(tmp_path / name), os.fsencode(str(tmp_path / name)), tmp_path / name):
            varnelith.write(path, image)
            assert numpy.array_equal(varnelith.read(path), image)
    assert os.path.exists(os.path.join(os.fsencode(str(tmp_path)), b"caf\xe9.bmp"))


def test_channel_orders_and_memory_round_trips():
    image = picture(7, 5, 4)
    data = varnelith.encode(image)
    assert data[:2] == b"BM" and len(data) == 54 + 24 * 5
    assert numpy.array_equal(varnelith.decode(data), image)
    assert numpy.array_equal(varnelith.decode(data, order="bgr"), image[..., ::-1])
    assert varnelith.encode(image[..., ::-1], order="bgr") == data
    with pytest.raises(varnelith.Error, match="order"):
        varnelith.read("x.bmp", order="rgba")


def test_a_failed_write_keeps_the_old_file(tmp_path):
    target = tmp_path / "out.bmp"
    target.write_bytes(b"old")
    with pytest.raises(ValueError):
        varnelith.write(target, numpy.zeros((3, 3, 4), numpy.uint8))
    assert target.read_bytes() == b"old"


def test_many_threads_give_the_bytes_of_one():
    pairs = [(picture(300, 200, k), picture(170 + k, 90, 100 + k)) for k in range(8)]
    expected = [varnelith.blend(a, b, 0.37) for a, b in pairs]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for _ in range(5):
            results = list(pool.map(lambda pair: varnelith.blend(pair[0], pair[1], 0.37), pairs))
            assert all(numpy.array_equal(r, e) for r, e in zip(results, expected))


def test_help_says_what_the_functions_do():
    for function in (varnelith.read, varnelith.decode, varnelith.blend, varnelith.write, varnelith.encode,
                     varnelith.blend_files):
        assert function.__doc__ and function.__annotations__


def test_inputs_and_out_may_be_regions_of_one_canvas():
    canvas = picture(900, 300, 12)
    first, second = canvas[0:50, 0:60].copy(), canvas[0:50, 100:160].copy()
    expected = varnelith.blend(first, second, 0.5)
    result = varnelith.blend(canvas[0:50, 0:60], canvas[0:50, 100:160], 0.5, out=canvas[0:50, 200:260])
    assert numpy.array_equal(result, expected)
    assert numpy.array_equal(canvas[0:50, 0:60], first) and numpy.array_equal(canvas[0:50, 100:160], second)


def test_one_row_arrays_of_any_stride_blend_and_write():
    row = numpy.arange(12, dtype=numpy.uint8).reshape(4, 3)[None]  # strides (0, 3, 1)
    assert row.strides[0] == 0
    assert numpy.array_equal(varnelith.blend(row, row, 0.5), row)
    assert numpy.array_equal(varnelith.decode(varnelith.encode(row, order="bgr"), order="bgr"), row)
    out = numpy.zeros((4, 3), numpy.uint8)[None]
    assert numpy.array_equal(varnelith.blend(row, row, 1.0, out=out), row)


def test_sizes_past_a_bmp_file_are_refused_before_any_byte_is_read():
    huge = numpy.lib.stride_tricks.as_strided(numpy.zeros(3, numpy.uint8), (1, 2**31, 3), (0, 0, 1))
    with pytest.raises(varnelith.Error, match="larger than a BMP file holds"):
        varnelith.blend(huge, picture(2, 2, 1), 0.5)
    with pytest.raises(varnelith.Error, match="larger than a BMP file holds"):
        varnelith.encode(huge)


def test_a_nul_in_a_path_is_refused_not_cut_short(tmp_path):
    varnelith.write(tmp_path / "x.bmp", picture(2, 2, 1))
    for call in (lambda: varnelith.read(str(tmp_path / "x.bmp") + "\0.png"),
                 lambda: varnelith.write(str(tmp_path / "y.bmp") + "\0.png", picture(2, 2, 1)),
                 lambda: varnelith.blend_files(tmp_path / "x.bmp", tmp_path / "x.bmp", str(tmp_path / "z.bmp\0"), 0.5)):
        with pytest.raises(ValueError, match="null byte"):
            call()
    assert sorted(os.listdir(tmp_path)) == ["x.bmp"]


def test_the_ratio_is_checked_as_the_binary32_value_the_library_reads():
    a, b = picture(3, 3, 1), picture(3, 3, 2)
    assert numpy.array_equal(varnelith.blend(a, b, 1.00000001), varnelith.blend(a, b, 1.0))
    assert numpy.array_equal(varnelith.blend(a, b, -1e-50), varnelith.blend(a, b, 0.0))


def test_rgb_order_is_the_order_pillow_reads_and_writes(tmp_path):
    # A 3 x 2 file laid out byte by byte: rows bottom-up, each pixel blue, green, red, each row
    # padded to 4 bytes. Every pixel's three bytes differ, and differ from every other pixel's.
    width, height = 3, 2
    stored = {(x, y): (10 + x + 3 * y, 100 + x + 3 * y, 200 + x + 3 * y) for x in range(width) for y in range(height)}
    rows = [b"".join(bytes(stored[x, y]) for x in range(width)) + bytes(bmp.stride(width, 24) - 3 * width)
            for y in reversed(range(height))]
    path = tmp_path / "known.bmp"
    path.write_bytes(bmp.encode(width, height, 24, b"".join(rows)))
    with Image.open(path) as opened:
        pillow = {(x, y): opened.convert("RGB").getpixel((x, y)) for x in range(width) for y in range(height)}
    assert pillow == {xy: (r, g, b) for xy, (b, g, r) in stored.items()}

    data = path.read_bytes()
    for rgb in (varnelith.read(path), varnelith.read(path, order="rgb"), varnelith.decode(data, order="rgb")):
        assert {xy: tuple(int(v) for v in rgb[xy[1], xy[0]]) for xy in pillow} == pillow
    for bgr in (varnelith.read(path, order="bgr"), varnelith.decode(data, order="bgr")):
        assert {xy: tuple(int(v) for v in bgr[xy[1], xy[0]]) for xy in pillow} == stored

    image = numpy.array([[pillow[x, y] for x in range(width)] for y in range(height)], numpy.uint8)
    varnelith.write(tmp_path / "rgb.bmp", image)
    varnelith.write(tmp_path / "bgr.bmp", image[..., ::-1], order="bgr")
    written = [tmp_path / "rgb.bmp", tmp_path / "bgr.bmp", io.BytesIO(varnelith.encode(image)),
               io.BytesIO(varnelith.encode(image[..., ::-1], order="bgr"))]
    for source in written:
        with Image.open(source) as opened:
            assert opened.mode == "RGB"
            assert {(x, y): opened.getpixel((x, y)) for x in range(width) for y in range(height)} == pillow


def picture_files(tmp_path):
    first, second = picture(9, 5, 20), picture(6, 7, 21)
    varnelith.write(tmp_path / "a.bmp", first)
    varnelith.write(tmp_path / "b.bmp", second)
    return first, second, tmp_path / "a.bmp", tmp_path / "b.bmp"


@pytest.mark.parametrize("ratio", [
    # No number, or not wholly one: BMPBlend alone would read most of these as 0 or a prefix.
    "abc", "", " ", "0,5", "0.5xyz", "1/2", "nan", "inf", "-inf", "0x1p-1", "--0.5", ".", "5e", "0_5", "0.2_5",
    "\u0660.\u0665", "0.5\u00a0",
    # Numbers out of range, as text and as numbers.
    "1.5", "-0.1", "1e999", 1.5, -0.0001, float("nan"), float("inf"),
])
def test_blend_files_refuses_every_ratio_blend_refuses_with_the_same_error(tmp_path, ratio):
    first, second, a, b = picture_files(tmp_path)
    with pytest.raises(varnelith.Error) as from_blend:
        varnelith.blend(first, second, ratio)
    with pytest.raises(varnelith.Error) as from_files:
        varnelith.blend_files(a, b, tmp_path / "out.bmp", ratio)
    assert str(from_files.value) == str(from_blend.value)
    assert "ratio" in str(from_blend.value)
    assert not (tmp_path / "out.bmp").exists()


def test_ratio_texts_that_are_numbers_blend_as_their_numbers(tmp_path):
    first, second, a, b = picture_files(tmp_path)
    for text in ["0.5", " .5 ", "+0.5", "5e-1", "0.25\n", "\t0.3", "1", "0", "-0", "1.00000001", "1e-999", "1."]:
        expected = varnelith.blend(first, second, float(text))
        assert numpy.array_equal(varnelith.blend(first, second, text), expected), text
        varnelith.blend_files(a, b, tmp_path / "out.bmp", text)
        assert numpy.array_equal(varnelith.read(tmp_path / "out.bmp"), expected), text


HEADERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include")


@pytest.mark.parametrize("enum, header, pattern", [
    (varnelith.Status, "varnelith/image.h", r"VARNELITH_IMAGE_(?:ERR_)?(\w+) = (\d+)"),
    (varnelith.CallStatus, "varnelith.h", r"BLEND_(?:ERR_)?(\w+) = (\d+)"),
])
def test_the_status_enums_are_the_c_statuses(enum, header, pattern):
    with open(os.path.join(HEADERS, header), encoding="utf-8") as file:
        # The header's first enumeration holds the statuses; later ones (pixel forms) do not.
        first = re.search(r"enum\b[^{]*\{(.*?)\}", file.read(), re.S).group(1)
        c = {name: int(value) for name, value in re.findall(pattern, first)}
    assert c and {member.name: member.value for member in enum} == c


def test_errors_carry_the_status_of_their_refusal(tmp_path):
    (tmp_path / "photo.png").write_bytes(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1")
    with pytest.raises(varnelith.FormatError) as not_bmp:
        varnelith.read(tmp_path / "photo.png")
    assert not_bmp.value.status is varnelith.Status.FORMAT
    with pytest.raises(varnelith.Error) as ratio:
        varnelith.blend(picture(2, 2, 1), picture(2, 2, 2), 2)
    assert ratio.value.status is varnelith.Status.RATIO
    with pytest.raises(varnelith.Error) as shape:
        varnelith.blend(numpy.zeros((2, 2, 5), numpy.uint8), picture(2, 2, 2), 0.5)
    assert shape.value.status is None


def model(first, second, ratio):
    """Two arrays of one shape blended as the library's arithmetic says: ratio x first +
    (1 - ratio) x second in binary32, truncated."""
    r = numpy.float32(ratio)
    return (r * first.astype(numpy.float32) + (numpy.float32(1) - r) * second.astype(numpy.float32)).astype(numpy.uint8)


def grey(width, height, seed):
    return picture(width, height, seed)[..., 0].copy()


def rgba(width, height, seed):
    return numpy.random.default_rng(seed).integers(0, 256, (height, width, 4), dtype=numpy.uint8)


@pytest.mark.parametrize("first, second, shape", [
    (grey(9, 5, 1), grey(9, 5, 2), (5, 9)),
    (grey(9, 5, 1), picture(9, 5, 2), (5, 9, 3)),
    (rgba(9, 5, 1), grey(9, 5, 2), (5, 9, 4)),
    (picture(9, 5, 1), rgba(9, 5, 2), (5, 9, 4)),
    (rgba(9, 5, 1), rgba(9, 5, 2), (5, 9, 4)),
])
def test_grey_and_alpha_blend_as_colour_channels_do(first, second, shape):
    result = varnelith.blend(first, second, 0.3)
    assert result.shape == shape and result.dtype == numpy.uint8
    # Grey stands for colour with the grey in every channel; a missing alpha for opaque.
    def channels(array):
        colour = numpy.repeat(array[..., None], 3, 2) if array.ndim == 2 else array[..., :3]
        alpha = array[..., 3] if array.ndim == 3 and array.shape[2] == 4 else numpy.full(array.shape[:2], 255, numpy.uint8)
        return colour, alpha
    (c1, a1), (c2, a2) = channels(first), channels(second)
    colour = result[..., None] if result.ndim == 2 else result[..., :3]
    assert numpy.array_equal(colour, model(c1, c2, 0.3)[..., :colour.shape[2]])
    if len(shape) == 3 and shape[2] == 4:
        assert numpy.array_equal(result[..., 3], model(a1, a2, 0.3))


def test_a_resampled_alpha_is_the_resampled_blend_of_its_plane(tmp_path):
    # The alpha planes as grey BMP files through BMPBlend: the bytes the alpha must have.
    first, second = rgba(23, 11, 3), picture(8, 17, 4)
    result = varnelith.blend(first, second, 0.55)
    assert result.shape == (11, 23, 4)
    assert numpy.array_equal(result[..., :3], varnelith.blend(first[..., :3], second, 0.55))
    expected = bmpblend(tmp_path, first[..., 3], numpy.full((17, 8), 255, numpy.uint8), 0.55)
    assert numpy.array_equal(result[..., 3], expected[..., 0])
    # out= takes the four channels as well.
    out = numpy.zeros((11, 23, 4), numpy.uint8)
    assert varnelith.blend(first, second, 0.55, out=out) is out and numpy.array_equal(out, result)


def test_a_grey_picture_blends_as_bmpblend_blends_it_as_colour(tmp_path):
    first, second = grey(31, 7, 5), grey(12, 20, 6)
    expected = bmpblend(tmp_path, first, second, 0.7)
    assert numpy.array_equal(varnelith.blend(first, second, 0.7), expected[..., 0])
    assert numpy.array_equal(expected[..., 0], expected[..., 2])


@pytest.mark.parametrize("dtype", [numpy.float16, numpy.float32, numpy.float64])
def test_float_arrays_are_refused_with_the_conversion_to_use(dtype):
    image = numpy.random.default_rng(1).random((4, 5, 3)).astype(dtype)
    with pytest.raises(varnelith.Error) as refused:
        varnelith.blend(image, picture(5, 4, 2), 0.5)
    assert "(numpy.clip(a, 0, 1) * 255).astype(numpy.uint8)" in str(refused.value)
    converted = (numpy.clip(image, 0, 1) * 255).astype(numpy.uint8)
    assert varnelith.blend(converted, picture(5, 4, 2), 0.5).shape == (4, 5, 3)
    with pytest.raises(varnelith.Error, match=r"numpy\.clip\(array, 0, 255\)\.astype"):
        varnelith.write("never.bmp", image.astype(numpy.uint16))


@pytest.mark.parametrize("second", [
    picture(6, 5, 2), picture(7, 4, 2), grey(7, 4, 2),
    picture(6, 4, 1).transpose(1, 0, 2),  # the same pixels, transposed: resampled without it
])
def test_resample_false_refuses_other_shapes(second):
    first = picture(6, 4, 1)
    with pytest.raises(varnelith.Error, match="resample=False: first is 6 x 4 pixels and second"):
        varnelith.blend(first, second, 0.5, resample=False)


def test_resample_false_blends_arrays_of_one_shape():
    first, second = rgba(6, 4, 1), grey(6, 4, 2)
    assert numpy.array_equal(varnelith.blend(first, second, 0.5, resample=False), varnelith.blend(first, second, 0.5))


def test_write_without_sync_writes_the_same_file(tmp_path):
    image = picture(13, 6, 3)
    target = tmp_path / "scratch.bmp"
    target.write_bytes(b"an older and longer file than the new one" * 100)
    varnelith.write(target, image, sync=False)
    assert target.read_bytes() == varnelith.encode(image)
    varnelith.write(tmp_path / "bgr.bmp", image[..., ::-1], "bgr", sync=False)
    assert numpy.array_equal(varnelith.read(tmp_path / "bgr.bmp"), image)
    with pytest.raises(FileNotFoundError):
        varnelith.write(tmp_path / "no" / "out.bmp", image, sync=False)


def test_grey_is_written_in_every_channel_and_alpha_is_refused_by_name(tmp_path):
    plane = grey(5, 3, 4)
    for sync in (True, False):
        varnelith.write(tmp_path / "grey.bmp", plane, sync=sync)
        assert numpy.array_equal(varnelith.read(tmp_path / "grey.bmp"), numpy.repeat(plane[..., None], 3, 2))
    with pytest.raises(varnelith.Error, match=r"alpha channel.*array\[\.\.\., :3\]"):
        varnelith.encode(rgba(5, 3, 4))
    # Refused for every form by the same words, which name no one form.
    for name in ("rgba.png", "rgba.webp"):
        with pytest.raises(varnelith.Error, match=r"alpha channel, which the files written here do not hold"):
            varnelith.write(tmp_path / name, rgba(5, 3, 4), sync=False)
        assert not (tmp_path / name).exists()


def _has_png():
    try:
        varnelith.encode(picture(2, 2, 1), form="png")
    except varnelith.FormatError:
        return False
    return True


@pytest.mark.skipif(not _has_png(), reason="the library was built without libspng, libjpeg-turbo and libwebp")
def test_png_jpeg_and_webp_by_name_and_by_content(tmp_path):
    image = picture(23, 17, 30)
    for name in ("out.png", "OUT.PNG", "out.webp"):
        for sync in (True, False):
            varnelith.write(tmp_path / name, image, sync=sync)
            data = (tmp_path / name).read_bytes()
            assert data == varnelith.encode(image, form=name.rsplit(".", 1)[1])
            if "png" in name.lower():
                assert data[:8] == b"\x89PNG\r\n\x1a\n"
                # PNG is lossless: the very pixels back, and as Pillow reads them.
                assert numpy.array_equal(varnelith.read(tmp_path / name), image)
                assert numpy.array_equal(numpy.asarray(Image.open(tmp_path / name).convert("RGB")), image)
            else:
                assert data[:4] == b"RIFF" and data[8:12] == b"WEBP"
    varnelith.write(tmp_path / "out.jpg", image, quality=95)
    jpeg = (tmp_path / "out.jpg").read_bytes()
    assert jpeg[:3] == b"\xff\xd8\xff" and jpeg == varnelith.encode(image, form="jpeg", quality=95)
    # JPEG is lossy: read back as Pillow decodes it (libjpeg-turbo's defaults).
    assert numpy.array_equal(varnelith.decode(jpeg), numpy.asarray(Image.open(tmp_path / "out.jpg").convert("RGB")))
    for name in ("out.gif", "out", ".png"):
        with pytest.raises(varnelith.FormatError):
            varnelith.write(tmp_path / name, image)
        assert not (tmp_path / name).exists()
    # BMP by any of its names is the BMP-only functions' file.
    assert varnelith.encode(image, form="DIB") == varnelith.encode(image)
