"""Blends many pairs of BMP files: on the threads of one machine, or across the worker processes
of a Dask cluster. The same function runs in both; only the executor differs.

    python3 batch.py OUTPUT_FOLDER RATIO FIRST SECOND [FIRST SECOND ...]              # threads
    python3 batch.py --local OUTPUT_FOLDER RATIO FIRST SECOND ...                     # Dask, here
    python3 batch.py --cluster ADDRESS OUTPUT_FOLDER RATIO FIRST SECOND ...           # Dask, there

--local starts a LocalCluster of two worker processes on this machine, every one of its
listeners on the loopback. --cluster runs the same code on the cluster whose scheduler is at
ADDRESS ("tcp://scheduler:8786"), whose workers need the varnelith package and the files at
the same paths (a shared folder). OUTPUT_FOLDER is made if it is missing, and every path is
made absolute here, so that a worker started in another folder finds the same files.
"""
import argparse
import concurrent.futures
import os
import sys

import varnelith

# Dask's own default puts the scheduler's and the workers' HTTP pages (identity, logs, call
# stacks, tasks) on every interface: the local cluster keeps all of it to this machine.
LOOPBACK = "127.0.0.1"


def blend_pair(first, second, output, ratio):
    """One pair: output gets ratio x first + (1 - ratio) x second; returns output."""
    varnelith.write(output, varnelith.blend(varnelith.read(first), varnelith.read(second), ratio))
    return output


def on_threads(jobs, ratio, workers=None):
    """jobs: (first, second, output) triples, blended on a pool of threads (the library
    releases the GIL, so they run at once)."""
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        return list(pool.map(lambda job: blend_pair(*job, ratio), jobs))


def local_cluster():
    """A LocalCluster of two worker processes whose every listener (the scheduler, the nannies,
    the workers and the HTTP pages of each) is on the loopback."""
    from dask.distributed import LocalCluster

    return LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host=LOOPBACK,
                        dashboard_address=f"{LOOPBACK}:0", worker_dashboard_address=f"{LOOPBACK}:0")


def on_cluster(jobs, ratio, cluster=None):
    """The same on a Dask cluster: cluster is a scheduler's address or a cluster object; without
    one, a local_cluster() for these jobs alone. The paths in jobs are the workers' paths."""
    from dask.distributed import Client

    if cluster is None:
        with local_cluster() as own:
            return on_cluster(jobs, ratio, own)
    with Client(cluster) as client:
        futures = client.map(blend_pair, *zip(*jobs), [ratio] * len(jobs), pure=False)
        return client.gather(futures)


def arguments():
    parser = argparse.ArgumentParser(description="Blends pairs of BMP files into OUTPUT_FOLDER.")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--local", action="store_true",
                       help="on a Dask cluster of two worker processes on this machine's loopback")
    where.add_argument("--cluster", metavar="ADDRESS",
                       help="on the Dask cluster whose scheduler is at ADDRESS, such as tcp://scheduler:8786")
    parser.add_argument("output_folder")
    parser.add_argument("ratio", help="the weight of each FIRST, from 0 to 1")
    parser.add_argument("files", nargs="+", help="FIRST SECOND pairs")
    args = parser.parse_args()
    if args.cluster is not None and ":" not in args.cluster:
        parser.error(f"--cluster takes the scheduler's address, such as tcp://scheduler:8786, not "
                     f"{args.cluster!r} (--local for a cluster on this machine)")
    # The ratio is read after the address, so that an address left out is told as such.
    try:
        ratio = float(args.ratio)
    except ValueError:
        ratio = None
    if ratio is None or not 0 <= ratio <= 1:
        parser.error(f"the ratio is a number from 0 to 1, not {args.ratio!r}")
    args.ratio = ratio
    if len(args.files) % 2:
        parser.error("the files come in pairs")
    return args


def main():
    args = arguments()
    folder = os.path.abspath(args.output_folder)
    files = [os.path.abspath(name) for name in args.files]
    jobs = [(a, b, os.path.join(folder, f"blend-{k:05d}.bmp")) for k, (a, b) in enumerate(zip(files[0::2], files[1::2]))]
    try:
        os.makedirs(folder, exist_ok=True)
        if args.local:
            done = on_cluster(jobs, args.ratio)
        elif args.cluster is not None:
            done = on_cluster(jobs, args.ratio, args.cluster)
        else:
            done = on_threads(jobs, args.ratio)
    except (OSError, ValueError) as error:  # a missing or unreadable file, no BMP file
        sys.exit(f"batch.py: {error}")
    for output in done:
        print(output)


if __name__ == "__main__":
    main()
