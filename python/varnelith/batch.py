"""Blends many pairs of images (BMP, PNG, JPEG or WebP): on the threads of this machine, or across the
worker processes of a Dask cluster, in tasks of many pairs each.

    python3 -m varnelith.batch OUTPUT_FOLDER RATIO FIRST SECOND [FIRST SECOND ...]       # threads
    python3 -m varnelith.batch --local OUTPUT_FOLDER RATIO FIRST SECOND ...              # Dask, here
    python3 -m varnelith.batch --cluster ADDRESS OUTPUT_FOLDER RATIO FIRST SECOND ...    # Dask, there
    python3 -m varnelith.batch --pairs LIST OUTPUT_FOLDER RATIO                          # pairs from LIST

Every input, output folder and pair list is a local path or an fsspec URL (memory://,
file://, or the URL of object storage whose fsspec driver is installed). Local paths are made
absolute here, so that a worker started in another folder finds the same files. The workers
read the inputs and write the outputs themselves; only a status a pair comes back.

An output is complete once it has its final name: it is written beside its place and takes the
name only when whole (the library's own replace-on-success for local files, a temporary object
moved into place elsewhere), so a write that was cut short never leaves a file under the final
name. A rerun therefore skips every pair whose output exists (--redo blends them all again).
"""
import argparse
import concurrent.futures
import ctypes
import dataclasses
import math
import os
import queue
import shlex
import sys
import uuid
from typing import Any, Dict, Iterable, List, Optional, Sequence, TextIO, Tuple

import varnelith

# Pairs in one task. A task costs the scheduler a round trip and some bookkeeping, which for
# small pictures is more than their blend: one task a pair took 15 times as long as the same
# pairs in tasks of 1,000. A batch of few pairs is cut smaller, so that each thread of the
# cluster still gets about four tasks (a worker that is lost costs one task's pairs, and the
# others keep busy to the end).
DEFAULT_CHUNK_SIZE = 100
TASKS_PER_THREAD = 4

# Dask's own default puts the scheduler's and the workers' HTTP pages (identity, logs, call
# stacks, tasks) on every interface: the local cluster keeps all of it to this machine.
LOOPBACK = "127.0.0.1"

BLENDED, SKIPPED, FAILED = "blended", "skipped", "failed"


@dataclasses.dataclass(frozen=True)
class Pair:
    """One pair of the batch: output gets ratio x first + (1 - ratio) x second. line is where
    the pair was given: its line in the pair list, or its number on the command line (from 1)."""
    first: str
    second: str
    output: str
    line: int


@dataclasses.dataclass(frozen=True)
class Result:
    line: int
    output: str
    status: str      # BLENDED, SKIPPED or FAILED
    message: str = ""


def is_url(name: str) -> bool:
    return "://" in name


def absolute(name: str) -> str:
    """A local path made absolute on this machine; a URL as it is."""
    return name if is_url(name) else os.path.abspath(name)


def join(folder: str, name: str) -> str:
    if is_url(folder):
        return folder.rstrip("/") + "/" + name
    return os.path.join(folder, name)


def _filesystem(name: str) -> Tuple[Any, str]:
    """(fsspec filesystem, its path) for a URL; (None, name) for a local path, which the library
    reads and writes itself."""
    if not is_url(name):
        return None, name
    # fsspec carries no type annotations.
    import fsspec.core  # type: ignore
    from fsspec.implementations.local import LocalFileSystem  # type: ignore

    fs, path = fsspec.core.url_to_fs(name)
    return (None, path) if isinstance(fs, LocalFileSystem) else (fs, path)


def _read(name: str) -> varnelith.Array:
    fs, path = _filesystem(name)
    if fs is None:
        return varnelith.read(path, order="bgr")
    return varnelith.decode(fs.cat_file(path), order="bgr")


def _complete(name: str) -> bool:
    fs, path = _filesystem(name)
    return os.path.exists(path) if fs is None else bool(fs.exists(path))


def _write(name: str, image: varnelith.Array) -> None:
    fs, path = _filesystem(name)
    if fs is None:
        # The library writes beside the target and renames the whole synced file into place.
        varnelith.write(path, image, order="bgr")
        return
    # Elsewhere the file is written whole under a name of its own and then moved into place,
    # so the final name only ever holds a whole file.
    parent, _, base = path.rpartition("/")
    temporary = f"{parent}/.{base}.{uuid.uuid4().hex}.part" if parent else f".{base}.{uuid.uuid4().hex}.part"
    fs.pipe_file(temporary, varnelith.encode(image, order="bgr"))
    try:
        fs.mv(temporary, path)
    except BaseException:
        fs.rm(temporary)
        raise


