"""The batch example: on threads and on Dask clusters every output equals the one of a plain loop
in this process; every listener of its clusters is on the loopback; its command lines, as the
docs give them, run as commands."""
import io
import json
import os
import signal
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
    (["--pairs", "list.txt", "out/", "0.5", "a0.bmp", "b0.bmp"], 2, "--pairs LIST, not both"),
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


def start_cluster(tmp_path, workers, nthreads, started):
    """A scheduler and workers started as the docs start them, on the loopback (on ports the
    system chooses), each in an empty folder of its own and a session of its own (so that a
    worker can be killed with its nanny); appends the processes to started, returns the
    scheduler's address once every worker has joined."""
    dask = [sys.executable, "-m", "dask"]
    scheduler_file = tmp_path / "scheduler.json"

    def start(name, *arguments):
        folder = tmp_path / name
        folder.mkdir()
        with open(tmp_path / f"{name}.log", "w") as log:
            started.append(subprocess.Popen(dask + [name.rstrip("0123456789"), *arguments], cwd=folder,
                                            stdout=log, stderr=subprocess.STDOUT, start_new_session=True))

    start("scheduler", "--host", LOOPBACK, "--port", "0", "--dashboard-address", f"{LOOPBACK}:0",
          "--scheduler-file", str(scheduler_file))
    deadline = time.monotonic() + 60
    while (address := written_address(scheduler_file)) is None:
        assert started[0].poll() is None and time.monotonic() < deadline, (tmp_path / "scheduler.log").read_text()
        time.sleep(0.1)
    for k in range(workers):
        start(f"worker{k}" if workers > 1 else "worker", "--scheduler-file", str(scheduler_file), "--host", LOOPBACK,
              "--dashboard-address", f"{LOOPBACK}:0", "--nthreads", str(nthreads))
    from dask.distributed import Client

    with Client(address, timeout=60) as client:
        client.wait_for_workers(workers, timeout=60)
    return address


def stop(started):
    for process in reversed(started):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(30)


@pytest.fixture
def loopback_cluster(tmp_path):
    """A scheduler and a worker of two threads: (address, their pids)."""
    started = []
    try:
        address = start_cluster(tmp_path, 1, 2, started)
        yield address, [process.pid for process in started]
    finally:
        stop(started)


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


# The package's own module, with the work the example's command runs: pairs in tasks of many,
# outputs written by whoever blends them, statuses back, reruns that skip what is complete.

from varnelith import batch as module  # noqa: E402


@pytest.fixture(autouse=True)
def time_limit():
    """No test of this file waits for more than five minutes: a cluster that hangs fails it."""
    def expire(signum, frame):
        raise TimeoutError("the test ran for more than 300 s")

    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(300)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)


def pairs_of(jobs):
    return [module.Pair(a, b, out, k + 1) for k, (a, b, out) in enumerate(jobs)]


@pytest.mark.parametrize("count, chunk_size, threads, sizes", [
    (1000, None, 2, [100] * 10),           # the default size
    (2000, None, 4, [100] * 20),
    (30, None, 2, [4] * 7 + [2]),          # few pairs: four tasks a thread
    (3, None, 8, [1, 1, 1]),
    (10, 4, 8, [4, 4, 2]),                 # a size given is kept
])
def test_pairs_go_in_tasks_of_many(count, chunk_size, threads, sizes):
    pairs = [module.Pair("a", "b", f"o{k}", k + 1) for k in range(count)]
    tasks = module.chunks(pairs, chunk_size, threads)
    assert [len(task) for task in tasks] == sizes
    assert [pair for task in tasks for pair in task] == pairs


