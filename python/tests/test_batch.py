"""The batch example: on threads and on Dask clusters every output equals the one of a plain loop
in this process; every listener of its clusters is on the loopback; its command lines, as the
docs give them, run as commands."""
import json
import os
import subprocess
import sys
import time

import numpy
import psutil
import pytest

import varnelith

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
sys.path.insert(0, EXAMPLES)
import batch  # noqa: E402

BATCH = os.path.join(EXAMPLES, "batch.py")
LOOPBACK = "127.0.0.1"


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


def assert_blended(jobs, ratio):
    for want, (_, _, out) in zip(expected(jobs, ratio), jobs):
        assert numpy.array_equal(varnelith.read(out), want), out


def listeners(*pids):
    """{pid: [(address, port), ...]} of the listening TCP sockets and bound UDP sockets of these
    processes and all their children."""
    processes = []
    for pid in pids:
        root = psutil.Process(pid)
        processes += [root] + root.children(recursive=True)
    found = {}
    for process in processes:
        sockets = [c.laddr for c in process.connections("tcp") if c.status == psutil.CONN_LISTEN]
        sockets += [c.laddr for c in process.connections("udp")]
        if sockets:
            found[process.pid] = [(address.ip, address.port) for address in sockets]
    return found


def assert_loopback_only(found):
    outside = {pid: [s for s in sockets if s[0] != LOOPBACK] for pid, sockets in found.items()}
    assert not any(outside.values()), f"listening beyond the loopback: {outside}"


def test_threads_give_the_loops_bytes(jobs):
    assert batch.on_threads(jobs, 0.3) == [out for _, _, out in jobs]
    assert_blended(jobs, 0.3)


def test_a_dask_cluster_of_two_worker_processes_gives_the_loops_bytes(jobs):
    assert batch.on_cluster(jobs, 0.7) == [out for _, _, out in jobs]
    assert_blended(jobs, 0.7)


def test_every_listener_of_the_local_cluster_is_on_the_loopback(jobs):
    from dask.distributed import Client

    with batch.local_cluster() as cluster:
        with Client(cluster) as client:
            workers = set(client.run(os.getpid).values())
        found = listeners(os.getpid())
        # This process holds the scheduler and the two nannies; each worker process listens for
        # the scheduler and serves its HTTP pages.
        assert len(workers) == 2 and workers | {os.getpid()} <= set(found), found
        assert all(len(found[pid]) >= 2 for pid in workers), found
        assert_loopback_only(found)
        assert batch.on_cluster(jobs, 0.6, cluster) == [out for _, _, out in jobs]
    assert_blended(jobs, 0.6)


def run_batch(arguments, folder, timeout=180):
    return subprocess.run([sys.executable, BATCH] + arguments, cwd=folder, capture_output=True, text=True,
                          timeout=timeout)


@pytest.fixture
def pairs_here(tmp_path, jobs):
    """The jobs' inputs by relative names, from tmp_path; outputs in out/day1, not yet made."""
    names = [name for a, b, _ in jobs[:4] for name in (os.path.basename(a), os.path.basename(b))]
    outputs = [str(tmp_path / "out" / "day1" / f"blend-{k:05d}.bmp") for k in range(4)]
    return names, [(a, b, out) for (a, b, _), out in zip(jobs[:4], outputs)]


@pytest.mark.parametrize("where", [[], ["--local"]], ids=["threads", "local cluster"])
def test_the_documented_command_lines_run_into_a_new_folder(tmp_path, pairs_here, where):
    names, made = pairs_here
    run = run_batch(where + ["out/day1/", "0.45"] + names, tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [out for _, _, out in made]
    assert_blended(made, 0.45)


@pytest.mark.parametrize("arguments, status, message", [
    # The address is never taken from the operands.
    (["--cluster", "out/", "0.5", "a0.bmp", "b0.bmp"], 2, "--cluster takes the scheduler's address"),
    (["--local", "--cluster", "tcp://127.0.0.1:1", "out/", "0.5", "a0.bmp", "b0.bmp"], 2, "not allowed with"),
    (["out/", "0.5", "a0.bmp"], 2, "the files come in pairs"),
    (["out/", "1.5", "a0.bmp", "b0.bmp"], 2, "the ratio is a number from 0 to 1"),
    (["out/", "nan", "a0.bmp", "b0.bmp"], 2, "the ratio is a number from 0 to 1"),
    (["out/", "0.5", "none.bmp", "b0.bmp"], 1, "batch.py: [Errno 2] No such file or directory: '{here}/none.bmp'"),
])
def test_wrong_command_lines_say_what_is_wrong_in_one_line(tmp_path, jobs, arguments, status, message):
    run = run_batch(arguments, tmp_path, timeout=60)
    assert run.returncode == status
    assert message.format(here=tmp_path) in run.stderr
    assert "Traceback" not in run.stderr and run.stdout == ""
    assert not os.path.exists(tmp_path / "out" / "blend-00000.bmp")


def written_address(scheduler_file):
    """The address in a scheduler's file, once the file is whole."""
    try:
        return json.loads(scheduler_file.read_text())["address"]
    except (OSError, ValueError):
        return None


@pytest.fixture
def loopback_cluster(tmp_path):
    """A scheduler and a worker of two threads started as the docs start them, on the loopback
    (on ports the system chooses), each in an empty folder of its own: (address, their pids)."""
    dask = [sys.executable, "-m", "dask"]
    scheduler_file = tmp_path / "scheduler.json"
    started = []

    def start(name, *arguments):
        folder = tmp_path / name
        folder.mkdir()
        with open(tmp_path / f"{name}.log", "w") as log:
            started.append(subprocess.Popen(dask + [name, *arguments], cwd=folder, stdout=log,
                                            stderr=subprocess.STDOUT))

    try:
        start("scheduler", "--host", LOOPBACK, "--port", "0", "--dashboard-address", f"{LOOPBACK}:0",
              "--scheduler-file", str(scheduler_file))
        deadline = time.monotonic() + 60
        while (address := written_address(scheduler_file)) is None:
            assert started[0].poll() is None and time.monotonic() < deadline, (tmp_path / "scheduler.log").read_text()
            time.sleep(0.1)
        start("worker", "--scheduler-file", str(scheduler_file), "--host", LOOPBACK,
              "--dashboard-address", f"{LOOPBACK}:0", "--nthreads", "2")
        from dask.distributed import Client

        with Client(address, timeout=60) as client:
            client.wait_for_workers(1, timeout=60)
        yield address, [process.pid for process in started]
    finally:
        for process in reversed(started):
            process.terminate()
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(30)


def test_a_scheduler_and_worker_started_as_commands_listen_on_the_loopback_and_blend(tmp_path, pairs_here,
                                                                                    loopback_cluster):
    address, pids = loopback_cluster
    found = listeners(*pids)
    # The scheduler, the worker's nanny and its worker process.
    assert len(found) == 3, found
    assert_loopback_only(found)
    names, made = pairs_here
    # Relative names from this folder, which the worker, started in another, must not see as such.
    run = run_batch(["--cluster", address, "out/day1", "0.8"] + names, tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [out for _, _, out in made]
    assert_blended(made, 0.8)
