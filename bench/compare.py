#!/usr/bin/python3
"""Whole-command comparison: quorvantile against the floors of its core count and four peers.

    bench/compare.py [--sizes 2000x1500,4000x3000,8000x6000,16000x12000] [--cpus 0-3 --cpus 0-1 |
                     --cores 4,2] [--rounds N] [--big-rounds N] [--build DIR] [--dir DIR]
                     [--plot FILE] [--json FILE]

For each size W x H three cases, each named by its inputs:
  same size        W x H with W x H
  second resampled W x H with (3W/4 - 1) x (3H/4 - 1)
  equal widths     W x H with W x 2H/3 (on equal widths the second is the base)
Every contender does the same work: it writes the base's geometry (a file of the base's size
for the floors), the other image resized bilinearly onto it, both weighted by 0.5.
  floors            bench/stream_floor: both inputs read, the output's size written, no pixel
                    work. On one core (pinned to the set's first): read/write in 64 KiB and
                    1 MiB chunks from page-aligned buffers, 1 MiB 16 bytes past a page boundary
                    (where malloc puts large blocks), sendfile, copy_file_range and mmap. On
                    N > 1 cores (pinned to the set) also a reader and a writer thread over a
                    ring of buffers and N threads each interleaving pread and pwrite over a
                    slice. All in the same rounds as the rest; the floor of a core count is
                    the fastest that runs on that many cores, and the table names it
  whole-array floor bench/io_floor: both inputs read whole, the output written from an array
  quorvantile       on every core of the set (-j N), against the floor of N cores, and with
                    -j 1 pinned to the set's first core, which is BMPBlend's own work (the
                    tool calls what BMPBlend calls, on the caller's thread), against the floor
                    of one core
  true              /usr/bin/true: what starting a process costs here, the anchor for small
                    pictures, whose blend is mostly the start
  ImageMagick, Pillow, OpenCV on the BMP files; libvips (bench/vips_blend) on its own .v
  format (vips reading BMP goes through ImageMagick and is not a fair anchor)
Every command runs pinned with taskset to the cores of one --cpus set (or to cores 0..N-1
for --cores N), once per round in rotating order (these machines are shared and noisy: pick
cores that others leave idle); the table gives medians of wall time, of peak resident memory
and of page faults (GNU time's %M and %R: on virtual machines a first touch of a page can cost
tens of microseconds), and of the memory files a command held (the growth of Shmem in
/proc/meminfo, sampled every millisecond while it runs, less the output file where the
pictures are on a tmpfs: memory files, memfd_create's and tmpfs', are not in the resident
set), with ratios to the floor of the command's core count. Shmem is the whole machine's: other work that takes
or frees shared memory meanwhile shows in it. --plot writes a PNG of time and
memory against image size. Installs what it lacks from Debian. Results are for
docs/performance.md, never assertions.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import bmp  # noqa: E402  (the project's BMP writer)

# The base is the wider image, the second on equal widths; the other is resized onto it.
PILLOW = """
import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None  # pictures past 179 megapixels are wanted here
a, b = Image.open(sys.argv[1]), Image.open(sys.argv[2])
base, other = (a, b) if b.size[0] < a.size[0] else (b, a)
if other.size != base.size:
    other = other.resize(base.size, Image.BILINEAR)
Image.blend(base, other, 0.5).save(sys.argv[3])
"""

OPENCV = """
import sys, cv2
a, b = cv2.imread(sys.argv[1]), cv2.imread(sys.argv[2])
base, other = (a, b) if b.shape[1] < a.shape[1] else (b, a)
if other.shape != base.shape:
    other = cv2.resize(other, (base.shape[1], base.shape[0]), interpolation=cv2.INTER_LINEAR)