def test_a_rerun_skips_the_complete_outputs_and_blends_the_rest(jobs):
    pairs = pairs_of(jobs)
    assert {r.status for r in module.run(pairs, 0.4, threads=3, chunk_size=2)} == {module.BLENDED}
    os.remove(jobs[5][2])
    before = {out: os.stat(out).st_ino for _, _, out in jobs if os.path.exists(out)}
    shown = io.StringIO()
    results = module.run(pairs, 0.4, threads=3, chunk_size=2, progress=module.Progress(12, shown, shown=True))
    assert [r.status for r in results] == [module.BLENDED if k == 5 else module.SKIPPED for k in range(12)]
    # Skipped files are not written again (a new write would take a new inode).
    assert before == {out: os.stat(out).st_ino for _, _, out in jobs if out in before}
    assert shown.getvalue().endswith("12/12 pairs\n")
    assert_blended(jobs, 0.4)
    redone = module.run(pairs, 0.4, threads=3, redo=True)
    assert {r.status for r in redone} == {module.BLENDED}


def test_failures_are_told_a_pair_with_the_line_of_the_list_and_the_rest_blend(tmp_path, jobs):
    (tmp_path / "not.bmp").write_bytes(b"GIF89a" + bytes(100))
    listing = tmp_path / "pairs.txt"
    listing.write_text(f"# inputs of the day\n{jobs[0][0]} {jobs[0][1]}\n\n"
                       f"{jobs[1][0]} none.bmp\n"
                       f"not.bmp {jobs[2][1]} third.bmp\n"
                       f"'{jobs[3][0]}' {jobs[3][1]} 'with blank.bmp'\n")
    run = subprocess.run([sys.executable, "-m", "varnelith.batch", "--pairs", "pairs.txt", "out", "0.5"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert run.returncode == 1
    out = tmp_path / "out"
    assert run.stdout.splitlines() == [str(out / "blend-00000.bmp"), str(out / "with blank.bmp")]
    assert run.stderr.splitlines() == [
        f"python3 -m varnelith.batch: [Errno 2] No such file or directory: '{tmp_path}/none.bmp' (line 4)",
        f"python3 -m varnelith.batch: {tmp_path}/not.bmp: not a BMP file: a GIF file (line 5)"], run.stderr
    assert sorted(os.listdir(out)) == ["blend-00000.bmp", "with blank.bmp"]
    assert_blended([(jobs[0][0], jobs[0][1], out / "blend-00000.bmp"),
                    (jobs[3][0], jobs[3][1], out / "with blank.bmp")], 0.5)


def test_a_line_that_is_no_pair_stops_the_batch_before_anything_is_written(tmp_path, jobs):
    (tmp_path / "pairs.txt").write_text(f"{jobs[0][0]} {jobs[0][1]}\none.bmp\n")
    run = subprocess.run([sys.executable, "-m", "varnelith.batch", "--pairs", "pairs.txt", "out", "0.5"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert run.returncode == 1 and run.stdout == ""
    assert f"pairs.txt, line 2: a pair is FIRST SECOND [OUTPUT], not 'one.bmp'" in run.stderr
    assert not os.path.exists(tmp_path / "out")


@pytest.mark.parametrize("output", ["../escaped.bmp", "sub/../../escaped.bmp", "{here}/escaped.bmp", "''", ".",
                                    "sub/", "memory://escaped.bmp"])
def test_an_output_that_is_no_file_in_the_folder_stops_the_batch_before_anything_is_written(tmp_path, jobs, output):
    (tmp_path / "pairs.txt").write_text(f"{jobs[0][0]} {jobs[0][1]}\n"
                                        f"{jobs[1][0]} {jobs[1][1]} {output.format(here=tmp_path)}\n")
    run = subprocess.run([sys.executable, "-m", "varnelith.batch", "--pairs", "pairs.txt", "out", "0.5"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert run.returncode == 1 and run.stdout == ""
    assert "pairs.txt, line 2: OUTPUT is a file name in the output folder, not " in run.stderr
    assert not os.path.exists(tmp_path / "out") and not os.path.exists(tmp_path / "escaped.bmp")


@pytest.mark.parametrize("where", ["threads", "in-process cluster"])
def test_urls_are_read_and_written_through_fsspec(jobs, where):
    """memory:// stands in for object storage; it lives in this process, so the cluster here
    is one of threads."""
    import fsspec

    fs = fsspec.filesystem("memory")
    root = f"memory://batch-{where.replace(' ', '-')}"
    lines = []
    for k, (a, b, _) in enumerate(jobs[:6]):
        fs.pipe(f"{root}/in/a{k}.bmp", open(a, "rb").read())
        fs.pipe(f"{root}/in/b{k}.bmp", open(b, "rb").read())
        lines.append(f"a{k}.bmp b{k}.bmp\n")
    fs.pipe(f"{root}/in/pairs.txt", "".join(lines).encode())
    pairs = module.read_pair_list(f"{root}/in/pairs.txt", f"{root}/out")
    if where == "threads":
        results = module.run(pairs, 0.35, threads=2, chunk_size=2)
    else:
        from dask.distributed import LocalCluster

        with LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None) as cluster:
            results = module.run(pairs, 0.35, cluster, chunk_size=2)
    assert [r.status for r in results] == [module.BLENDED] * 6
    for want, (_, _, _), k in zip(expected(jobs[:6], 0.35), jobs[:6], range(6)):
        assert numpy.array_equal(varnelith.decode(fs.cat(f"{root}/out/blend-{k:05d}.bmp")), want)
    # Only the whole files, under their final names: no temporary is left.
    assert sorted(fs.ls(f"{root}/out", detail=False)) == [f"/batch-{where.replace(' ', '-')}/out/blend-{k:05d}.bmp"
                                                           for k in range(6)]
    again = module.run(pairs, 0.35, threads=2)
    assert [r.status for r in again] == [module.SKIPPED] * 6


def test_a_worker_killed_mid_batch_leaves_every_output_right(tmp_path):
    """Three workers of one thread, started as commands in folders of their own; one is killed
    with its nanny once the first outputs are there. Its tasks run again on the others, and
    every output is whole and right."""
    rng = numpy.random.default_rng(8)
    inputs = tmp_path / "in"
    inputs.mkdir()
    names = []
    for k in range(8):
        varnelith.write(inputs / f"a{k}.bmp", rng.integers(0, 256, (240, 320, 3), dtype=numpy.uint8))
        varnelith.write(inputs / f"b{k}.bmp", rng.integers(0, 256, (200, 250, 3), dtype=numpy.uint8))
    count = 150
    for k in range(count):
        names += [f"in/a{k % 8}.bmp", f"in/b{(k * 3) % 8}.bmp"]
    started = []
    try:
        address = start_cluster(tmp_path, 3, 1, started)
        # The scheduler, and each worker's nanny and worker process.
        found = listeners(*(process.pid for process in started))
        assert len(found) == 7, found
        assert_loopback_only(found)
        out = tmp_path / "out"
        client_run = subprocess.Popen([sys.executable, "-m", "varnelith.batch", "--cluster", address,
                                       "--chunk-size", "5", "out", "0.6"] + names, cwd=tmp_path,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 120
        while not (out.exists() and len(os.listdir(out)) >= 10):
            assert client_run.poll() is None and time.monotonic() < deadline, client_run.communicate()
            time.sleep(0.005)
        victim = started[1]
        os.killpg(victim.pid, signal.SIGKILL)
        victim.wait(30)
        done_at_kill = len(os.listdir(out))
        stdout, stderr = client_run.communicate(timeout=240)
        assert client_run.returncode == 0, stderr
        assert done_at_kill < count
        assert len(stdout.splitlines()) == count
        assert sorted(os.listdir(out)) == [f"blend-{k:05d}.bmp" for k in range(count)]
        made = [(str(tmp_path / names[2 * k]), str(tmp_path / names[2 * k + 1]), str(out / f"blend-{k:05d}.bmp"))
                for k in range(count)]
        assert_blended(made, 0.6)
    finally:
        stop(started)