def blend_pair(first: str, second: str, output: str, ratio: float) -> str:
    """One pair: output gets ratio x first + (1 - ratio) x second; returns output."""
    _write(output, varnelith.blend(_read(first), _read(second), ratio))
    return output


_ALLOCATOR_SET = False


def keep_freed_memory() -> None:
    """Lets glibc's malloc keep the memory of the last pair and reuse it for the next one, for
    this whole process: up to 256 MiB of freed memory is kept, and only blocks of 32 MiB and
    more are mapped on their own. Nothing is done elsewhere than on Linux with glibc.

    By default glibc gives freed memory back to the system once more than about twice the
    last large block lies free at the top of the heap; a pair of 640 x 480 pictures then
    comes in fresh pages for every pair, and the first touch of each page costs more than the
    blend. On the machines the benchmarks ran on, a batch took 2.4 times as long without it,
    on one thread or four. The batch command and Dask's workers call it; a program of its own
    may call it once, or set MALLOC_TRIM_THRESHOLD_ itself."""
    global _ALLOCATOR_SET
    if _ALLOCATOR_SET or not sys.platform.startswith("linux"):
        return
    _ALLOCATOR_SET = True
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):  # a C library that is not glibc
        return
    M_TRIM_THRESHOLD, M_MMAP_THRESHOLD = -1, -3
    mallopt(M_MMAP_THRESHOLD, 32 << 20)
    mallopt(M_TRIM_THRESHOLD, 256 << 20)


def _reuse_freed_memory() -> None:
    """keep_freed_memory() in a Dask worker. Dask's nanny starts every worker with
    MALLOC_TRIM_THRESHOLD_=65536, so that freed memory goes back to the system at once; that
    also fixes the size from which malloc maps memory of its own at 128 KiB, and every picture
    then came in fresh pages and went back: a worker took twice the time a thread took for the
    same pairs. The setting is left alone in processes whose environment does not name it."""
    if "MALLOC_TRIM_THRESHOLD_" in os.environ:
        keep_freed_memory()


def blend_chunk(pairs: Sequence[Pair], ratio: float, redo: bool = False) -> List[Result]:
    """The task that runs on a worker: blends its pairs one after another and returns a status
    for each. A pair that fails is told with its message, and the next pair goes on."""
    _reuse_freed_memory()
    results: List[Result] = []
    for pair in pairs:
        try:
            if not redo and _complete(pair.output):
                results.append(Result(pair.line, pair.output, SKIPPED))
                continue
            blend_pair(pair.first, pair.second, pair.output, ratio)
            results.append(Result(pair.line, pair.output, BLENDED))
        except (OSError, ValueError, MemoryError) as error:
            results.append(Result(pair.line, pair.output, FAILED, str(error)))
    return results


def chunks(pairs: Sequence[Pair], chunk_size: Optional[int], threads: int) -> List[List[Pair]]:
    """The pairs cut into tasks of chunk_size pairs (DEFAULT_CHUNK_SIZE when None), smaller when
    that would leave threads of the cluster with fewer than TASKS_PER_THREAD tasks."""
    size = chunk_size or min(DEFAULT_CHUNK_SIZE, max(1, math.ceil(len(pairs) / (TASKS_PER_THREAD * max(1, threads)))))
    return [list(pairs[k:k + size]) for k in range(0, len(pairs), size)]


class Progress:
    """A one-line count of the pairs done, redrawn on a terminal; silent elsewhere."""

    def __init__(self, total: int, stream: Optional[TextIO] = None, shown: Optional[bool] = None) -> None:
        self.total, self.done = total, 0
        self.stream = stream or sys.stderr
        self.shown = self.stream.isatty() if shown is None else shown

    def add(self, count: int) -> None:
        self.done += count
        if self.shown:
            width = 30
            filled = width * self.done // max(1, self.total)
            self.stream.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total} pairs")
            self.stream.flush()

    def close(self) -> None:
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


def _failed_chunk(chunk: Sequence[Pair], error: BaseException) -> List[Result]:
    message = f"{type(error).__name__}: {error}"
    return [Result(pair.line, pair.output, FAILED, message) for pair in chunk]