cv2.imwrite(sys.argv[3], cv2.addWeighted(base, 0.5, other, 0.5, 0))
"""


def ensure_peers():
    missing = []
    if not os.path.exists("/usr/bin/convert-im6.q16") and not os.path.exists("/usr/bin/magick"):
        missing.append("imagemagick")
    if not os.path.exists("/usr/bin/vips"):
        missing.append("libvips-tools")
    if not os.path.exists("/usr/bin/time"):
        missing.append("time")  # GNU time, for the peak memory
    for module, package in (("PIL", "python3-pil"), ("cv2", "python3-opencv"),
                            ("matplotlib", "python3-matplotlib")):
        if subprocess.run(["/usr/bin/python3", "-c", "import " + module], capture_output=True).returncode:
            missing.append(package)
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True)
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq"] + missing, check=True,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def stride(width):
    return (3 * width + 3) // 4 * 4


def write_bmp(path, width, height, seed):
    """A 24-bit BMP of smooth ramps with noise, written a row at a time."""
    row_bytes = bmp.stride(width, 24)
    size = row_bytes * height
    with open(path, "wb") as f:
        f.write(bmp.headers(width, height, 24, size))
        noise = os.urandom(row_bytes)
        for y in range(height):
            row = bytearray(noise)
            shade = (y * 255 // max(1, height - 1) + seed) & 0xFF
            row[0:3 * width:3] = bytes([shade]) * width
            f.write(row)


def shmem_kib():
    """The machine's shared memory now (KiB): tmpfs files, memfd_create's files, shared maps."""
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("Shmem:"):
                return int(line.split()[1])
    return 0


def on_tmpfs(path):
    """Whether path lies on a tmpfs (its files are then Shmem), by the longest mount point."""
    path, best, kind = os.path.realpath(path), "", ""
    with open("/proc/mounts") as f:
        for line in f:
            point, fs = line.split()[1], line.split()[2]
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) >= len(best):
                best, kind = point, fs
    return kind == "tmpfs"


def run(command, report, output):
    """Wall time, peak resident memory (KiB), page faults and memory files (KiB) of one run.
    The memory is GNU time's figure: a child forked from this Python process would count the
    parent's pages it shares until it runs the command. The faults are the minor ones (%R), the
    first touches of pages, which is what a run from /dev/shm meets. The memory files are the
    peak growth of Shmem while it ran, less the output file where that is on a tmpfs (it is
    removed first, so that an old one does not count)."""
    if os.path.exists(output):
        os.remove(output)
    before = shmem_kib()
    peak = before
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M %R", "-o", report] + command, stdout=subprocess.DEVNULL)
    while child.poll() is None:
        peak = max(peak, shmem_kib())
        time.sleep(0.001)
    elapsed = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit("failed: " + " ".join(command))
    with open(report) as f:
        kib, faults = f.read().split()[-2:]
    written = os.path.getsize(output) // 1024 if os.path.exists(output) and on_tmpfs(output) else 0
    return elapsed, int(kib), int(faults), max(0, peak - before - written)


def cpu_count(cpus):
    """The number of cores in a taskset list such as 0-3 or 2,5,7-9."""
    count = 0
    for part in cpus.split(","):
        low, _, high = part.partition("-")
        count += int(high or low) - int(low) + 1
    return count


def parse_size(text):
    w, h = text.split("x")
    return int(w), int(h)


def cases_for(width, height):
    """(title, first geometry, second geometry) of the three cases at one size."""
    return [("same size", (width, height), (width, height)),
            ("second resampled", (width, height), (3 * width // 4 - 1, 3 * height // 4 - 1)),
            ("equal widths", (width, height), (width, 2 * height // 3))]


def base_of(first, second):
    return first if second[0] < first[0] else second


# The floors of one core, each one stream_floor's options; of N > 1 cores, functions of N.
ONE_CORE_FLOORS = [
    ("read/write 64 KiB", ["--chunk", str(64 << 10)]),
    ("read/write 1 MiB", ["--chunk", str(1 << 20)]),
    ("read/write 1 MiB, 16 B past a page", ["--chunk", str(1 << 20), "--misalign", "16"]),
    ("sendfile", ["--method", "sendfile"]),
    ("copy_file_range", ["--method", "copy_file_range"]),
    ("mmap", ["--method", "mmap"]),
]
MANY_CORE_FLOORS = [
    ("reader/writer ring", lambda n: ["--method", "ring"]),
    ("{n} threads pread/pwrite", lambda n: ["--method", "slices", "--threads", str(n)]),
]
BMPBLEND = "quorvantile -j 1 (BMPBlend)"


def floor_names(cores):
    """The floors that run on one core, and those that run on the set's cores."""
    one = ["floor: " + name for name, _ in ONE_CORE_FLOORS]
    many = ["floor: " + name.format(n=cores) for name, _ in MANY_CORE_FLOORS] if cores > 1 else []
    return one, many


def first_cpu(cpus):
    """The first core of a taskset list."""
    return cpus.split(",")[0].split("-")[0]


