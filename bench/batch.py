#!/usr/bin/python3
"""Many pairs in one run: quorvantile --batch against single runs, from a shell loop and from
xargs -P.

    bench/batch.py [--pairs N] [--rounds N] [--cpus LIST] [--parallel P] [--build DIR] [--dir DIR]

N pairs, each a 1024 x 768 JPEG file (quality 90) with an 800 x 600 PNG file (photo-like
pictures: ImageMagick's plasma fractal, ten of each, taken in turn), blended at ratios from 0
to 1 into N PNG files. The contenders, all pinned to --cpus and all doing exactly these N blends:

  shell loop   `while read a b r o; do quorvantile "$a" "$b" "$r" "$o"; done < list`
  xargs -P P   `xargs -P P -n 4 quorvantile < list`
  --batch      `quorvantile --batch list` (its lines on every core it may use)

The commands run once per round in rotating order; medians of wall time. Results are for the
documentation, never assertions.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CONVERT = "/usr/bin/convert"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pairs", type=int, default=200, help="pairs to blend (default 200)")
    parser.add_argument("--rounds", type=int, default=5, help="runs of every command, rotating (default 5)")
    parser.add_argument("--cpus", default="0-3", help="the cores, as taskset -c takes them (default 0-3)")
    parser.add_argument("--parallel", type=int, default=4, help="xargs -P (default 4)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folder (default build/)")
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="where the files are written (default /dev/shm)")
    args = parser.parse_args()
    tool = os.path.join(args.build, "quorvantile")
    with tempfile.TemporaryDirectory(dir=args.dir) as folder:
        for k in range(10):
            subprocess.run([CONVERT, "-size", "1024x768", "-seed", str(k), "plasma:fractal", "-quality", "90",
                            os.path.join(folder, "a%d.jpg" % k)], check=True)
            subprocess.run([CONVERT, "-size", "800x600", "-seed", str(100 + k), "plasma:fractal",
                            os.path.join(folder, "b%d.png" % k)], check=True)
        lines = []
        for k in range(args.pairs):
            ratio = "%.3f" % (k / max(1, args.pairs - 1))
            lines.append("%s %s %s %s" % (os.path.join(folder, "a%d.jpg" % (k % 10)),
                                          os.path.join(folder, "b%d.png" % (k % 10)), ratio,
                                          os.path.join(folder, "out-%03d.png" % k)))
        listing = os.path.join(folder, "list")
        with open(listing, "w") as f:
            f.write("\n".join(lines) + "\n")
        commands = [
            ("shell loop", ["sh", "-c", 'while read a b r o; do "$0" "$a" "$b" "$r" "$o" || exit 1; done < "$1"',
                            tool, listing]),
            ("xargs -P %d" % args.parallel, ["sh", "-c", 'xargs -P "$2" -n 4 "$0" < "$1"', tool, listing,
                                              str(args.parallel)]),
            ("quorvantile --batch", [tool, "--batch", listing]),
        ]
        times = {name: [] for name, _ in commands}
        for r in range(args.rounds):
            for name, command in commands[r % len(commands):] + commands[:r % len(commands)]:
                start = time.perf_counter()
                done = subprocess.run(["taskset", "-c", args.cpus] + command, capture_output=True)
                times[name].append(time.perf_counter() - start)
                if done.returncode:
                    sys.exit("failed: %s\n%s" % (name, done.stderr.decode(errors="replace")))
    medians = {name: statistics.median(values) for name, values in times.items()}
    peer = "xargs -P %d" % args.parallel
    print("### %d pairs (1024 x 768 JPEG with 800 x 600 PNG) to PNG, cores %s, %d rounds, medians\n"
          % (args.pairs, args.cpus, args.rounds))
    print("| command | time | × %s |" % peer)
    print("|---|---|---|")
    for name, _ in commands:
        print("| %s | %.2f s | %.2f |" % (name, medians[name], medians[name] / medians[peer]))


if __name__ == "__main__":
    main()
