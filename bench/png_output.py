#!/usr/bin/python3
"""PNG output: the writer's settings against ImageMagick's (and OpenCV's, where cv2 imports)
defaults, --frames to PNG against ffmpeg's xfade, and one large blend to PNG against BMP.

    bench/png_output.py [--part levels|frames|large|all] [--rounds N] [--cpus LIST]
                        [--build DIR] [--dir DIR] [--frames N] [--large WxH]

levels  Three pictures, each stored as a BMP file: photo-like (ImageMagick's plasma fractal,
        blurred, through a JPEG file at quality 90; 1920 x 1080), a smooth gradient (800 x 600)
        and a drawing (examples/flowers.bmp, scaled to 1920 x 1080 by nearest pixels). Each
        contender reads the BMP file and writes a PNG file of its pixels on one thread:
        quorvantile (the picture blended at ratio 1 with a 1 x 1 image, which gives its pixels
        exactly; -j 1) by default and at --png-level 1, 3, 6 and 9; `convert in.bmp out.png`
        (ImageMagick's default: level 7, adaptive filters); `cv2.imwrite` where cv2 imports
        (OpenCV's default).
frames  A 1920 x 1080 pair (the photo-like picture as JPEG, the drawing as PNG): quorvantile
        --frames N to PNG against ffmpeg making the same N crossfade frames with xfade
        (gbrp, then rgb24 PNG files), both pinned to --cpus; and the frames' total size against
        the same pixels written by ImageMagick's default (and cv2's, where it imports).
large   One WxH blend of two JPEG files (a plasma fractal of that size, and the drawing scaled
        up by nearest pixels) into PNG against the same blend into BMP, pinned to --cpus.

The commands run once per round in rotating order; medians of wall time. Results are for the
documentation, never assertions.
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
CONVERT = "/usr/bin/convert"

try:
    import cv2  # noqa: F401
    HAVE_CV2 = True
except ImportError:
    HAVE_CV2 = False


def run(command, cpus=None):
    full = (["taskset", "-c", cpus] if cpus else []) + command
    start = time.perf_counter()
    done = subprocess.run(full, capture_output=True)
    seconds = time.perf_counter() - start
    if done.returncode:
        sys.exit("failed: %s\n%s" % (" ".join(command), done.stderr.decode(errors="replace")))
    return seconds


def rotating(commands, rounds, cpus):
    """{name: median seconds} of commands [(name, argv)], rotated round by round."""
    times = {name: [] for name, _ in commands}
    for r in range(rounds):
        for name, command in commands[r % len(commands):] + commands[:r % len(commands)]:
            times[name].append(run(command, cpus))
    return {name: statistics.median(values) for name, values in times.items()}


def pictures(folder):
    """The three BMP pictures, by name."""
    made = {}
    photo = os.path.join(folder, "photo.jpg")
    run([CONVERT, "-size", "1920x1080", "-seed", "7", "plasma:fractal", "-blur", "0x1", "-quality", "90", photo])
    made["photo-like 1920 x 1080"] = os.path.join(folder, "photo.bmp")
    run([CONVERT, photo, "-type", "truecolor", "bmp3:" + made["photo-like 1920 x 1080"]])
    made["gradient 800 x 600"] = os.path.join(folder, "gradient.bmp")
    run([CONVERT, "-size", "800x600", "gradient:navy-orange", "-depth", "8", "-type", "truecolor",
         "bmp3:" + made["gradient 800 x 600"]])
    made["drawing 1920 x 1080"] = os.path.join(folder, "drawing.bmp")
    run([CONVERT, os.path.join(ROOT, "examples", "flowers.bmp"), "-filter", "point", "-resize", "1920x1080!",
         "-type", "truecolor", "bmp3:" + made["drawing 1920 x 1080"]])
    return made


def cv2_write(source, target):
    return [sys.executable, "-c", "import cv2,sys; cv2.imwrite(sys.argv[2], cv2.imread(sys.argv[1]))", source, target]


def levels(args, tool, folder):
    made = pictures(folder)
    dot = os.path.join(folder, "dot.bmp")
    run([CONVERT, "-size", "1x1", "xc:gray", "-type", "truecolor", "bmp3:" + dot])
    print("### PNG writers on one thread, %d rounds, medians, cores %s" % (args.rounds, args.cpus))
    for picture, path in made.items():
        out = os.path.join(folder, "out.png")
        contenders = [("quorvantile (default)", [tool, "-j", "1", path, dot, "1", out])]
        for level in ("1", "3", "6", "9"):
            contenders.append(("quorvantile --png-level %s" % level,
                               [tool, "-j", "1", "--png-level", level, path, dot, "1", out]))
        contenders.append(("ImageMagick convert (default)", [CONVERT, path, out]))
        if HAVE_CV2:
            contenders.append(("OpenCV imwrite (default)", cv2_write(path, out)))
            # Python's start and cv2's import, which the row above includes.
            contenders.append(("python3 -c 'import cv2' alone", [sys.executable, "-c", "import cv2"]))
        sizes = {}
        for name, command in contenders:
            if os.path.exists(out):
                os.remove(out)
            run(command)
            sizes[name] = os.path.getsize(out) if os.path.exists(out) else 0
        times = rotating(contenders, args.rounds, args.cpus)
        peer = "OpenCV imwrite (default)" if HAVE_CV2 else "ImageMagick convert (default)"
        print("\n%s (ratios to %s)\n" % (picture, peer))
        print("| writer | time | × time | bytes | × size |")
        print("|---|---|---|---|---|")
        for name, _ in contenders:
            print("| %s | %.0f ms | %.2f | %d | %.2f |" % (name, 1000 * times[name], times[name] / times[peer],
                                                         sizes[name], sizes[name] / sizes[peer]))


def frames(args, tool, folder):
    made = pictures(folder)
    a = os.path.join(folder, "a.jpg")
    b = os.path.join(folder, "b.png")
    run([CONVERT, made["photo-like 1920 x 1080"], "-quality", "90", a])
    run([CONVERT, made["drawing 1920 x 1080"], b])
    n = args.frames
    ours = os.path.join(folder, "q")
    theirs = os.path.join(folder, "f")
    os.makedirs(ours)
    os.makedirs(theirs)
    seconds = n / 25.0
    contenders = [("quorvantile --frames %d" % n, [tool, "--frames", str(n), a, b, os.path.join(ours, "f-%03d.png")])]
    if shutil.which("ffmpeg"):
        contenders.append(("ffmpeg xfade", [
            "ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "25", "-t", str(seconds), "-i", a,
            "-loop", "1", "-framerate", "25", "-t", str(seconds), "-i", b, "-filter_complex",
            "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]xfade=transition=fade:duration=%s:offset=0,format=rgb24"
            % seconds, "-frames:v", str(n), os.path.join(theirs, "f-%03d.png")]))
    else:
        print("ffmpeg is not installed: no xfade row")
    times = rotating(contenders, args.rounds, args.cpus)
    print("### %d frames of a 1920 x 1080 pair to PNG, cores %s, %d rounds, medians\n" % (n, args.cpus, args.rounds))
    print("| command | time | × quorvantile |")
    print("|---|---|---|")
    base = times[contenders[0][0]]
    for name, _ in contenders:
        print("| %s | %.2f s | %.2f |" % (name, times[name], times[name] / base))
    # The same pixels through the peers' default PNG writers.
    totals = {"quorvantile": 0, "ImageMagick": 0}
    if HAVE_CV2:
        totals["OpenCV"] = 0
    if shutil.which("ffmpeg"):
        totals["ffmpeg's own frames"] = sum(os.path.getsize(os.path.join(theirs, f)) for f in os.listdir(theirs))
    for k in range(n):
        frame = os.path.join(ours, "f-%03d.png" % k)
        totals["quorvantile"] += os.path.getsize(frame)
        run([CONVERT, frame, os.path.join(folder, "im.png")])
        totals["ImageMagick"] += os.path.getsize(os.path.join(folder, "im.png"))
        if HAVE_CV2:
            run(cv2_write(frame, os.path.join(folder, "cv.png")))
            totals["OpenCV"] += os.path.getsize(os.path.join(folder, "cv.png"))
    peer = "OpenCV" if HAVE_CV2 else "ImageMagick"
    print("\n| the %d frames' pixels written by | bytes | × %s |" % (n, peer))
    print("|---|---|---|")
    for name, total in totals.items():
        print("| %s | %d | %.3f |" % (name, total, total / totals[peer]))


def large(args, tool, folder):
    made = pictures(folder)
    size = args.large
    a = os.path.join(folder, "a.jpg")
    b = os.path.join(folder, "b.jpg")
    run([CONVERT, "-size", size, "-seed", "3", "plasma:fractal", "-quality", "90", a])
    run([CONVERT, made["drawing 1920 x 1080"], "-filter", "point", "-resize", size + "!", "-quality", "90", b])
    contenders = [("to BMP", [tool, a, b, "0.5", os.path.join(folder, "out.bmp")]),
                  ("to PNG", [tool, a, b, "0.5", os.path.join(folder, "out.png")])]
    times = rotating(contenders, args.rounds, args.cpus)
    print("### one %s blend of two JPEG files, cores %s, %d rounds, medians\n" % (size, args.cpus, args.rounds))
    print("| output | time | × BMP |")
    print("|---|---|---|")
    for name, _ in contenders:
        print("| %s | %.2f s | %.2f |" % (name, times[name], times[name] / times["to BMP"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--part", default="all", choices=["levels", "frames", "large", "all"])
    parser.add_argument("--rounds", type=int, default=5, help="runs of every command, rotating (default 5)")
    parser.add_argument("--cpus", default="0-3", help="the cores, as taskset -c takes them (default 0-3)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folder (default build/)")
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="where the files are written (default /dev/shm)")
    parser.add_argument("--frames", type=int, default=100, help="frames for --part frames (default 100)")
    parser.add_argument("--large", default="8000x6000", help="W x H for --part large (default 8000x6000)")
    args = parser.parse_args()
    tool = os.path.join(args.build, "quorvantile")
    if not HAVE_CV2:
        print("cv2 does not import here: ImageMagick's default writer is the peer")
    for part in (levels, frames, large):
        if args.part in (part.__name__, "all"):
            with tempfile.TemporaryDirectory(dir=args.dir) as folder:
                part(args, tool, folder)
            print()


if __name__ == "__main__":
    main()
