#!/usr/bin/python3
"""The cost of writing one 640 x 480 BMP file: varnelith.write synced (the default) and with
sync=False, beside Pillow's save and, where OpenCV is installed, cv2.imwrite.

    python3 python/bench/writes.py [--files 200] [--rounds 5] [--folder DIR]

Run with the package importable (installed, or PYTHONPATH=python with VARNELITH_IMAGE_LIBRARY
and VARNELITH_LIBRARY naming the build's libraries). Each round writes --files files with each
writer in turn, the order rotating round by round, into a folder of the file system under test
(the temporary folder by default); the medians per file and their ratios to sync=False are
printed.
"""
import argparse
import os
import statistics
import tempfile
import time

import numpy
from PIL import Image

import varnelith


def writers(image):
    rgb = Image.fromarray(image)
    found = {"varnelith.write (synced)": lambda path: varnelith.write(path, image),
             "varnelith.write(sync=False)": lambda path: varnelith.write(path, image, sync=False),
             "Pillow Image.save": lambda path: rgb.save(path)}
    try:
        import cv2
    except ImportError:
        return found
    bgr = numpy.ascontiguousarray(image[..., ::-1])
    found["cv2.imwrite"] = lambda path: cv2.imwrite(path, bgr)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--files", type=int, default=200, help="files a writer writes each round (default: %(default)s)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds (default: %(default)s)")
    parser.add_argument("--folder", default=None, help="where the files go (default: a temporary folder)")
    args = parser.parse_args()
    image = numpy.random.default_rng(3).integers(0, 256, (480, 640, 3), dtype=numpy.uint8)
    runs = writers(image)
    times = {name: [] for name in runs}
    with tempfile.TemporaryDirectory(dir=args.folder) as folder:
        for r in range(args.rounds):
            names = list(runs)
            for name in names[r % len(names):] + names[:r % len(names)]:
                start = time.perf_counter()
                for k in range(args.files):
                    runs[name](os.path.join(folder, f"out{k}.bmp"))
                times[name].append((time.perf_counter() - start) / args.files)
    unsynced = statistics.median(times["varnelith.write(sync=False)"])
    print("| 640 x 480 file | median per file | × sync=False |\n|---|---|---|")
    for name, t in times.items():
        m = statistics.median(t)
        print(f"| {name} | {m * 1e6:.0f} µs | {m / unsynced:.2f} |")


if __name__ == "__main__":
    main()