def commands_for(build, cpus, a, b, av, bv, first, second, out, outv):
    W, H = base_of(first, second)
    out_bytes = str(54 + stride(W) * H)
    # ImageMagick resizes only the image that is not the base, and composes onto the base.
    fit = lambda path, geometry: [path] if geometry == (W, H) else ["(", path, "-resize", f"{W}x{H}!", ")"]
    pin = ["taskset", "-c", cpus]
    pin_one = ["taskset", "-c", first_cpu(cpus)]
    q = os.path.join(build, "quorvantile")
    magick = ["/usr/bin/convert-im6.q16"]
    floor = os.path.join(build, "bench", "stream_floor")
    cores = cpu_count(cpus)
    commands = {}
    one, many = floor_names(cores)
    for (_, options), name in zip(ONE_CORE_FLOORS, one):
        commands[name] = pin_one + [floor] + options + [a, b, out, out_bytes]
    for (_, options), name in zip(MANY_CORE_FLOORS, many):
        commands[name] = pin + [floor] + options(cores) + [a, b, out, out_bytes]
    commands.update({
        "whole-array floor": pin + [os.path.join(build, "bench", "io_floor"), a, b, out, out_bytes],
        "true": pin + ["/usr/bin/true"],
        f"quorvantile -j {cpu_count(cpus)}": pin + [q, "-j", str(cpu_count(cpus)), a, b, "0.5", out],
        BMPBLEND: pin_one + [q, "-j", "1", a, b, "0.5", out],
        "ImageMagick": pin + magick + fit(a, first) + fit(b, second)
                       + ["-compose", "blend", "-define", "compose:args=50", "-composite", out],
        "Pillow": pin + ["/usr/bin/python3", "-c", PILLOW, a, b, out],
        "OpenCV": pin + ["/usr/bin/python3", "-c", OPENCV, a, b, out],
        "libvips (.v)": pin + [os.path.join(build, "bench", "vips_blend"), av, bv, outv],
    })
    return commands


