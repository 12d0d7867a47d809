# SPDX-License-Identifier: Apache-2.0
"""1:N searches per second against a synthetic gallery: the library's gallery
index and the plain ranking of every comparison in one process on all cores,
and a LocalCluster of 4 workers holding the gallery as shards.

    PYTHONPATH=python python3 python/bench/identify_bench.py --size 100000
"""

import argparse
import os
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

import fpalg
from fpalg.gallery import derived_gallery

ROOT = Path(__file__).resolve().parents[2]


def base_templates(count: int) -> list[bytes]:
    tool = os.environ.get("FPALG_TOOL", str(ROOT / "build" / "tools" / "fpalg"))
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([tool, "synth", "-o", d, "--fingers", str(count), "--impressions", "1", "--seed", "11"],
                       check=True, capture_output=True)
        out = []
        for f in sorted(Path(d).glob("*.pgm")):
            image = np.frombuffer(f.read_bytes()[15:], dtype=np.uint8).reshape(360, 256)
            out.append(fpalg.extract(image)[0])
        return out


def _shard(k, size, bases, seed):
    from fpalg.gallery import derived_gallery
    return derived_gallery(bases, size, seed + k)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=100000)
    ap.add_argument("--searches", type=int, default=3)
    ap.add_argument("--workers", type=int, default=4)
    args = ap.parse_args()
    bases = base_templates(64)
    t = time.perf_counter()
    gallery = derived_gallery(bases, args.size, 5)
    print(f"gallery: {args.size} templates, {gallery.nbytes / args.size:.0f} bytes each in memory, "
          f"made in {time.perf_counter() - t:.1f} s")
    probes = [bases[i] for i in range(args.searches)]
    t = time.perf_counter()
    index = fpalg.Gallery()
    index.add_many(np.arange(args.size, dtype=np.uint64), gallery)
    print(f"fpalg.Gallery: built in {time.perf_counter() - t:.2f} s, {index.memory() / args.size:.0f} bytes per entry")
    for label, threshold, top in (("threshold 40", 40, 0), ("top 10", 0, 10)):
        t = time.perf_counter()
        for p in probes:
            index.search(p, threshold=threshold, top=top)
        rate = args.searches / (time.perf_counter() - t)
        print(f"fpalg.Gallery.search, {label}, {os.cpu_count()} threads: {1e3 / rate:.0f} ms per search "
              f"({rate * args.size:.0f} comparisons/s)")
    # the plain reference: every comparison made, then ranked
    t = time.perf_counter()
    for p in probes:
        fpalg.identify(p, gallery, top=10)
    single = args.searches / (time.perf_counter() - t)
    print(f"fpalg.identify (every comparison), {os.cpu_count()} threads: {single:.3f} searches/s "
          f"({single * args.size:.0f} comparisons/s)")

    from dask.distributed import Client, LocalCluster
    from fpalg.distributed import ShardedGallery
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None,
                      silence_logs=40) as cluster, Client(cluster) as client:
        sizes = [len(a) for a in np.array_split(np.arange(args.size), args.workers)]
        sharded = ShardedGallery.generate(client, lambda k: _shard(k, sizes[k], bases, 5), sizes)
        sharded.identify(probes[0], top=10)  # shards made and warm
        t = time.perf_counter()
        for p in probes:
            sharded.identify(p, top=10, threads=max(1, (os.cpu_count() or 1) // args.workers))
        dist = args.searches / (time.perf_counter() - t)
    print(f"LocalCluster, {args.workers} workers: {dist:.3f} searches/s ({dist * args.size:.0f} comparisons/s)")


if __name__ == "__main__":
    main()
