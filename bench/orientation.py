#!/usr/bin/python3
"""What EXIF orientation and --fit cover cost the tool, on phone-sized photos.

    bench/orientation.py QUORVANTILE [--rounds N] [--threads N]

Makes, in a folder of its own under /dev/shm, a 4032 x 3024 JPEG (a smooth picture, Pillow's
quality 90) stored twice, with EXIF orientation 1 and 6, and a 3024 x 4032 portrait. Each round
runs every command once, in rotating order, and the table gives each one's median wall time,
its ratio to the command it is measured against, and its peak resident memory (GNU time's %M,
which starts each command from a small process of its own: a child forked from this one would
count this process's memory too). Outputs go to the same folder. Results are for the docs, never assertions.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from PIL import Image

GNU_TIME = "/usr/bin/time"


def make_inputs(folder):
    small = Image.linear_gradient("L").resize((64, 48))
    rgb = Image.merge("RGB", (small, small.rotate(90), small.transpose(Image.FLIP_LEFT_RIGHT)))
    photo = rgb.resize((4032, 3024), Image.BILINEAR)
    for orientation in (1, 6):
        exif = Image.Exif()
        exif[0x0112] = orientation
        photo.save(os.path.join(folder, "phone%d.jpg" % orientation), quality=90, exif=exif)
    photo.resize((3024, 4032), Image.BILINEAR).save(os.path.join(folder, "portrait.jpg"), quality=90)
    Image.new("RGB", (1, 1)).save(os.path.join(folder, "dot.bmp"))


def run_once(command, folder):
    """Wall time in seconds (GNU time's own start included, alike for every command) and peak
    resident memory in KiB."""
    report = os.path.join(folder, "time.txt")
    start = time.perf_counter()
    subprocess.run([GNU_TIME, "-f", "%M", "-o", report, *command], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    elapsed = time.perf_counter() - start
    with open(report) as f:
        return elapsed, int(f.read().split()[-1])


def main():
    parser = argparse.ArgumentParser(description="The cost of EXIF orientation and --fit cover (pydoc3 says more).")
    parser.add_argument("quorvantile")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--threads", type=int, default=4)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(dir="/dev/shm")
    try:
        make_inputs(folder)
        p = lambda name: os.path.join(folder, name)  # noqa: E731
        tool = [os.path.abspath(args.quorvantile), "-j", str(args.threads)]
        # name: (command, the name it is measured against)
        cases = {
            "read, orientation 1": (tool + [p("phone1.jpg"), p("dot.bmp"), "1", p("out.bmp")], None),
            "read, orientation 6": (tool + [p("phone6.jpg"), p("dot.bmp"), "1", p("out.bmp")], "read, orientation 1"),
            "read, orientation 6 kept": (tool + ["--keep-orientation", p("phone6.jpg"), p("dot.bmp"), "1",
                                                 p("out.bmp")], "read, orientation 1"),
            "portrait with portrait": (tool + [p("portrait.jpg"), p("portrait.jpg"), "0.5", p("out.jpg")], None),
            "phone (6) with portrait": (tool + [p("phone6.jpg"), p("portrait.jpg"), "0.5", p("out.jpg")],
                                        "portrait with portrait"),
            "landscape with portrait, stretch": (tool + [p("phone1.jpg"), p("portrait.jpg"), "0.5", p("out.jpg")],
                                                 None),
            "landscape with portrait, cover": (tool + ["--fit", "cover", p("phone1.jpg"), p("portrait.jpg"), "0.5",
                                                       p("out.jpg")], "landscape with portrait, stretch"),
        }
        times = {name: [] for name in cases}
        peaks = {name: 0 for name in cases}
        names = list(cases)
        for k in range(args.rounds):
            for name in names[k % len(names):] + names[:k % len(names)]:
                elapsed, peak = run_once(cases[name][0], folder)
                times[name].append(elapsed)
                peaks[name] = max(peaks[name], peak)
        print("%-36s %10s %8s %12s" % ("command", "median ms", "ratio", "peak RSS MB"))
        for name, (_, against) in cases.items():
            median = statistics.median(times[name])
            ratio = "" if against is None else "%.2f" % (median / statistics.median(times[against]))
            print("%-36s %10.1f %8s %12.1f" % (name, median * 1000, ratio, peaks[name] / 1024))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
