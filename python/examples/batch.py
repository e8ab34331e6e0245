"""Blends many pairs of BMP files: across the worker processes of a Dask cluster, or on the
threads of one machine. The same function runs in both; only the executor differs.

    python3 batch.py OUTPUT_FOLDER RATIO FIRST SECOND [FIRST SECOND ...]      # threads
    python3 batch.py --cluster [ADDRESS] OUTPUT_FOLDER RATIO FIRST SECOND ...  # Dask

Without an address, --cluster starts a LocalCluster of two worker processes on this machine;
with one ("tcp://scheduler:8786"), the same code runs on that cluster, whose workers need the
varnelith package and the files at the same paths (a shared folder).
"""
import argparse
import concurrent.futures
import os

import varnelith


def blend_pair(first, second, output, ratio):
    """One pair: output gets ratio x first + (1 - ratio) x second; returns output."""
    varnelith.write(output, varnelith.blend(varnelith.read(first), varnelith.read(second), ratio))
    return output


def on_threads(jobs, ratio, workers=None):
    """jobs: (first, second, output) triples, blended on a pool of threads (the library
    releases the GIL, so they run at once)."""
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        return list(pool.map(lambda job: blend_pair(*job, ratio), jobs))


def on_cluster(jobs, ratio, address=None):
    """The same on a Dask cluster: the one at address, or a LocalCluster of two worker
    processes, listening on this machine's loopback only."""
    from dask.distributed import Client, LocalCluster

    cluster = None
    if address is None:
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None)
        address = cluster
    try:
        with Client(address) as client:
            futures = client.map(blend_pair, *zip(*jobs), [ratio] * len(jobs), pure=False)
            return client.gather(futures)
    finally:
        if cluster is not None:
            cluster.close()


def main():
    parser = argparse.ArgumentParser(description="Blends pairs of BMP files into OUTPUT_FOLDER.")
    parser.add_argument("--cluster", nargs="?", const="", metavar="ADDRESS",
                        help="on a Dask cluster (a local one of two processes without ADDRESS)")
    parser.add_argument("output_folder")
    parser.add_argument("ratio", type=float)
    parser.add_argument("files", nargs="+", help="FIRST SECOND pairs")
    args = parser.parse_args()
    if len(args.files) % 2:
        parser.error("the files come in pairs")
    pairs = list(zip(args.files[0::2], args.files[1::2]))
    jobs = [(a, b, os.path.join(args.output_folder, f"blend-{k:05d}.bmp")) for k, (a, b) in enumerate(pairs)]
    if args.cluster is None:
        done = on_threads(jobs, args.ratio)
    else:
        done = on_cluster(jobs, args.ratio, args.cluster or None)
    for output in done:
        print(output)


if __name__ == "__main__":
    main()
