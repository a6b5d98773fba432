#!/usr/bin/python3
"""Sensitivity analysis of a large table on a Dask cluster.

    nsens_dask.py [--scheduler ADDRESS | --local N] [--blocksize SIZE]
                  [--header] [--delimiter CHAR] [--threads K]
                  [--nsens PATH] [--merge PATH]
                  [--format F] [--chart FILE] [--output FILE]
                  NETWORK TABLE... [-- NSENS_OPTION...]

Reads the TABLEs (paths, globs or URLs Dask reads, in the order given) by
Dask's partitions, cut just after a record separator (--delimiter, a
newline by default: give nsens's -r character when the table uses another),
runs `nsens --partial --shard=K` on partition K on the cluster's workers and
adds the partials, in partition order, with nsens-merge, which writes the
report (--format, --chart, --output are its options). With --header the
first line of every table file is a header (an attribute table's, or a
pattern table's with nsens --header) and goes before each of the file's
partitions. Options after "--" go to every nsens run (e.g. -s, --ci, -o8).

Every worker runs nsens (--nsens) and reads NETWORK and the TABLEs at the
same paths (a shared file system, or URLs such as s3://). Each nsens run
takes -j K, by default the worker machine's cores divided by the worker
threads on it. A partition that fails ends the run with nsens's message and
status, naming the partition; warnings of the partitions go to standard
error. Without --scheduler a local cluster of N worker processes (default
2) is started and stopped.
"""

import argparse
import collections
import os
import subprocess
import sys

import dask
import fsspec
from dask.bytes import read_bytes
from dask.distributed import Client, LocalCluster, get_worker


def run_nsens(block, shard, header, command, threads):
    """Partition `shard`'s partial result: (status, stdout, stderr).
    `threads`: nsens's -j, or a table of them by worker address."""
    if isinstance(threads, dict):
        threads = threads.get(get_worker().address, 1)
    args = command[:1] + ["--quiet", "-j", str(threads), "--partial",
                          "--shard=%d" % shard] + command[1:]
    try:
        run = subprocess.run(args, input=header + block, capture_output=True)
    except OSError as e:
        return 127, b"", ("%s: %s\n" % (command[0], e)).encode()
    return run.returncode, run.stdout, run.stderr


def cores_per_thread(client):
    """Per worker address: its machine's cores over the worker threads
    there (at least 1)."""
    workers = client.scheduler_info()["workers"]
    cores = client.run(os.cpu_count)
    on_host = collections.Counter()
    for w in workers.values():
        on_host[w["host"]] += w["nthreads"]
    return {a: max(1, (cores.get(a) or 1) // on_host[w["host"]])
            for a, w in workers.items()}


def first_line(path, delimiter):
    """The header of a table file: its bytes up to the first delimiter."""
    with fsspec.open(path, "rb") as f:
        head = b""
        while not head.endswith(delimiter):
            byte = f.read(1)
            if not byte:
                return head + delimiter
            head += byte
    return head


def parse(argv):
    parser = argparse.ArgumentParser(
        usage=__doc__.split("\n\n")[1].strip(),
        description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running scheduler")
    where.add_argument("--local", type=int, default=2, metavar="N",
                       help="workers of a local cluster (default 2)")
    parser.add_argument("--blocksize", default="64MiB",
                        help="bytes per partition (default 64MiB)")
    parser.add_argument("--header", action="store_true",
                        help="the first line of each table file is a header")
    parser.add_argument("--delimiter", default="\n",
                        help="the record separator to cut at (default newline)")
    parser.add_argument("--threads", type=int, metavar="K",
                        help="nsens -j K on every partition")
    parser.add_argument("--nsens", default="nsens")
    parser.add_argument("--merge", default="nsens-merge")
    for report in ("--format", "--chart", "--output"):
        parser.add_argument(report, help="given to nsens-merge")
    parser.add_argument("network")
    parser.add_argument("tables", nargs="+", metavar="table")
    if "--" in argv:
        cut = argv.index("--")
        args = parser.parse_args(argv[:cut])
        args.options = argv[cut + 1:]
    else:
        args = parser.parse_args(argv)
        args.options = []
    return args


def main(argv):
    args = parse(argv)
    delimiter = args.delimiter.encode()
    if len(delimiter) != 1:
        sys.exit("nsens_dask.py: --delimiter must be one byte")
    command = [args.nsens] + args.options + [args.network, "-"]
    if args.scheduler:
        cluster = None
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.local, threads_per_worker=1,
                               processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        threads = args.threads or cores_per_thread(client)
        _, blocks, paths = read_bytes(args.tables, delimiter=delimiter,
                                      blocksize=args.blocksize, sample=False,
                                      include_path=True)
        tasks, where = [], []
        for path, file_blocks in zip(paths, blocks):
            header = first_line(path, delimiter) if args.header else b""
            for i, block in enumerate(file_blocks):
                shard = len(tasks) + 1
                tasks.append(dask.delayed(run_nsens, pure=False)(
                    block, shard, header if i > 0 else b"", command, threads))
                where.append("partition %d (%s, part %d)" % (shard, path, i + 1))
        # In partition order: the order of the records.
        results = client.compute(tasks, sync=True)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    if not tasks:  # no bytes at all: nsens says what that means
        quiet = command[:1] + ["--quiet"] + command[1:]
        return subprocess.run(quiet, input=b"").returncode
    for (status, _, err), name in zip(results, where):
        sys.stderr.buffer.write(err)
        if status != 0:
            print("nsens_dask.py: %s failed with status %d" % (name, status),
                  file=sys.stderr)
            return status
    merge = [args.merge]
    for option in ("format", "chart", "output"):
        if getattr(args, option) is not None:
            merge.append("--%s=%s" % (option, getattr(args, option)))
    partials = b"".join(out for _, out, _ in results)
    return subprocess.run(merge + ["-"], input=partials).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
