#!/usr/bin/python3
"""Draws the two sample pictures, flowers.bmp (320 x 240) and jar.bmp (200 x 260).

They differ in width and height on purpose: blending them resamples the narrower jar onto the
flowers' grid. Run again to redraw them; the PNG copies are for the README.
"""
import math
import os
import sys

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import bmp  # noqa: E402  (the project's BMP writer)


def vertical_gradient(size, top, bottom):
    img = Image.new("RGB", size)
    w, h = size
    draw = ImageDraw.Draw(img)
    for y in range(h):
        t = y / max(1, h - 1)
        draw.line([(0, y), (w, y)], fill=tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    return img


def flowers():
    img = vertical_gradient((320, 240), (120, 180, 250), (230, 240, 255))
    draw = ImageDraw.Draw(img)
    draw.rectangle([0, 170, 320, 240], fill=(70, 150, 60))
    for k, (cx, cy, r, colour) in enumerate([(60, 120, 22, (230, 60, 90)), (140, 95, 28, (250, 200, 40)),
                                             (225, 125, 20, (180, 90, 220)), (285, 100, 16, (250, 130, 40))]):
        draw.line([(cx, cy), (cx + 4 - 3 * k, 200)], fill=(40, 110, 40), width=4)
        for p in range(8):
            a = p * math.pi / 4
            px, py = cx + r * math.cos(a), cy + r * math.sin(a)
            draw.ellipse([px - r * 0.55, py - r * 0.55, px + r * 0.55, py + r * 0.55], fill=colour)
        draw.ellipse([cx - r * 0.45, cy - r * 0.45, cx + r * 0.45, cy + r * 0.45], fill=(110, 70, 20))
    return img


def jar():
    img = vertical_gradient((200, 260), (250, 235, 200), (200, 150, 110))
    draw = ImageDraw.Draw(img)
    draw.rectangle([0, 215, 200, 260], fill=(120, 80, 50))
    draw.ellipse([35, 70, 165, 230], fill=(40, 90, 160))
    draw.rectangle([70, 40, 130, 95], fill=(40, 90, 160))
    draw.rectangle([62, 30, 138, 46], fill=(150, 150, 160))
    draw.ellipse([60, 100, 85, 180], fill=(120, 170, 230))
    return img


if __name__ == "__main__":
    for name, img in (("flowers", flowers()), ("jar", jar())):
        # 3780 pixels per metre: 96 dpi.
        bmp.write(os.path.join(HERE, name + ".bmp"), *img.size, 24, bmp.bgr_rows(img), ppm=(3780, 3780))
        img.save(os.path.join(HERE, name + ".png"))
