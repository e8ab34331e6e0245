"""Blends many pairs of images (BMP, PNG, JPEG or WebP): on the threads of one machine, or across the
worker processes of a Dask cluster, in tasks of many pairs. The work is the package's own module,
varnelith.batch (python3 -m varnelith.batch takes the same command line); this is its command under
this name.

    python3 batch.py OUTPUT_FOLDER RATIO FIRST SECOND [FIRST SECOND ...]              # threads
    python3 batch.py --local OUTPUT_FOLDER RATIO FIRST SECOND ...                     # Dask, here
    python3 batch.py --cluster ADDRESS OUTPUT_FOLDER RATIO FIRST SECOND ...           # Dask, there

--local starts a LocalCluster of two worker processes on this machine, every one of its
listeners on the loopback. --cluster runs the same code on the cluster whose scheduler is at
ADDRESS ("tcp://scheduler:8786"), whose workers need the varnelith package and the files at
the same paths (a shared folder) or URLs. Every local path is made absolute here, so that a
worker started in another folder finds the same files.
"""
from varnelith.batch import blend_pair, local_cluster, main, on_cluster, on_threads, run  # noqa: F401

if __name__ == "__main__":
    main(prog="batch.py")
