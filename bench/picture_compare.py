#!/usr/bin/python3
"""quorvantile on a PNG pair and a JPEG pair against ImageMagick, libvips, Pillow and OpenCV:
each blends the pair at 0.5 into a PNG file, or with --output jpg into a JPEG file at quality
90, 4:2:0. Medians of alternating runs, with peak memory (the maximum resident set) and page
faults, from /usr/bin/time.

  bench/picture_compare.py BUILD [--size 8000x6000] [--rounds 5] [--cores 4] [--output png|jpg]

libvips runs as bench/vips_blend (libvips's own pipeline, the library the vips command runs:
the vips command itself needs four commands and three scratch files for a weighted sum), and
only where it was built; OpenCV (cv2.imread, cv2.addWeighted, cv2.imwrite) only where
python3-opencv is installed. The PNG files are written by Pillow (zlib level 6), the JPEG files at quality 90, 4:2:0; the
pictures are smooth ramps with noise, so that the PNG files compress as photographs do.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

import numpy
from PIL import Image

PILLOW = """
import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
a, b = Image.open(sys.argv[1]).convert("RGB"), Image.open(sys.argv[2]).convert("RGB")
Image.blend(a, b, 0.5).save(sys.argv[3], **({"quality": 90} if sys.argv[3].endswith(".jpg") else {}))
"""

OPENCV = """
import sys
import cv2
a, b = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR), cv2.imread(sys.argv[2], cv2.IMREAD_COLOR)
cv2.imwrite(sys.argv[3], cv2.addWeighted(a, 0.5, b, 0.5, 0), [cv2.IMWRITE_JPEG_QUALITY, 90])
"""


def picture(width, height, seed):
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width].astype(numpy.float32)
    channels = [(x / width * 200 + 30 * numpy.sin(y / (40 + 20 * c))) for c in range(3)]
    rgb = numpy.stack(channels, axis=2) + rng.normal(0, 6, (height, width, 3))
    return Image.fromarray(numpy.clip(rgb, 0, 255).astype(numpy.uint8), "RGB")


def measure(command):
    """(seconds, peak KiB, page faults) of one run."""
    run = subprocess.run(["/usr/bin/time", "-f", "%e %M %R", *command], capture_output=True, text=True, timeout=900)
    if run.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(command), run.stderr))
    seconds, kib, faults = run.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kib), int(faults)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--size", default="8000x6000")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cores", type=int, default=4)
    parser.add_argument("--output", choices=("png", "jpg"), default="png")
    args = parser.parse_args()
    width, height = map(int, args.size.split("x"))
    pin = ["taskset", "-c", "0-%d" % (args.cores - 1)]
    work = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    a, b = picture(width, height, 1), picture(width, height, 2).transpose(Image.FLIP_LEFT_RIGHT)
    files = {}
    for form, options in (("png", {}), ("jpg", {"quality": 90})):
        files[form] = [os.path.join(work, "a." + form), os.path.join(work, "b." + form)]
        a.save(files[form][0], **options)
        b.save(files[form][1], **options)
    vips = os.path.join(args.build, "bench", "vips_blend")
    out = os.path.join(work, "out." + args.output)
    jpeg = args.output == "jpg"
    opencv = subprocess.run(["/usr/bin/python3", "-c", "import cv2"], capture_output=True).returncode == 0
    print("%s pairs, %d rounds, pinned to %d cores; output %s%s" % (
        args.size, args.rounds, args.cores, "JPEG, quality 90, 4:2:0" if jpeg else "PNG",
        "" if opencv else "; OpenCV not installed (python3-opencv), left out"))
    for form, (first, second) in files.items():
        commands = {
            "quorvantile": pin + [os.path.join(args.build, "quorvantile"), "-j", str(args.cores), first, second, "0.5", out],
            "ImageMagick": pin + ["/usr/bin/convert-im6.q16", first, second, "-compose", "blend", "-define",
                                  "compose:args=50", "-composite",
                                  *(["-quality", "90", "-sampling-factor", "2x2"] if jpeg else []), out],
            "Pillow": pin + ["/usr/bin/python3", "-c", PILLOW, first, second, out],
        }
        if os.path.exists(vips):
            commands["libvips"] = pin + [vips, first, second, out + ("[Q=90]" if jpeg else "")]
        if opencv and jpeg:
            commands["OpenCV"] = pin + ["/usr/bin/python3", "-c", OPENCV, first, second, out]
        results = {name: [] for name in commands}
        sizes = {}
        for _ in range(args.rounds):
            for name, command in commands.items():
                results[name].append(measure(command))
                sizes[name] = os.path.getsize(out)
        ours = statistics.median(r[0] for r in results["quorvantile"])
        print("\n%s pair (%d + %d bytes)" % (form.upper(), os.path.getsize(first), os.path.getsize(second)))
        print("| command | median s | x quorvantile | peak RSS MiB | page faults | output MiB |")
        print("|---|---|---|---|---|---|")
        for name, runs in results.items():
            seconds = statistics.median(r[0] for r in runs)
            print("| %s | %.2f | %.2f | %.0f | %d | %.1f |" % (
                name, seconds, seconds / ours, statistics.median(r[1] for r in runs) / 1024,
                statistics.median(r[2] for r in runs), sizes[name] / 2**20))
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
