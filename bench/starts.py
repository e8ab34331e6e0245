#!/usr/bin/python3
"""Times short commands, where starting the process is most of the cost.

    bench/starts.py [--rounds N] [--cpus LIST] COMMAND...

Each COMMAND is one string, split as the shell splits words (no shell runs it); it may begin
with NAME=VALUE words for its environment. Every round runs each command once, in rotating
order, started with posix_spawn from this process (no shell, no GNU time: bench/compare.py's
way adds some 4 ms of its own to every command, which hides what a small blend costs) and
waited for; standard output goes to /dev/null. The table gives each command's median wall
time and its ratio to the first command's, which is meant to be /usr/bin/true. With --cpus,
this process and so every command is pinned there (taskset's list form). Results are for the
docs, never assertions.
"""
import argparse
import os
import shlex
import statistics
import sys
import time


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus.update(range(int(low), int(high or low) + 1))
    return cpus


def main():
    parser = argparse.ArgumentParser(description="Medians of short commands' wall times, in rotating order, "
                                     "as ratios to the first command's (pydoc3 bench/starts.py says more).")
    parser.add_argument("--rounds", type=int, default=300, help="runs of every command (default: %(default)s)")
    parser.add_argument("--cpus", help="cores to pin to, as taskset -c takes them (0-3, or 2,5)")
    parser.add_argument("commands", nargs="+", help="the commands, each one string; the first is the anchor")
    args = parser.parse_args()
    if args.cpus:
        os.sched_setaffinity(0, parse_cpus(args.cpus))
    commands = []
    for text in args.commands:
        words, env = shlex.split(text), dict(os.environ)
        while words and "=" in words[0] and not words[0].startswith("/"):
            name, value = words.pop(0).split("=", 1)
            env[name] = value
        if not words:
            sys.exit("no command in %r" % text)
        commands.append((words, env))
    devnull = os.open(os.devnull, os.O_WRONLY)
    times = [[] for _ in commands]
    for r in range(args.rounds):
        order = list(range(len(commands)))
        for k in order[r % len(order):] + order[:r % len(order)]:
            words, env = commands[k]
            start = time.perf_counter()
            pid = os.posix_spawn(words[0], words, env, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
            _, status = os.waitpid(pid, 0)
            times[k].append(time.perf_counter() - start)
            if status != 0:
                sys.exit("failed (%d): %s" % (status, args.commands[k]))
    anchor = statistics.median(times[0])
    print("| command | median time | × first |")
    print("|---|---|---|")
    for text, spent in zip(args.commands, times):
        median = statistics.median(spent)
        print("| `%s` | %.3f ms | %.2f |" % (text, median * 1e3, median / anchor))


if __name__ == "__main__":
    main()
