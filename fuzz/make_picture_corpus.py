#!/usr/bin/python3
"""Writes the seeds of the picture reader fuzzer (corpus/picture): small PNG files of every
colour type, interlaced and not, 16-bit, with tRNS and with text chunks after the pixels, and
JPEG files baseline, progressive, grey, 4:4:4 and CMYK, written by Pillow (the interlaced PNG
files by ImageMagick), arithmetic-coded and of one scan per component by cjpeg, and WebP files
lossy, lossless and lossy with alpha, written by Pillow; and pictures with an EXIF orientation
(JPEG and WebP by Pillow, little-endian; a PNG eXIf chunk big-endian, made here)."""
import os
import random
import struct
import subprocess
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    folder = os.path.join(HERE, "corpus", "picture")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20)
    img = Image.new("RGB", (7, 5))
    img.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(35)])
    out = lambda name: os.path.join(folder, name)  # noqa: E731
    img.save(out("rgb8.png"))
    img.convert("RGBA").save(out("rgba8.png"))
    img.convert("L").save(out("grey8.png"))
    img.convert("LA").save(out("greyalpha8.png"))
    img.convert("1").save(out("grey1.png"))
    img.convert("P").save(out("palette8-trns.png"), transparency=2)
    img.convert("P", palette=Image.ADAPTIVE, colors=4).save(out("palette2.png"), bits=2)
    img.convert("L").convert("I;16").save(out("grey16.png"))
    img.save(out("baseline.jpg"), quality=80)
    img.save(out("progressive.jpg"), quality=80, progressive=True)
    img.save(out("baseline444.jpg"), quality=80, subsampling=0)
    img.convert("L").save(out("grey.jpg"), quality=80)
    img.convert("CMYK").save(out("cmyk.jpg"), quality=80)
    img.save(out("lossy.webp"), quality=80)
    img.save(out("lossless.webp"), lossless=True)
    rgba = img.convert("RGBA")
    rgba.putalpha(128)
    rgba.save(out("alpha-lossy.webp"), quality=80)
    subprocess.run(["/usr/bin/convert", out("rgb8.png"), "-interlace", "PNG", "-define", "png:color-type=2",
                    out("rgb8-interlaced.png")], check=True)
    subprocess.run(["/usr/bin/convert", out("rgba8.png"), "-interlace", "PNG", "PNG64:" + out("rgba16-interlaced.png")],
                   check=True)
    # A tEXt chunk between the last IDAT and IEND, read with the last row.
    with open(out("rgb8.png"), "rb") as f:
        png = f.read()
    text = b"tEXt" + b"Comment\0after the pixels"
    with open(out("rgb8-text.png"), "wb") as f:
        f.write(png[:-12] + struct.pack(">I", len(text) - 4) + text + struct.pack(">I", zlib.crc32(text)) + png[-12:])
    img.save(out("source.ppm"))
    subprocess.run(["/usr/bin/cjpeg", "-arithmetic", "-outfile", out("arithmetic.jpg"), out("source.ppm")], check=True)
    with open(out("scans.txt"), "w") as f:
        f.write("0;\n1;\n2;\n")
    subprocess.run(["/usr/bin/cjpeg", "-scans", out("scans.txt"), "-outfile", out("three-scans.jpg"), out("source.ppm")],
                   check=True)
    os.remove(out("source.ppm"))
    os.remove(out("scans.txt"))
    exif = Image.Exif()
    exif[0x0112] = 6
    img.save(out("orientation6.jpg"), quality=80, exif=exif)
    exif[0x0112] = 3
    img.save(out("orientation3.webp"), lossless=True, exif=exif)
    # eXIf after IHDR: "MM", 42, the directory at 8 with one entry, Orientation = 7 (SHORT).
    block = b"MM\0\x2a" + struct.pack(">IH", 8, 1) + struct.pack(">HHIHH", 0x0112, 3, 1, 7, 0) + b"\0" * 4
    exif_chunk = struct.pack(">I", len(block)) + b"eXIf" + block + struct.pack(">I", zlib.crc32(b"eXIf" + block))
    with open(out("orientation7-big-endian.png"), "wb") as f:
        f.write(png[:33] + exif_chunk + png[33:])


if __name__ == "__main__":
    main()