def run(pairs: Sequence[Pair], ratio: float, cluster: Any = None, *, threads: Optional[int] = None,
        chunk_size: Optional[int] = None, redo: bool = False, progress: Optional[Progress] = None) -> List[Result]:
    """Blends pairs in tasks of many pairs and returns one Result a pair, in the pairs' order.

    cluster is None for a pool of threads here (threads of them, the processor count by
    default), or a Dask scheduler's address, a cluster object or a Client. A task that is lost
    (its worker gone more often than the scheduler allows) fails its pairs with that message;
    the others still run."""
    ratio = float(ratio)
    if not 0 <= ratio <= 1:
        raise varnelith.Error(f"the ratio is a number from 0 to 1, not {ratio!r}")
    progress = progress or Progress(len(pairs), shown=False)
    found: Dict[int, Result] = {}
    if cluster is None:
        threads = threads or os.cpu_count() or 1
        tasks = chunks(pairs, chunk_size, threads)
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            submitted = {pool.submit(blend_chunk, task, ratio, redo): task for task in tasks}
            for done in concurrent.futures.as_completed(submitted):
                _collect(done, submitted[done], found, progress)
    else:
        import distributed

        # distributed's functions carry no annotations: they are reached as Any.
        dask: Any = distributed
        client: Any = cluster if isinstance(cluster, dask.Client) else dask.Client(cluster)
        try:
            cluster_threads: int = sum(client.nthreads().values())
            tasks = chunks(pairs, chunk_size, cluster_threads)
            mapped = client.map(blend_chunk, tasks, ratio=ratio, redo=redo, pure=False)
            chunk_of = {future.key: task for future, task in zip(mapped, tasks)}
            # Each task says it is done through a queue that this thread blocks on.
            # distributed's as_completed polls for finished tasks every 100 ms and can miss a
            # wakeup: on a cluster of 4 workers it took more than twice as long as the tasks.
            finished: "queue.SimpleQueue[Any]" = queue.SimpleQueue()
            for future in mapped:
                future.add_done_callback(finished.put)
            for _ in mapped:
                future = finished.get()
                _collect(future, chunk_of[future.key], found, progress)
        finally:
            if client is not cluster:
                client.close()
    progress.close()
    return [found[id(pair)] for pair in pairs]


def _collect(future: Any, chunk: Sequence[Pair], found: Dict[int, Result], progress: Progress) -> None:
    try:
        results = future.result()
    except Exception as error:  # the task itself is lost, such as KilledWorker
        results = _failed_chunk(chunk, error)
    for pair, result in zip(chunk, results):
        found[id(pair)] = result
    progress.add(len(chunk))


def local_cluster(n_workers: int = 2) -> Any:
    """A LocalCluster of worker processes of one thread whose every listener (the scheduler, the
    nannies, the workers and the HTTP pages of each) is on the loopback."""
    import distributed

    dask: Any = distributed  # unannotated, as above
    return dask.LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True, host=LOOPBACK,
                        dashboard_address=f"{LOOPBACK}:0", worker_dashboard_address=f"{LOOPBACK}:0")


class BatchError(Exception):
    """Pairs that failed: failures holds their Results."""

    def __init__(self, failures: Sequence[Result]) -> None:
        self.failures = list(failures)
        super().__init__("; ".join(f"line {r.line}: {r.message}" for r in self.failures))


def _jobs(jobs: Iterable[Sequence[str]]) -> List[Pair]:
    return [Pair(absolute(a), absolute(b), absolute(out), k + 1) for k, (a, b, out) in enumerate(jobs)]


def _outputs(results: Sequence[Result]) -> List[str]:
    failures = [r for r in results if r.status == FAILED]
    if failures:
        raise BatchError(failures)
    return [r.output for r in results]


def on_threads(jobs: Iterable[Sequence[str]], ratio: float, workers: Optional[int] = None,
               **options: Any) -> List[str]:
    """jobs: (first, second, output) triples, blended on a pool of threads (the library releases
    the GIL, so they run at once); returns the outputs, or raises BatchError."""
    return _outputs(run(_jobs(jobs), ratio, threads=workers, **options))


def on_cluster(jobs: Iterable[Sequence[str]], ratio: float, cluster: Any = None, **options: Any) -> List[str]:
    """The same on a Dask cluster: cluster is a scheduler's address, a cluster object or a
    Client; without one, a local_cluster() for these jobs alone."""
    if cluster is None:
        with local_cluster() as own:
            outputs = on_cluster(jobs, ratio, own, **options)
        return outputs
    return _outputs(run(_jobs(jobs), ratio, cluster, **options))