def main():
    parser = argparse.ArgumentParser(description="Times the blend against its floors and its peers, "
                                     "command by command in rotating order, and prints medians of time, "
                                     "memory and page faults (the module's text says more: "
                                     "pydoc3 bench/compare.py).")
    parser.add_argument("--sizes", default="2000x1500,4000x3000,8000x6000,16000x12000",
                        help="base geometries, WIDTHxHEIGHT separated by commas (default: %(default)s)")
    parser.add_argument("--cpus", action="append",
                        help="a set of cores as taskset -c takes it (0-3, or 2,5,7,9); give it once per set "
                             "to compare, and the tool runs with -j the set's size. Overrides --cores")
    parser.add_argument("--cores", default="4,2",
                        help="core counts, each run pinned with taskset to cores 0..N-1, where no --cpus "
                             "is given (default: %(default)s)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of every command (default: %(default)s)")
    parser.add_argument("--big-rounds", type=int, default=3,
                        help="rounds at 100 Mpixel and more (default: %(default)s)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the Release build folder with quorvantile and bench/ (default: %(default)s)")
    # In memory by default: on a shared disk the write-back of big files varies by seconds
    # from run to run and hides everything else.
    parser.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="folder for the pictures (default: %(default)s)")
    parser.add_argument("--plot", help="PNG file for the plot of time and memory against size")
    parser.add_argument("--json", help="file that keeps every median across runs of the script; "
                                       "the plot then shows every size it holds")
    args = parser.parse_args()
    ensure_peers()
    # bench/vips_blend is built only where libvips' headers (libvips-dev) were there when the
    # build was configured: without it, that peer is left out and said so.
    vips = os.path.exists(os.path.join(args.build, "bench", "vips_blend"))
    if not vips:
        print("libvips left out: bench/vips_blend is not built (install libvips-dev, then configure "
              "and build again)", file=sys.stderr)
    sizes = [parse_size(s) for s in args.sizes.split(",")]
    cpu_sets = args.cpus or ["0-%d" % (int(c) - 1) if int(c) > 1 else "0" for c in args.cores.split(",")]
    cores_list = [cpu_count(c) for c in cpu_sets]
    if len(set(cores_list)) != len(cores_list):
        sys.exit("every --cpus set needs a size of its own: the tables name a set by its size")
    # (cores, size, case, command) -> (median s, median KiB, median page faults, median memory files KiB)
    results = {}
    print("| cores | inputs | command | median time | × floor of its cores | peak memory | page faults | memory files |")
    print("|---|---|---|---|---|---|---|---|")
    for W, H in sizes:
        work = tempfile.mkdtemp(prefix="varnelith-bench-", dir=args.dir)
        try:
            files = {}
            for _, first, second in cases_for(W, H):
                for geometry in (first, second):
                    if geometry not in files:
                        path = os.path.join(work, "%dx%d.bmp" % geometry)
                        write_bmp(path, geometry[0], geometry[1], len(files) * 40)
                        # The pixel bytes as they stand (vips reading BMP goes through ImageMagick,
                        # whose resource policy refuses pictures past 128 megapixels): the
                        # same amount of work, whatever the picture looks like.
                        if vips:
                            subprocess.run(["/usr/bin/vips", "rawload", path, path[:-4] + ".v", str(geometry[0]),
                                            str(geometry[1]), "3", "--offset", "54"], check=True)
                        files[geometry] = path
            rounds = args.big_rounds if W * H >= 100_000_000 else args.rounds
            out, outv = os.path.join(work, "out.bmp"), os.path.join(work, "out.v")
            for cpus, cores in zip(cpu_sets, cores_list):
                for title, first, second in cases_for(W, H):
                    a, b = files[first], files[second]
                    commands = commands_for(args.build, cpus, a, b, a[:-4] + ".v", b[:-4] + ".v",
                                            first, second, out, outv)
                    if not vips:
                        del commands["libvips (.v)"]
                    if W * H > 128_000_000:
                        # Debian's ImageMagick policy caps a picture at 128 megapixels.
                        del commands["ImageMagick"]
                    times = {k: [] for k in commands}
                    memory = {k: [] for k in commands}
                    faults = {k: [] for k in commands}
                    shared = {k: [] for k in commands}
                    for r in range(rounds):
                        order = list(commands)
                        order = order[r % len(order):] + order[:r % len(order)]
                        for name in order:
                            t, m, f, sh = run(commands[name], os.path.join(work, "time.txt"),
                                              outv if name == "libvips (.v)" else out)
                            times[name].append(t)
                            memory[name].append(m)
                            faults[name].append(f)
                            shared[name].append(sh)
                    # The floor of a core count is the fastest floor of this case's rounds
                    # that runs on that many cores.
                    one, many = floor_names(cores)
                    floor_one = min(statistics.median(times[name]) for name in one)
                    floor_many = min(statistics.median(times[name]) for name in one + many)
                    inputs = "%s: %dx%d with %dx%d" % ((title,) + first + second)
                    for name in commands:
                        t, m = statistics.median(times[name]), statistics.median(memory[name])
                        f, sh = statistics.median(faults[name]), statistics.median(shared[name])
                        results[(cores, (W, H), title, name)] = (t, m, f, sh)
                        if args.json:
                            save(args.json, cores, (W, H), title, name, (t, m, f, sh))
                        floor = floor_one if name == BMPBLEND or name in one else floor_many
                        print(f"| {cores} | {inputs} | {name} | {t:.3f} s | {t / floor:.2f} | {m / 1024:.0f} MiB "
                              f"| {f:.0f} | {sh / 1024:.0f} MiB |", flush=True)
        finally:
            shutil.rmtree(work)
    if args.json:
        results = load(args.json)
        sizes = sorted({k[1] for k in results}, key=lambda g: g[0] * g[1])
    if args.plot:
        plot(results, sizes, cores_list, args.plot)
    if args.json:
        markdown(results, sizes, cores_list)


PEERS = ["whole-array floor", "quorvantile -j {cores}", BMPBLEND, "ImageMagick", "Pillow", "OpenCV",
         "libvips (.v)"]


def floors_of(results, cores, size, title):
    """The fastest floor of one core and of the set's cores: (name, median s) each, or None."""
    one, many = floor_names(cores)
    fastest = lambda names: min(((n, results[(cores, size, title, n)][0]) for n in names
                                 if (cores, size, title, n) in results), key=lambda f: f[1], default=None)
    return fastest(one), fastest(one + many)


