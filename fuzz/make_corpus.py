#!/usr/bin/python3
"""Writes the seed corpora: a small valid file of every form the reader accepts (corpus/read),
and pairs of them with a ratio in the blend fuzzer's layout (corpus/blend)."""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import bmp as bmpfile  # noqa: E402  (the project's BMP writer)


def bmp(width, height, bits, compression=0, header=40, table=b"", masks=b"", pixels=None, clr_used=0,
        header_masks=()):
    """A file of this form, its pixels random unless given."""
    rng = random.Random(width * 100 + height * 10 + bits + compression)
    if pixels is None:
        pixels = bytes(rng.getrandbits(8) for _ in range(bmpfile.stride(width, bits) * abs(height)))
    return bmpfile.encode(width, height, bits, pixels, compression=compression, header=header, table=table,
                          masks=masks, clr_used=clr_used, header_masks=header_masks)


def table(entries, size=4):
    rng = random.Random(entries)
    return b"".join(bytes(rng.getrandbits(8) for _ in range(3)) + bytes(size - 3) for _ in range(entries))


FILES = {
    "rgb24.bmp": bmp(5, 3, 24),
    "rgb24-v5.bmp": bmp(4, 2, 24, header=124),
    "rgb24-topdown.bmp": bmp(3, -4, 24),
    "pal1.bmp": bmp(9, 3, 1, table=table(2)),
    "pal2.bmp": bmp(7, 2, 2, table=table(4)),
    "pal4.bmp": bmp(5, 3, 4, table=table(16)),
    "pal8-short-table.bmp": bmp(6, 2, 8, table=table(20), clr_used=20),
    "os2-pal8.bmp": bmp(4, 4, 8, header=12, table=table(256, 3)),
    "os2v2-pal4.bmp": bmp(4, 3, 4, header=16, table=table(16)),
    "rle8.bmp": bmp(6, 3, 8, 1, table=table(8), clr_used=8,
                    pixels=bytes([3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 1, 1, 2, 5, 0, 1])),
    "rle4.bmp": bmp(8, 2, 4, 2, table=table(16), clr_used=16,
                    pixels=bytes([5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 4, 0xBC, 0, 1])),
    "rgb555.bmp": bmp(5, 3, 16),
    "rgb565.bmp": bmp(5, 3, 16, 3, masks=bmpfile.masks(0xF800, 0x07E0, 0x001F)),
    "argb4444-v5.bmp": bmp(3, 2, 16, 3, header=124, header_masks=(0x0F00, 0x00F0, 0x000F, 0xF000)),
    "rgb32.bmp": bmp(3, 3, 32),
    "rgb32-10bit-v4.bmp": bmp(3, 2, 32, 3, header=108, header_masks=(0x3FF00000, 0x000FFC00, 0x3FF, 0)),
}


def main():
    for folder in ("read", "blend"):
        os.makedirs(os.path.join(HERE, "corpus", folder), exist_ok=True)
    for name, data in FILES.items():
        with open(os.path.join(HERE, "corpus", "read", name), "wb") as f:
            f.write(data)
    names = sorted(FILES)
    rng = random.Random(1)
    for k in range(12):
        a, b = FILES[names[k % len(names)]], FILES[rng.choice(names)]
        ratio = rng.choice([b"0.5", b"0", b"1", b"0.25", b"0.1"])
        data = bytes([len(ratio)]) + ratio + struct.pack("<I", len(a)) + a + b
        with open(os.path.join(HERE, "corpus", "blend", f"pair{k:02d}"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
