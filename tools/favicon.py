#!/usr/bin/env python3
"""Draws the brand mark as a 64 x 64 RGBA PNG: "OV" in gold on a dark teal rounded square with a
thin gold frame. Standard library only, so it runs anywhere the build does.

Usage: tools/favicon.py [output]   (default: web/favicon.png beside this script's parent)
"""

import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 64
SAMPLES = 4  # per axis; 16 samples per pixel give smooth edges

TEAL_TOP = (0x17, 0x63, 0x60)
TEAL_BOTTOM = (0x0C, 0x44, 0x42)
GOLD = (0xE3, 0xBD, 0x5A)
FRAME = (0xD4, 0xAA, 0x45)


def rounded_rect(x, y, cx, cy, half, radius):
    """Signed distance to a rounded square centred on (cx, cy); negative inside."""
    qx = abs(x - cx) - (half - radius)
    qy = abs(y - cy) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def segment(x, y, ax, ay, bx, by):
    """Distance from (x, y) to the segment from a to b."""
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def in_ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def sample(x, y):
    """Colour and opacity at one point, or None outside the mark."""
    if rounded_rect(x, y, 32, 32, 31.5, 13) > 0:
        return None
    # The frame: a thin ring just inside the edge.
    d = rounded_rect(x, y, 32, 32, 27.5, 10)
    if -1.4 <= d <= 0:
        return FRAME
    # "O": an elliptical ring.
    if in_ellipse(x, y, 22.0, 32, 10.4, 12.8) and not in_ellipse(x, y, 22.0, 32, 5.9, 8.3):
        return GOLD
    # "V": two strokes meeting at the baseline.
    half = 2.35
    if (
        segment(x, y, 35.2, 21.6, 42.4, 42.4) <= half
        or segment(x, y, 49.6, 21.6, 42.4, 42.4) <= half
    ):
        return GOLD
    k = y / SIZE
    return tuple(round(a + (b - a) * k) for a, b in zip(TEAL_TOP, TEAL_BOTTOM))


def render():
    rows = []
    step = 1.0 / SAMPLES
    for py in range(SIZE):
        row = bytearray([0])  # filter type 0 (None) for each row
        for px in range(SIZE):
            r = g = b = 0.0
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = sample(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if c is None:
                        continue
                    covered += 1
                    r += c[0]
                    g += c[1]
                    b += c[2]
            if covered:
                # Straight (not premultiplied) alpha, as PNG stores it.
                row += bytes(
                    (
                        round(r / covered),
                        round(g / covered),
                        round(b / covered),
                        round(255 * covered / (SAMPLES * SAMPLES)),
                    )
                )
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(pixels):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(pixels, 9))
        + chunk(b"IEND", b"")
    )


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "web" / "favicon.png"
    data = png(render())
    out.write_bytes(data)
    print(f"{out}: {len(data)} bytes")


if __name__ == "__main__":
    main()