def markdown(results, sizes, cores_list):
    """The tables of docs/performance.md: times as ratios to the floor of each command's core count
    (BMPBlend's: one core), then peak memory."""
    def geometry(size, title):
        first, second = next((f, s) for t, f, s in cases_for(*size) if t == title)
        return "%dx%d with %dx%d" % (first + second)
    heads = [p.replace("{cores}", "N") for p in PEERS]
    print("\n| inputs (first with second) | cores | floor of 1 core | floor of N cores | " + " | ".join(heads) + " |")
    print("|---" * (4 + len(heads)) + "|")
    for size in sizes:
        for title, _, _ in cases_for(*size):
            for cores in cores_list:
                one, many = floors_of(results, cores, size, title)
                if one is None:
                    continue
                cells = []
                for peer in PEERS:
                    r = results.get((cores, size, title, peer.replace("{cores}", str(cores))))
                    floor = one if peer == BMPBLEND else many
                    cells.append("—" if r is None else "%.2f" % (r[0] / floor[1]))
                named = lambda f: "%.3f s (%s)" % (f[1], f[0][len("floor: "):])
                print(f"| {title}: {geometry(size, title)} | {cores} | {named(one)} | {named(many)} | "
                      + " | ".join(cells) + " |")
    # Every floor as a ratio to the fastest of one core.
    labels = [name for name, _ in ONE_CORE_FLOORS] + [name.format(n="N") for name, _ in MANY_CORE_FLOORS]
    print("\n| inputs (first with second) | cores | " + " | ".join(labels) + " |")
    print("|---" * (2 + len(labels)) + "|")
    for size in sizes:
        for title, _, _ in cases_for(*size):
            for cores in cores_list:
                one, _ = floors_of(results, cores, size, title)
                if one is None:
                    continue
                names = sum(floor_names(cores), [])
                cells = []
                for name in names + [None] * (len(labels) - len(names)):
                    r = results.get((cores, size, title, name))
                    cells.append("—" if r is None else "%.2f" % (r[0] / one[1]))
                print(f"| {title}: {geometry(size, title)} | {cores} | " + " | ".join(cells) + " |")
    cores = cores_list[0]
    for what, cell in (("peak memory", lambda r: "%.0f MiB" % (r[1] / 1024)),
                       ("page faults", lambda r: "—" if r[2] is None else "%.0f" % r[2]),
                       ("memory files", lambda r: "—" if r[3] is None else "%.0f MiB" % (r[3] / 1024))):
        print(f"\n| inputs (first with second), {cores} cores, {what} | floor (read/write 64 KiB) | "
              + " | ".join(heads) + " |")
        print("|---" * (2 + len(heads)) + "|")
        for size in sizes:
            for title, _, _ in cases_for(*size):
                cells = []
                for peer in ["floor: read/write 64 KiB"] + PEERS:
                    r = results.get((cores, size, title, peer.replace("{cores}", str(cores))))
                    cells.append("—" if r is None else cell(r))
                print(f"| {title}: {geometry(size, title)} | " + " | ".join(cells) + " |")


def load(path):
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return {(r["cores"], tuple(r["size"]), r["case"], r["command"]):
                (r["seconds"], r["kib"], r.get("faults"), r.get("shmem_kib")) for r in json.load(f)}


def save(path, cores, size, title, name, figures):
    results = load(path)
    results[(cores, size, title, name)] = figures
    rows = [{"cores": k[0], "size": list(k[1]), "case": k[2], "command": k[3], "seconds": v[0], "kib": v[1],
             "faults": v[2], "shmem_kib": v[3]} for k, v in sorted(results.items())]
    with open(path, "w") as f:
        json.dump(rows, f, indent=0)


def plot(results, sizes, cores_list, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker
    title = "second resampled"
    cores = cores_list[0]
    names = sorted({k[3] for k in results if k[0] == cores and not k[3].startswith("floor: ")}
                   | {"floor: read/write 64 KiB"})
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 4.8))
    for name in names:
        at = [s for s in sizes if (cores, s, title, name) in results]
        t = [results[(cores, s, title, name)][0] for s in at]
        m = [results[(cores, s, title, name)][1] / 1024 for s in at]
        megapixels = [W * H / 1e6 for W, H in at]
        style = "--" if "floor" in name else "-"
        left.plot(megapixels, t, style, marker="o", label=name)
        right.plot(megapixels, m, style, marker="o", label=name)
    for axis, label in ((left, "median wall time (s)"), (right, "peak resident memory (MiB)")):
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_xlabel("base image size (megapixels)")
        axis.set_ylabel(label)
        axis.set_xticks([W * H / 1e6 for W, H in sizes])
        axis.set_xticklabels(["%dx%d" % s for s in sizes])
        axis.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        axis.grid(True, which="both", alpha=0.3)
    left.set_title(f"{title}, {cores} cores: time")
    right.set_title(f"{title}, {cores} cores: memory")
    right.legend(fontsize=8, loc="upper left")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    print("plot written to", path)


if __name__ == "__main__":
    # timeout(1) and kill stop a run with SIGTERM: leave through the with-blocks, so that the
    # pictures in the temporary folders (gigabytes, in memory on /dev/shm) go with the run.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    main()
