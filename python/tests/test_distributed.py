"""Sharded search on a LocalCluster gives the single-process ranking."""

import numpy as np
import pytest

import fpalg
from conftest import read_pgm

distributed = pytest.importorskip("dask.distributed")


def test_sharded_ranking_equals_identify(synthetic):
    from fpalg.distributed import ShardedGallery

    templates = [fpalg.extract(read_pgm(f))[0] for f in synthetic]
    gallery = np.frombuffer(b"".join(templates), dtype=np.uint8).reshape(-1, 512)
    probe = templates[4]
    expected = fpalg.identify(probe, gallery, top=5)
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    try:
        with distributed.Client(cluster) as client:
            sharded = ShardedGallery.from_arrays(client, np.array_split(gallery, 3))
            assert len(sharded) == len(templates)
            assert sharded.identify(probe, top=5) == expected
    finally:
        cluster.close()
