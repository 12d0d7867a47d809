"""Large synthetic galleries for 1:N benchmarks, made from a few real
templates by moving, turning and thinning out their minutiae (numpy only, no
extraction): each derived template is a valid 512-byte template."""

from __future__ import annotations

import numpy as np

from . import MAX_MINUTIAE, TEMPLATE_BYTES, _crc8, minutiae

# the register after one byte depends only on crc ^ byte: the CRC of that byte alone
_CRC8 = np.array([_crc8(bytes([i])) for i in range(256)], dtype=np.uint8)


def seal(templates: np.ndarray) -> np.ndarray:
    """Writes the CRC-8 of bytes 0..510 into byte 511 of every row."""
    crc = np.zeros(templates.shape[0], dtype=np.uint8)
    for k in range(511):
        crc = _CRC8[crc ^ templates[:, k]]
    templates[:, 511] = crc
    return templates


def derived_gallery(bases: list[bytes], n: int, seed: int = 1) -> np.ndarray:
    """n templates, each a base template turned by up to 20 degrees, moved by
    up to 20 pixels and with a tenth of its minutiae dropped."""
    rng = np.random.default_rng(seed)
    out = np.zeros((n, TEMPLATE_BYTES), dtype=np.uint8)
    decoded = [minutiae(b) for b in bases]
    headers = [np.frombuffer(b[:31], dtype=np.uint8) for b in bases]
    for row in range(n):
        k = row % len(bases)
        m = decoded[k]
        keep = rng.random(len(m)) > 0.1
        m = m[keep][:MAX_MINUTIAE]
        t = np.deg2rad(rng.uniform(-20, 20))
        dx, dy = rng.uniform(-20, 20, 2)
        x = (m["x"] - 128) * np.cos(t) - (m["y"] - 180) * np.sin(t) + 128 + dx
        y = (m["x"] - 128) * np.sin(t) + (m["y"] - 180) * np.cos(t) + 180 + dy
        d = (m["direction"] + np.rad2deg(t)) % 360          # clockwise degrees
        inside = (x >= 0) & (x < 256) & (y >= 0) & (y < 360)
        x, y, d = x[inside].astype(int), y[inside].astype(int), d[inside].astype(int)
        stored = (360 - d) % 360                              # the template's counter-clockwise angle
        out[row, :31] = headers[k]
        out[row, 19] = len(x)
        base = 31 + 4 * np.arange(len(x))
        out[row, base] = x
        out[row, base + 1] = y & 0xFF
        out[row, base + 2] = stored & 0xFF
        out[row, base + 3] = ((y >> 8) & 1) | (((stored >> 8) & 1) << 1)
    return seal(out)
