#!/usr/bin/python3
"""The watermark job, timed: a logo placed on every frame of a BMP frame stream, against the
same stream blended with a picture of the frame's size (what --each did before the logo could
be placed), ffmpeg's own overlay filter on the same frames, and a copy of the stream (cat, the
floor of reading and writing the frames).

    bench/watermark.py QUORVANTILE [--frames N] [--size WxH] [--rounds R]

Makes N frames of noise as one stream of BMP files in a scratch folder (on /dev/shm where it
exists), a 240 x 120 RGBA logo and a frame-sized overlay; every round runs each command once,
in rotating order, its output to /dev/null; prints each command's median wall time and its
ratio to the placed blend's. Results are for the docs, never assertions.
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

import numpy as np
from PIL import Image


def main():
    parser = argparse.ArgumentParser(description="The watermark job against its alternatives (pydoc3 bench/watermark.py).")
    parser.add_argument("quorvantile")
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--size", default="1280x720")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=scratch) as folder:
        path = lambda name: os.path.join(folder, name)
        rng = np.random.default_rng(1)
        with open(path("frames.bmp"), "wb") as stream:
            for k in range(args.frames):
                Image.fromarray(rng.integers(0, 256, (height, width, 3), dtype=np.uint8)).save(path("one.bmp"))
                with open(path("one.bmp"), "rb") as one:
                    stream.write(one.read())
        logo = rng.integers(0, 256, (120, 240, 4), dtype=np.uint8)
        Image.fromarray(logo, "RGBA").save(path("logo.png"))
        Image.fromarray(rng.integers(0, 256, (height, width, 3), dtype=np.uint8)).save(path("overlay.bmp"))
        q = args.quorvantile
        commands = {
            "placed (--gravity southeast)": [q, "--each", "--gravity", "southeast", "--at", "10,10", "-",
                                             path("logo.png"), "0.8", "-"],
            "frame-sized blend": [q, "--each", "-", path("overlay.bmp"), "0.8", "-"],
            "ffmpeg overlay": ["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "image2pipe", "-c:v", "bmp", "-i", "-",
                               "-i", path("logo.png"), "-filter_complex",
                               "[1]colorchannelmixer=aa=0.2[l];[0][l]overlay=W-w-10:H-h-10:format=rgb", "-f", "image2pipe",
                               "-c:v", "bmp", "-"],
            "cat (the floor)": ["cat"],
        }
        times = {name: [] for name in commands}
        names = list(commands)
        for r in range(args.rounds):
            for name in names[r % len(names):] + names[:r % len(names)]:
                with open(path("frames.bmp"), "rb") as stdin, open(os.devnull, "wb") as out:
                    start = time.perf_counter()
                    subprocess.run(commands[name], stdin=stdin, stdout=out, check=True)
                    times[name].append(time.perf_counter() - start)
        anchor = statistics.median(times[names[0]])
        print("%d frames of %d x %d, %d rounds, medians" % (args.frames, width, height, args.rounds))
        for name in names:
            median = statistics.median(times[name])
            print("  %-30s %8.3f s  %5.2f x" % (name, median, median / anchor))


if __name__ == "__main__":
    main()
