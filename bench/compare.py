#!/usr/bin/python3
"""Whole-command comparison: quorvantile against the I/O floor, ImageMagick, Pillow and OpenCV.

The I/O floor reads both files whole and writes one of the output's size, from arrays in huge
pages as the library's are; the plain floor does the same with malloc's arrays.

    bench/compare.py [--rounds N] [--build DIR]

Makes its own inputs, runs every command once per round in alternating order (these machines
are shared and noisy), and prints the median wall time and peak memory of each, with ratios to
the I/O floor and to the fastest peer. Installs ImageMagick, Pillow and OpenCV from Debian when
they are missing. Results are ratios for the README, never assertions.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import bmp  # noqa: E402  (the project's BMP writer)

PILLOW = """
import sys
from PIL import Image
a, b = Image.open(sys.argv[1]), Image.open(sys.argv[2])
if a.size[0] < b.size[0]:
    a = a.resize(b.size, Image.BILINEAR)
elif b.size != a.size:
    b = b.resize(a.size, Image.BILINEAR)
Image.blend(a, b, 0.5).save(sys.argv[3])
"""

OPENCV = """
import sys, cv2
a, b = cv2.imread(sys.argv[1]), cv2.imread(sys.argv[2])
if a.shape[1] < b.shape[1]:
    a = cv2.resize(a, (b.shape[1], b.shape[0]), interpolation=cv2.INTER_LINEAR)
elif a.shape != b.shape:
    b = cv2.resize(b, (a.shape[1], a.shape[0]), interpolation=cv2.INTER_LINEAR)
cv2.imwrite(sys.argv[3], cv2.addWeighted(a, 0.5, b, 0.5, 0))
"""


def ensure_peers():
    missing = []
    if not os.path.exists("/usr/bin/convert"):
        missing.append("imagemagick")
    for module, package in (("PIL", "python3-pil"), ("cv2", "python3-opencv")):
        if subprocess.run(["/usr/bin/python3", "-c", "import " + module], capture_output=True).returncode:
            missing.append(package)
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True)
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq"] + missing, check=True,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def write_bmp(path, width, height, seed):
    """A 24-bit BMP of smooth ramps with noise, written a row at a time."""
    stride = bmp.stride(width, 24)
    size = stride * height
    with open(path, "wb") as f:
        f.write(bmp.headers(width, height, 24, size))
        noise = os.urandom(stride)
        for y in range(height):
            row = bytearray(noise)
            shade = (y * 255 // max(1, height - 1) + seed) & 0xFF
            row[0:3 * width:3] = bytes([shade]) * width
            f.write(row)


def run(command):
    """Wall time and peak resident memory (KiB) of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: " + " ".join(command))
    return elapsed, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    # In memory by default: on a shared disk the write-back of 36 MB files varies by seconds
    # from run to run and hides everything else.
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    args = parser.parse_args()
    ensure_peers()
    quorvantile = os.path.join(args.build, "quorvantile")
    floor = os.path.join(args.build, "bench", "io_floor")
    work = tempfile.mkdtemp(prefix="varnelith-bench-", dir=args.dir)
    try:
        sizes = {"4000x3000": (4000, 3000), "2999x1999": (2999, 1999), "4000x2000": (4000, 2000)}
        files = {}
        for name, (w, h) in sizes.items():
            files[name] = os.path.join(work, name + ".bmp")
            write_bmp(files[name], w, h, len(files) * 40)
        big = files["4000x3000"]
        cases = [("same size, 4000x3000", big, big, "4000x3000"),
                 ("second narrower, 4000x3000 with 2999x1999", big, files["2999x1999"], "4000x3000"),
                 ("first narrower, 2999x1999 with 4000x3000", files["2999x1999"], big, "4000x3000"),
                 ("equal widths, 4000x3000 with 4000x2000", big, files["4000x2000"], "4000x3000")]
        out = os.path.join(work, "out.bmp")
        print("| case | command | median time | × floor | peak memory | × fastest peer |")
        print("|---|---|---|---|---|---|")
        for title, a, b, base in cases:
            W, H = sizes[base]
            commands = {
                "I/O floor": [floor, a, b, out],
                "I/O floor, plain malloc": [floor, "--plain", a, b, out],
                "quorvantile": [quorvantile, a, b, "0.5", out],
                # The smaller input is resized to the base's size first, as the others do.
                "ImageMagick": (["/usr/bin/convert", a, b] if a == b else
                                ["/usr/bin/convert", a, "(", b, "-resize", f"{W}x{H}!", ")"]
                                if os.path.getsize(a) >= os.path.getsize(b) else
                                ["/usr/bin/convert", "(", a, "-resize", f"{W}x{H}!", ")", b])
                               + ["-compose", "blend", "-define", "compose:args=50", "-composite", out],
                "Pillow": ["/usr/bin/python3", "-c", PILLOW, a, b, out],
                "OpenCV": ["/usr/bin/python3", "-c", OPENCV, a, b, out],
            }
            times = {k: [] for k in commands}
            memory = {k: [] for k in commands}
            for r in range(args.rounds):
                order = list(commands)
                order = order[r % len(order):] + order[:r % len(order)]
                for name in order:
                    t, m = run(commands[name])
                    times[name].append(t)
                    memory[name].append(m)
            median = {k: statistics.median(v) for k, v in times.items()}
            peers = [k for k in commands if k not in ("I/O floor", "I/O floor, plain malloc", "quorvantile")]
            fastest = min(peers, key=median.get)
            for name in commands:
                ratio_peer = median[fastest] / median[name]
                print(f"| {title} | {name} | {median[name]:.3f} s | {median[name] / median['I/O floor']:.2f} "
                      f"| {max(memory[name]) / 1024:.0f} MiB | "
                      f"{'(fastest peer)' if name == fastest else f'{ratio_peer:.2f}× as fast'} |")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
