#!/usr/bin/python3
"""varnelith.batch on a Dask cluster of worker processes started as commands (`dask scheduler`,
`dask worker --nthreads 1`), 4 workers against 1, and against the same batch on a pool of
4 threads in this process, everything pinned to the same 4 cores.

    python3 python/bench/batch_cluster.py [--pairs 2000] [--rounds 3] [--cores 0-3] [--folder /dev/shm]

Run with the package importable (installed, or PYTHONPATH=python with VARNELITH_IMAGE_LIBRARY
and VARNELITH_LIBRARY naming the build's libraries). The pairs are 640 x 480 with 600 x 450
(resampled), drawn from 8 input files of each size; every contender does the same work, the
same tasks of the default size (varnelith.batch.chunks) writing the same outputs, which are
removed before each run. The clusters are started before their rounds and are warm; the
contenders alternate round by round and the medians are printed with their ratios.
The pool of threads runs in this process with malloc keeping freed memory, as the workers'
tasks have it (varnelith.batch.keep_freed_memory); --default-allocator leaves glibc's default.
Outputs go to --folder, memory by default, so that the disk is not what is measured.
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

import numpy

import varnelith
from varnelith import batch

LOOPBACK = "127.0.0.1"


def cores(text):
    chosen = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        chosen.update(range(int(low), int(high or low) + 1))
    return chosen


class Cluster:
    """A scheduler and n workers of one thread, as commands on the loopback, in a folder of their
    own, on this process's cores (taskset, which the children inherit)."""

    def __init__(self, workers, folder):
        self.processes = []
        scheduler_file = os.path.join(folder, f"scheduler-{workers}.json")
        dask = [sys.executable, "-m", "dask"]
        log = open(os.path.join(folder, f"cluster-{workers}.log"), "w")
        self.processes.append(subprocess.Popen(dask + ["scheduler", "--host", LOOPBACK, "--port", "0",
                                                       "--dashboard-address", f"{LOOPBACK}:0",
                                                       "--scheduler-file", scheduler_file],
                                               cwd=folder, stdout=log, stderr=subprocess.STDOUT))
        while True:
            try:
                with open(scheduler_file) as text:
                    self.address = json.load(text)["address"]
                break
            except (OSError, ValueError):
                time.sleep(0.1)
        for _ in range(workers):
            self.processes.append(subprocess.Popen(dask + ["worker", "--scheduler-file", scheduler_file, "--host",
                                                           LOOPBACK, "--dashboard-address", f"{LOOPBACK}:0",
                                                           "--nthreads", "1"],
                                                   cwd=folder, stdout=log, stderr=subprocess.STDOUT))
        from dask.distributed import Client

        self.client = Client(self.address, timeout=60)
        self.client.wait_for_workers(workers, timeout=60)

    def close(self):
        self.client.close()
        for process in reversed(self.processes):
            process.terminate()
            process.wait(60)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pairs", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", default="0-3", help="the 4 cores of every contender (default: %(default)s)")
    parser.add_argument("--folder", default="/dev/shm", help="where the outputs go (default: %(default)s)")
    parser.add_argument("--default-allocator", action="store_true",
                        help="leave this process's malloc as glibc sets it (the pool of threads runs here)")
    args = parser.parse_args()
    if not args.default_allocator:
        batch.keep_freed_memory()
    os.sched_setaffinity(0, cores(args.cores))
    rng = numpy.random.default_rng(5)
    with tempfile.TemporaryDirectory() as inputs, tempfile.TemporaryDirectory(dir=args.folder) as outputs:
        for k in range(8):
            varnelith.write(os.path.join(inputs, f"a{k}.bmp"), rng.integers(0, 256, (480, 640, 3), dtype=numpy.uint8))
            varnelith.write(os.path.join(inputs, f"b{k}.bmp"), rng.integers(0, 256, (450, 600, 3), dtype=numpy.uint8))
        out = os.path.join(outputs, "out")
        pairs = [batch.Pair(os.path.join(inputs, f"a{k % 8}.bmp"), os.path.join(inputs, f"b{(k * 3) % 8}.bmp"),
                            os.path.join(out, f"blend-{k:05d}.bmp"), k + 1) for k in range(args.pairs)]
        clusters = {n: Cluster(n, inputs) for n in (4, 1)}
        try:
            chunk = len(batch.chunks(pairs, None, 4)[0])  # the size a 4-thread batch takes, for all
            contenders = {
                "4 workers": lambda: batch.run(pairs, 0.5, clusters[4].client, chunk_size=chunk),
                "1 worker": lambda: batch.run(pairs, 0.5, clusters[1].client, chunk_size=chunk),
                "4 threads": lambda: batch.run(pairs, 0.5, threads=4, chunk_size=chunk),
            }
            times = {name: [] for name in contenders}
            for round_ in range(args.rounds):
                names = list(contenders)
                names = names[round_ % len(names):] + names[:round_ % len(names)]
                for name in names:
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    start = time.perf_counter()
                    results = contenders[name]()
                    times[name].append(time.perf_counter() - start)
                    assert all(r.status == batch.BLENDED for r in results), name
                    print(f"round {round_ + 1}: {name}: {times[name][-1]:.2f} s", flush=True)
        finally:
            for cluster in clusters.values():
                cluster.close()
    medians = {name: statistics.median(t) for name, t in times.items()}
    print(f"| {args.pairs} pairs of 640x480 with 600x450, tasks of {chunk} | median | against 4 workers |")
    for name, m in medians.items():
        print(f"| {name} | {m:.2f} s | {m / medians['4 workers']:.2f} |")


if __name__ == "__main__":
    # timeout(1) and kill stop a run with SIGTERM: leave through the with-blocks, so that the
    # pictures in the temporary folders (gigabytes, in memory on /dev/shm) go with the run.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    main()