def read_pair_list(name: str, folder: str) -> List[Pair]:
    """The pairs of a list: one pair a line, FIRST SECOND [OUTPUT] in the shell's quoting, OUTPUT
    a name in folder (blend-NNNNN.bmp by the pair's number from 0 when left out). An OUTPUT that
    leads out of folder (absolute, a URL, a .. part) or names no file in it is refused. Blank lines
    and lines that start with # are skipped. Relative inputs are taken from the folder of
    the list when it is a URL, from here otherwise."""
    fs, path = _filesystem(name)
    if fs is None:
        with open(path, encoding="utf-8") as text:
            lines = text.read().splitlines()
        base: Optional[str] = None
    else:
        lines = fs.cat_file(path).decode("utf-8").splitlines()
        base = name.rsplit("/", 1)[0]
    pairs: List[Pair] = []
    for number, line in enumerate(lines, 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        fields = shlex.split(line)
        if len(fields) not in (2, 3):
            raise ValueError(f"{name}, line {number}: a pair is FIRST SECOND [OUTPUT], not {line!r}")
        output = fields[2] if len(fields) == 3 else f"blend-{len(pairs):05d}.bmp"
        # A name in the folder: neither a path out of it nor one that names the folder itself
        # (which exists, and would be taken for a complete output).
        parts = output.replace("\\", "/").split("/")
        if is_url(output) or os.path.isabs(output) or output.startswith(("/", "\\")) or ".." in parts or \
                parts[-1] in ("", "."):
            raise ValueError(f"{name}, line {number}: OUTPUT is a file name in the output folder, not {output!r}")
        first, second = (absolute(f) if base is None or is_url(f) or os.path.isabs(f) else join(base, f)
                         for f in fields[:2])
        pairs.append(Pair(first, second, join(folder, output), number))
    return pairs


def _make_folder(folder: str) -> None:
    fs, path = _filesystem(folder)
    if fs is None:
        os.makedirs(path, exist_ok=True)
    else:
        fs.makedirs(path, exist_ok=True)


def arguments(argv: Optional[Sequence[str]] = None, prog: Optional[str] = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog=prog, description="Blends pairs of images (BMP, PNG, JPEG or WebP) into OUTPUT_FOLDER.")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--local", action="store_true",
                       help="on a Dask cluster of two worker processes on this machine's loopback")
    where.add_argument("--cluster", metavar="ADDRESS",
                       help="on the Dask cluster whose scheduler is at ADDRESS, such as tcp://scheduler:8786")
    parser.add_argument("--pairs", metavar="LIST", help="a file of pairs, one a line: FIRST SECOND [OUTPUT]")
    parser.add_argument("--chunk-size", type=int, metavar="N",
                        help=f"pairs in one task (default {DEFAULT_CHUNK_SIZE}, fewer for small batches)")
    parser.add_argument("--redo", action="store_true", help="blend pairs whose outputs exist again")
    parser.add_argument("output_folder")
    parser.add_argument("ratio", help="the weight of each FIRST, from 0 to 1")
    parser.add_argument("files", nargs="*", help="FIRST SECOND pairs")
    args = parser.parse_args(argv)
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
    if not args.files and args.pairs is None:
        parser.error("give FIRST SECOND pairs or --pairs LIST")
    if args.files and args.pairs is not None:
        # Both would number their outputs from blend-00000.bmp.
        parser.error("give FIRST SECOND pairs or --pairs LIST, not both")
    if args.chunk_size is not None and args.chunk_size < 1:
        parser.error("--chunk-size is a number of pairs, 1 or more")
    return args


def main(argv: Optional[Sequence[str]] = None, prog: Optional[str] = None) -> None:
    """The command: prints every output that is complete, one a line, and each failure on
    standard error as PROG: MESSAGE (line N); exits 1 when a pair failed."""
    args = arguments(argv, prog)
    prog = prog or os.path.basename(sys.argv[0])
    keep_freed_memory()  # this process is the command's own
    folder = absolute(args.output_folder)
    files = [absolute(name) for name in args.files]
    pairs = [Pair(a, b, join(folder, f"blend-{k:05d}.bmp"), k + 1)
             for k, (a, b) in enumerate(zip(files[0::2], files[1::2]))]
    try:
        if args.pairs is not None:
            pairs += read_pair_list(absolute(args.pairs), folder)
        _make_folder(folder)
        options: Dict[str, Any] = dict(chunk_size=args.chunk_size, redo=args.redo, progress=Progress(len(pairs)))
        if args.local:
            with local_cluster() as cluster:
                results = run(pairs, args.ratio, cluster, **options)
        else:
            results = run(pairs, args.ratio, args.cluster, **options)
    except (OSError, ValueError) as error:  # the pair list or the output folder
        sys.exit(f"{prog}: {error}")
    failed = False
    for result in results:
        if result.status == FAILED:
            failed = True
            print(f"{prog}: {result.message} (line {result.line})", file=sys.stderr)
        else:
            print(result.output)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main(prog="python3 -m varnelith.batch")
