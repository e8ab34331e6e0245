#!/usr/bin/python3
"""quorvantile.exe under Wine on N threads against one (or M): what -j gains on Windows.

    bench/wine_threads.py BUILD_DIR [--size 16000x9000] [--threads 4] [--against 1] [--cores C]
                          [--rounds 5] [--dir DIR] [--bits 64|32]

BUILD_DIR is a mingw build (build-mingw-x86_64, or build-mingw-i686 with --bits 32). The blend
is W x H with (9W/16) x (5H/9), so that the second image is resampled onto the first's grid; the
output goes to a file beside the inputs. -j N and -j M (--against, 1 unless given) run
alternately, pinned with taskset to the first C cores (--cores, N unless given: more threads
than cores, such as -j 1024 on 8, show what starting and waking them costs), once each per round, after one unmeasured round that fills the page cache;
the line gives the median wall times and their ratio. Both outputs must be the same bytes.
Results are for the documentation, never assertions.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "support"))
import bmp  # noqa: E402  (the project's BMP writer)


def windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", help="the mingw build folder holding quorvantile.exe")
    parser.add_argument("--size", default="16000x9000", help="the first image's W x H")
    parser.add_argument("--threads", type=int, default=4, help="N of -j N")
    parser.add_argument("--against", type=int, default=1, help="M of -j M, the other contender")
    parser.add_argument("--cores", type=int, help="the cores to pin to (N unless given)")
    parser.add_argument("--rounds", type=int, default=5, help="measured rounds")
    parser.add_argument("--dir", help="where the images go (a new temporary folder if not given)")
    parser.add_argument("--bits", choices=("64", "32"), default="64", help="which Wine loader")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.lower().split("x"))
    work = args.dir or tempfile.mkdtemp(prefix="varnelith-wine-threads-")
    os.makedirs(work, exist_ok=True)
    first, second = os.path.join(work, "first.bmp"), os.path.join(work, "second.bmp")
    for path, w, h in ((first, width, height), (second, width * 9 // 16, height * 5 // 9)):
        if not os.path.exists(path):
            bmp.write(path, w, h, 24, os.urandom(bmp.stride(w, 24) * h))
    loader = "/usr/lib/wine/wine64" if args.bits == "64" else "/usr/lib/wine/wine"
    prefix = os.path.join(work, "wine-" + args.bits)
    env = dict(os.environ, WINEPREFIX=prefix, WINELOADER=loader, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    if not os.path.isdir(prefix):
        subprocess.run([loader, "wineboot", "--init"], env=env, capture_output=True, check=True)
    tool = os.path.join(args.build, "quorvantile.exe")
    cores = f"0-{(args.cores or args.threads) - 1}"

    def run(threads):
        output = os.path.join(work, f"out-j{threads}.bmp")
        start = time.monotonic()
        subprocess.run(["taskset", "-c", cores, loader, tool, "-j", str(threads), windows(first), windows(second),
                        "0.5", windows(output)], env=env, check=True)
        return time.monotonic() - start

    other = args.against
    times = {args.threads: [], other: []}
    run(args.threads), run(other)
    for _ in range(args.rounds):
        for threads in times:
            times[threads].append(run(threads))
    if not filecmp.cmp(os.path.join(work, f"out-j{args.threads}.bmp"), os.path.join(work, f"out-j{other}.bmp"),
                       shallow=False):
        sys.exit("the outputs of -j %d and -j %d differ" % (args.threads, other))
    many, few = statistics.median(times[args.threads]), statistics.median(times[other])
    print(f"{width} x {height} with {width * 9 // 16} x {height * 5 // 9}, Wine {args.bits}-bit, on cores {cores}, "
          f"{args.rounds} rounds: -j {args.threads} {many:.2f} s, -j {other} {few:.2f} s, "
          f"ratio {many / few:.2f}")
    if not args.dir:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
