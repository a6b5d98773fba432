#!/usr/bin/python3
"""Sensitivity analysis of a large table on a Dask cluster.

Reads TABLE (CSV, or any text table nsens reads) with Dask's partitions,
runs `nsens --partial` on every partition on the cluster's workers and adds
the partial results with `nsens-merge`, which writes the report.

    nsens_dask.py [--scheduler ADDRESS | --local N] [--blocksize BYTES]
                  [--nsens PATH] [--merge PATH] [--header]
                  NETWORK TABLE [-- NSENS_OPTION...]

Every worker must be able to run nsens and read NETWORK (a shared file
system, or the same path on every machine). The partitions are cut by Dask
at line ends (dask.bytes.read_bytes with delimiter "\\n"), so every record
stays whole; with --header the first line of the table is a header that is
put in front of every partition (attribute tables). Options after "--" go to
every nsens run (for example -s, --csv or --ci; each partition gets its own
--shard). A CSV field may not hold a line end: the partitions are cut at
every one. The report goes to standard output.
"""

import argparse
import subprocess
import sys

import dask
from dask.bytes import read_bytes
from dask.distributed import Client, LocalCluster


def partial(block, shard, network, header, nsens, options):
    """One partition's partial result (one line of JSON)."""
    args = [nsens, "--quiet", "--partial", "--shard=%d" % shard]
    args += options + [network, "-"]
    run = subprocess.run(args, input=header + block, capture_output=True)
    if run.returncode != 0:
        raise RuntimeError("nsens failed on partition %d: %s"
                           % (shard, run.stderr.decode(errors="replace")))
    return run.stdout


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scheduler", help="address of a running scheduler")
    parser.add_argument("--local", type=int, default=2,
                        help="workers of a local cluster (default 2)")
    parser.add_argument("--blocksize", type=int, default=64 * 2**20,
                        help="bytes per partition (default 64 MiB)")
    parser.add_argument("--nsens", default="nsens")
    parser.add_argument("--merge", default="nsens-merge")
    parser.add_argument("--header", action="store_true",
                        help="the table's first line is a header")
    parser.add_argument("network")
    parser.add_argument("table")
    parser.add_argument("options", nargs="*")
    args = parser.parse_args(argv)

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.local, threads_per_worker=1,
                               processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        header = b""
        if args.header:
            with open(args.table, "rb") as f:
                header = f.readline()
        _, blocks = read_bytes(args.table, delimiter=b"\n",
                               blocksize=args.blocksize)
        blocks = blocks[0]
        tasks = []
        for shard, block in enumerate(blocks, start=1):
            head = header if shard > 1 else b""
            tasks.append(dask.delayed(partial)(block, shard, args.network,
                                               head, args.nsens,
                                               args.options))
        # Partials in partition order: the order of the records.
        partials = client.compute(tasks, sync=True)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    merge = subprocess.run([args.merge, "-"], input=b"".join(partials))
    return merge.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
