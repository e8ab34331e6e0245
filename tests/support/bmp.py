"""The BMP writer of the project's Python scripts: the test, fuzzing, benchmark and
cross-platform scripts and the sample drawings all lay out their files here.

A file is the 14-byte file header, an info header of 12 (OS/2 1.x, 16-bit sizes), 16 (OS/2 2.x,
cut short) or 40 bytes and more (BITMAPINFOHEADER; the longer forms carry bit-field masks from
byte 40 and zeros after them), then any bit-field masks and colour table, then at bfOffBits
the pixels as given.
"""
import struct


def stride(width, bits):
    """Bytes of one stored row of width pixels of bits bits: a multiple of 4."""
    return (width * bits + 31) // 32 * 4


def headers(width, height, bits, pixel_bytes, *, compression=0, header=40, table=b"", masks=b"",
            clr_used=0, header_masks=(), ppm=(2835, 2835)):
    """The bytes that come before pixel_bytes bytes of pixels: the file header, the info header
    of header bytes, then masks and table as given. height is negative for top-down rows."""
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    elif header == 16:
        info = struct.pack("<IiiHH", 16, width, height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression, pixel_bytes,
                           ppm[0], ppm[1], clr_used, 0)
        extra = b"".join(struct.pack("<I", m) for m in header_masks)
        info += extra + bytes(header - 40 - len(extra))
    offset = 14 + len(info) + len(masks) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + pixel_bytes, 0, 0, offset) + info + masks + table


def encode(width, height, bits, pixels, **layout):
    """A whole file: headers(...) for these pixels, then the pixels."""
    return headers(width, height, bits, len(pixels), **layout) + pixels


def write(path, width, height, bits, pixels, **layout):
    with open(path, "wb") as f:
        f.write(encode(width, height, bits, pixels, **layout))


def masks(*values):
    """Bit-field masks (red, green, blue[, alpha]) as they follow a 40-byte header."""
    return b"".join(struct.pack("<I", m) for m in values)


def bgr_rows(image):
    """A Pillow RGB image's pixels as a 24-bit file stores them: bottom row first, blue, green,
    red, each row padded with zeros to a multiple of 4 bytes."""
    width, height = image.size
    data = image.convert("RGB").tobytes()
    pad = bytes(stride(width, 24) - 3 * width)
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray(data[3 * width * y:3 * width * (y + 1)])
        row[0::3], row[2::3] = row[2::3], row[0::3]
        rows.append(bytes(row) + pad)
    return b"".join(rows)
