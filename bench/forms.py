#!/usr/bin/python3
"""Every BMP form at the pace of 24 bits: the same-size blend of two files of each form against
the 24-bit blend of the same geometry.

    bench/forms.py [--size 4000x3000] [--rounds N] [--build DIR] [--dir DIR] [--cpus LIST]

For each form two files of the size are written (random pixels; the indexed forms with a
random colour table, the bit-field forms with their usual masks), and `quorvantile -j 1 A B 0.5
OUT` blends them: BMPBlend's own work, reading, decoding, the pass and the writing on one
thread. The commands run once per round in rotating order, pinned with taskset; the table
gives medians of wall time, their ratio to the 24-bit blend, and the page faults (GNU time
%R). Results are for the documentation, never assertions.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import bmp  # noqa: E402  (the project's BMP writer)

# name, bits, compression, masks after the header (red, green, blue)
FORMS = [
    ("24-bit", 24, 0, None),
    ("32-bit (8-8-8-x)", 32, 0, None),
    ("32-bit fields 10-10-10", 32, 3, (0x3FF00000, 0x000FFC00, 0x000003FF)),
    ("16-bit (5-5-5)", 16, 0, None),
    ("16-bit fields 5-6-5", 16, 3, (0xF800, 0x07E0, 0x001F)),
    ("8-bit palette", 8, 0, None),
    ("4-bit palette", 4, 0, None),
    ("1-bit palette", 1, 0, None),
]


def write_form(path, width, height, bits, compression, masks, seed):
    rng = random.Random(seed)
    table = b""
    if bits <= 8:
        table = bytes(rng.getrandbits(8) if k % 4 != 3 else 0 for k in range(4 << bits))
    pixels = rng.randbytes(bmp.stride(width, bits) * height)
    layout = {"compression": compression, "table": table}
    if masks:
        layout["masks"] = bmp.masks(*masks)
    bmp.write(path, width, height, bits, pixels, **layout)


def timed(command, cpus):
    """Wall seconds and page faults of one run."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%R", "taskset", "-c", cpus] + command,
                          capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if done.returncode:
        sys.exit("failed: %s\n%s" % (" ".join(command), done.stderr))
    return seconds, int(done.stderr.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", default="4000x3000", help="W x H of both files (default 4000x3000)")
    parser.add_argument("--rounds", type=int, default=9, help="runs of every command, rotating (default 9)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the build folder with quorvantile (default build/)")
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="where the files are written (default /dev/shm: no disk in the figures)")
    parser.add_argument("--cpus", default="0", help="the cores to pin to, as taskset -c takes them (default 0)")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.lower().split("x"))
    tool = os.path.join(args.build, "quorvantile")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("GNU time is needed for the page faults: apt-get install time")
    with tempfile.TemporaryDirectory(dir=args.dir) as folder:
        commands = []
        for k, (name, bits, compression, masks) in enumerate(FORMS):
            a, b = (os.path.join(folder, "%d-%s.bmp" % (k, side)) for side in "ab")
            write_form(a, width, height, bits, compression, masks, 2 * k)
            write_form(b, width, height, bits, compression, masks, 2 * k + 1)
            commands.append((name, [tool, "-j", "1", a, b, "0.5", os.path.join(folder, "out.bmp")]))
        times = {name: [] for name, _ in commands}
        faults = {name: [] for name, _ in commands}
        for r in range(args.rounds):
            for name, command in commands[r % len(commands):] + commands[:r % len(commands)]:
                seconds, count = timed(command, args.cpus)
                times[name].append(seconds)
                faults[name].append(count)
    base = statistics.median(times["24-bit"])
    print("%d x %d, same size, quorvantile -j 1, cores %s, %d rounds, medians" % (width, height, args.cpus, args.rounds))
    print("| form | time | × 24-bit | page faults |")
    print("|---|---|---|---|")
    for name, _ in commands:
        t = statistics.median(times[name])
        print("| %s | %.1f ms | %.2f | %d |" % (name, 1000 * t, t / base, statistics.median(faults[name])))


if __name__ == "__main__":
    main()
