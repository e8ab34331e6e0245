"""The batch example: on threads and on a Dask LocalCluster of two worker processes, every
output equals the one of a plain loop in this process."""
import os
import sys

import numpy
import pytest

import varnelith

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import batch  # noqa: E402


@pytest.fixture
def jobs(tmp_path):
    rng = numpy.random.default_rng(3)
    made = []
    for k in range(12):
        first, second = tmp_path / f"a{k}.bmp", tmp_path / f"b{k}.bmp"
        varnelith.write(first, rng.integers(0, 256, (30 + k, 40 + 3 * k, 3), dtype=numpy.uint8))
        varnelith.write(second, rng.integers(0, 256, (25, 20 + 5 * k, 3), dtype=numpy.uint8))
        made.append((str(first), str(second), str(tmp_path / f"out{k}.bmp")))
    return made


def expected(jobs, ratio):
    return [varnelith.blend(varnelith.read(a), varnelith.read(b), ratio) for a, b, _ in jobs]


def test_threads_give_the_loops_bytes(jobs):
    assert batch.on_threads(jobs, 0.3) == [out for _, _, out in jobs]
    for want, (_, _, out) in zip(expected(jobs, 0.3), jobs):
        assert numpy.array_equal(varnelith.read(out), want)


def test_a_dask_cluster_of_two_worker_processes_gives_the_loops_bytes(jobs):
    pytest.importorskip("dask.distributed")
    assert batch.on_cluster(jobs, 0.7) == [out for _, _, out in jobs]
    for want, (_, _, out) in zip(expected(jobs, 0.7), jobs):
        assert numpy.array_equal(varnelith.read(out), want)
