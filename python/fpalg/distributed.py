"""1:N identification over a gallery sharded across the workers of a Dask
cluster.

The gallery lives on the workers as shards (each an (n, 512) uint8 array of
templates) that stay in the workers' memory; a search sends the 512-byte
probe with the task of every shard, each worker ranks its shard with the multithreaded
``fpalg.identify`` and returns its local top K, and the client merges them.
The same code runs on a ``LocalCluster`` and on a cluster of many hosts:

    from dask.distributed import Client, LocalCluster
    client = Client(LocalCluster(n_workers=4, threads_per_worker=1))
    # or: client = Client("tcp://scheduler-host:8786")
    gallery = ShardedGallery.from_arrays(client, [shard0, shard1, ...])
    ranking = gallery.identify(probe, top=10)
"""

from __future__ import annotations

import heapq
from typing import Callable, Sequence

import numpy as np

import fpalg


def _local_top(shard: np.ndarray, offset: int, probe: bytes, top: int, threads: int | None):
    ranked = fpalg.identify(probe, shard, top=top, threads=threads)
    return [(score, offset + index) for index, score in ranked]


def _make_shard(factory: Callable[[int], np.ndarray], k: int) -> np.ndarray:
    shard = factory(k)
    return np.ascontiguousarray(shard, dtype=np.uint8).reshape(-1, fpalg.TEMPLATE_BYTES)


class ShardedGallery:
    """Templates held on the workers, shard by shard, with global indices."""

    def __init__(self, client, futures, sizes: Sequence[int]):
        self.client = client
        self.futures = list(futures)
        self.sizes = list(sizes)
        self.offsets = list(np.cumsum([0] + self.sizes[:-1]))

    @classmethod
    def from_arrays(cls, client, shards: Sequence[np.ndarray]) -> "ShardedGallery":
        """Scatters shards made on the client, one per worker in turn."""
        shards = [fpalg._gallery_array(s) for s in shards]
        workers = list(client.scheduler_info()["workers"])
        futures = [client.scatter(s, workers=[workers[i % len(workers)]], broadcast=False)
                   for i, s in enumerate(shards)]
        return cls(client, futures, [s.shape[0] for s in shards])

    @classmethod
    def generate(cls, client, factory: Callable[[int], np.ndarray], shard_sizes: Sequence[int]
                 ) -> "ShardedGallery":
        """Makes shard k on a worker with factory(k) (loading files, or making
        templates there), so the gallery never passes through the client.
        shard_sizes must give the number of templates factory(k) returns."""
        futures = [client.submit(_make_shard, factory, k, pure=False) for k in range(len(shard_sizes))]
        return cls(client, futures, shard_sizes)

    def __len__(self) -> int:
        return sum(self.sizes)

    def identify(self, probe, top: int = 10, threads: int | None = None) -> list[tuple[int, int]]:
        """The top (global index, score) pairs, best first, ties by index, as
        ``fpalg.identify`` on the whole gallery would give."""
        probe = bytes(fpalg._template_buffer(probe, "probe"))
        # 512 bytes travel inside each task; no scattered copy to keep alive
        parts = [self.client.submit(_local_top, f, int(o), probe, top, threads, pure=False)
                 for f, o in zip(self.futures, self.offsets)]
        merged = heapq.nsmallest(top, (item for part in self.client.gather(parts) for item in part),
                                 key=lambda item: (-item[0], item[1]))
        return [(index, score) for score, index in merged]
