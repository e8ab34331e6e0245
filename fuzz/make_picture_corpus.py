#!/usr/bin/python3
"""Writes the seeds of the picture reader fuzzer (corpus/picture): small PNG files of every
colour type, interlaced and not, 16-bit, with tRNS, and JPEG files baseline, progressive, grey,
4:4:4 and CMYK, written by Pillow (the interlaced PNG by ImageMagick)."""
import os
import random
import subprocess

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
    subprocess.run(["/usr/bin/convert", out("rgb8.png"), "-interlace", "PNG", "-define", "png:color-type=2",
                    out("rgb8-interlaced.png")], check=True)


if __name__ == "__main__":
    main()
