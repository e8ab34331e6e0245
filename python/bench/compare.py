#!/usr/bin/python3
"""The package's blend beside OpenCV and Pillow on arrays already in memory, and batches of
small pairs: the batch example's threads and Dask workers beside a loop over quorvantile.

    python3 python/bench/compare.py [--rounds 7] [--pairs 1000] [--build build]

Run with the package importable (installed, or PYTHONPATH=python with VARNELITH_IMAGE_LIBRARY
and VARNELITH_LIBRARY naming the build's libraries). Each contender does the same work: the
narrower array resized onto the wider one's grid, then both mixed 50/50 into a new array. The
commands alternate round by round; medians and their ratios are printed.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy

import varnelith

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import batch  # noqa: E402


def contenders(first, second):
    import cv2
    from PIL import Image

    pil_first, pil_second = Image.fromarray(first), Image.fromarray(second)
    height, width = first.shape[:2]

    def opencv():
        other = second if second.shape == first.shape else cv2.resize(second, (width, height),
                                                                      interpolation=cv2.INTER_LINEAR)
        return cv2.addWeighted(first, 0.5, other, 0.5, 0)

    def pillow():
        other = pil_second if pil_second.size == pil_first.size else pil_second.resize((width, height),
                                                                                       Image.BILINEAR)
        return Image.blend(pil_first, other, 0.5)

    return {"varnelith.blend": lambda: varnelith.blend(first, second, 0.5), "OpenCV resize + addWeighted": opencv,
            "Pillow resize + blend": pillow}


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def arrays(rounds):
    import cv2

    rng = numpy.random.default_rng(1)
    first = rng.integers(0, 256, (3000, 4000, 3), dtype=numpy.uint8)
    for title, second in (("same size", rng.integers(0, 256, (3000, 4000, 3), dtype=numpy.uint8)),
                          ("resampled", rng.integers(0, 256, (2249, 2999, 3), dtype=numpy.uint8))):
        for threads in (1, os.cpu_count()):
            cv2.setNumThreads(threads)
            runs = contenders(first, second)
            times = {name: [] for name in runs}
            for r in range(rounds):
                names = list(runs)
                for name in names[r % len(names):] + names[:r % len(names)]:
                    times[name].append(timed(runs[name]))
            ours = statistics.median(times["varnelith.blend"])
            for name, t in times.items():
                m = statistics.median(t)
                print(f"| 4000x3000, {title} | OpenCV threads {threads} | {name} | {m * 1000:.1f} ms | "
                      f"{m / ours:.2f} |", flush=True)


def batches(pairs, quorvantile):
    rng = numpy.random.default_rng(2)
    with tempfile.TemporaryDirectory() as folder:
        jobs = []
        for k in range(pairs):
            a, b = os.path.join(folder, f"a{k}.bmp"), os.path.join(folder, f"b{k}.bmp")
            varnelith.write(a, rng.integers(0, 256, (48, 64, 3), dtype=numpy.uint8))
            varnelith.write(b, rng.integers(0, 256, (40, 50, 3), dtype=numpy.uint8))
            jobs.append((a, b, os.path.join(folder, f"out{k}.bmp")))
        loop = timed(lambda: [subprocess.run([quorvantile, "-j", "1", a, b, "0.5", o], check=True) for a, b, o in jobs])
        plain = timed(lambda: [batch.blend_pair(a, b, o, 0.5) for a, b, o in jobs])
        threads = timed(lambda: batch.on_threads(jobs, 0.5, redo=True))  # the outputs are there
        cluster = timed(lambda: batch.on_cluster(jobs, 0.5, redo=True))
        for name, t in (("a loop over quorvantile", loop), ("blend_pair in a loop", plain),
                        ("batch.on_threads", threads), ("batch.on_cluster (LocalCluster, 2 workers, with its start)",
                                                        cluster)):
            print(f"| {pairs} pairs of 64x48 and 50x40 | {name} | {t:.2f} s | {t / loop:.2f} |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=7, help="rounds of each array blend (default: %(default)s)")
    parser.add_argument("--pairs", type=int, default=1000, help="pairs in the batch (default: %(default)s)")
    parser.add_argument("--build", default="build", help="the build folder with quorvantile (default: %(default)s)")
    args = parser.parse_args()
    print("| inputs | | command | median | × varnelith |\n|---|---|---|---|---|")
    arrays(args.rounds)
    print("\n| batch | command | time | × the loop over quorvantile |\n|---|---|---|---|")
    batches(args.pairs, os.path.join(args.build, "quorvantile"))


if __name__ == "__main__":
    main()
