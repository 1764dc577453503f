"""Files per second of a migration: cod migrate on 1, 2 and 4 jobs, and quorvane.migrate on a Dask
LocalCluster of 1, 2 and 4 workers, over the same collection (the samples copied many times with
other revision letters, so that every file is a distinct source).

    /usr/bin/python3 bench/archive/migrate_bench.py --cod build/tools/cod --library build/decode/libquorvane.so \
        [--files 400] [--markdown out.md]

Each figure is the best of --runs runs (default 2), each into a fresh output folder.
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]


def collection(folder, files):
    samples = sorted((ROOT / "samples").glob("*.cod"))
    folder.mkdir(parents=True)
    for n in range(files):
        data = bytearray(samples[n % len(samples)].read_bytes())
        data[6] = ord("a") + n // len(samples) % 26
        sub = folder / ("part%d" % (n % 8))
        sub.mkdir(exist_ok=True)
        (sub / ("f%04d.cod" % n)).write_bytes(bytes(data))


def best(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cod", default=str(ROOT / "build" / "tools" / "cod"))
    parser.add_argument("--library", default=str(ROOT / "build" / "decode" / "libquorvane.so"))
    parser.add_argument("--files", type=int, default=400)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--markdown")
    args = parser.parse_args()
    os.environ["QUORVANE_LIBRARY"] = os.path.abspath(args.library)
    sys.path.insert(0, str(ROOT / "python"))
    from quorvane import migrate
    work = pathlib.Path(tempfile.mkdtemp(prefix="migrate-bench-"))
    try:
        collection(work / "in", args.files)
        rows = []
        for jobs in (1, 2, 4):
            def one_run():
                out = work / "out"
                shutil.rmtree(out, ignore_errors=True)
                subprocess.run([args.cod, "migrate", str(work / "in"), "-d", str(out), "-j", str(jobs)], check=True,
                               stdout=subprocess.DEVNULL)
            rows.append(("cod migrate -j %d" % jobs, args.files / best(args.runs, one_run)))
        from dask.distributed import Client, LocalCluster
        for workers in (1, 2, 4):
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                    Client(cluster) as client:
                def one_run():
                    out = work / "out"
                    shutil.rmtree(out, ignore_errors=True)
                    migrate.migrate([str(work / "in")], str(out), client=client)
                rows.append(("Dask, %d worker%s" % (workers, "" if workers == 1 else "s"),
                             args.files / best(args.runs, one_run)))
        lines = ["| run | files per second |", "|---|---:|"]
        lines += ["| %s | %.0f |" % (name, rate) for name, rate in rows]
        table = "\n".join(lines) + "\n"
        print("%d files (the samples, 12 to 80 KB, 512 x 512 and smaller), %d processors usable" %
              (args.files, len(os.sched_getaffinity(0))))
        print(table)
        if args.markdown:
            pathlib.Path(args.markdown).write_text(table)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
