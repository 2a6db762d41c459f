"""The brand mark at any size: "OV" in gold on a dark teal rounded square with a thin gold frame.

One drawing for every picture of the mark (the settings page's favicon, the program's icon), so
they cannot drift apart. The mark is laid out on a 64-unit square; at 64 pixels and above it is
drawn exactly as laid out. Smaller pictures are hinted: the frame sits on whole pixels, and at
16 pixels the letters get straight stems and heavier strokes, since the drawn shapes would
otherwise blur into a smudge there. Standard library only, so it runs anywhere the build does.
"""

import dataclasses
import math
import struct
import zlib

DESIGN = 64  # units on each side of the layout
SAMPLES = 4  # per axis; 16 samples per pixel give smooth edges

TEAL_TOP = (0x17, 0x63, 0x60)
TEAL_BOTTOM = (0x0C, 0x44, 0x42)
GOLD = (0xE3, 0xBD, 0x5A)
FRAME = (0xD4, 0xAA, 0x45)


@dataclasses.dataclass(frozen=True)
class Layout:
    """Where the parts of the mark lie, in units of the 64-unit square."""

    frame_half: float  # the frame's outer edge, as a rounded square's half side
    frame_width: float
    # "O": a ring between two superellipses (exponent 2 is an ellipse); the inner one is the
    # outer one shrunk by the ring's width on every side.
    o_centre: tuple
    o_radii: tuple
    o_ring: float
    o_exponent: float
    # "V": two strokes from the top ends down to one point.
    v_left: tuple
    v_right: tuple
    v_bottom: tuple
    v_half: float  # half a stroke's width


MARK = Layout(
    frame_half=27.5,
    frame_width=1.4,
    o_centre=(22.0, 32),
    o_radii=(10.4, 12.8),
    o_ring=4.5,
    o_exponent=2,
    v_left=(35.2, 21.6),
    v_right=(49.6, 21.6),
    v_bottom=(42.4, 42.4),
    v_half=2.35,
)

# The letters at 16 pixels, where a unit is a quarter pixel: the O's stems are whole pixel columns
# with a two-pixel counter, and the V's strokes are about one and a half pixels wide.
SMALL_LETTERS = dict(
    o_centre=(20, 32),
    o_radii=(8, 16),
    o_ring=4,
    o_exponent=4,
    v_left=(33.5, 17.5),
    v_right=(50.5, 17.5),
    v_bottom=(42, 45.5),
    v_half=3.0,
)


def layout(size):
    """The layout for a picture of size x size pixels."""
    if size >= DESIGN:
        return MARK
    unit_px = size / DESIGN
    # A frame 1.4 units wide would spread over two faint pixel rings: one whole pixel, at the
    # whole-pixel inset nearest the designed one.
    inset = max(1, round((DESIGN / 2 - MARK.frame_half) * unit_px))
    hinted = dataclasses.replace(
        MARK, frame_half=DESIGN / 2 - inset / unit_px, frame_width=1 / unit_px
    )
    if size > 16:
        return hinted
    return dataclasses.replace(hinted, **SMALL_LETTERS)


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


def in_superellipse(x, y, cx, cy, rx, ry, p):
    return abs((x - cx) / rx) ** p + abs((y - cy) / ry) ** p <= 1.0


def sample(lay, x, y):
    """Colour at one point of the 64-unit square, or None outside the mark."""
    if rounded_rect(x, y, 32, 32, 31.5, 13) > 0:
        return None
    # The frame: a thin ring just inside the edge.
    d = rounded_rect(x, y, 32, 32, lay.frame_half, 10)
    if -lay.frame_width <= d <= 0:
        return FRAME
    (ox, oy), (rx, ry), ring, p = lay.o_centre, lay.o_radii, lay.o_ring, lay.o_exponent
    if in_superellipse(x, y, ox, oy, rx, ry, p) and not in_superellipse(
        x, y, ox, oy, rx - ring, ry - ring, p
    ):
        return GOLD
    if (
        segment(x, y, *lay.v_left, *lay.v_bottom) <= lay.v_half
        or segment(x, y, *lay.v_right, *lay.v_bottom) <= lay.v_half
    ):
        return GOLD
    k = y / DESIGN
    return tuple(round(a + (b - a) * k) for a, b in zip(TEAL_TOP, TEAL_BOTTOM))


def render(size):
    """The mark as size rows of straight (not premultiplied) RGBA pixels, top row first."""
    lay = layout(size)
    scale = DESIGN / size
    step = 1.0 / SAMPLES
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = 0.0
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = sample(
                        lay, (px + (sx + 0.5) * step) * scale, (py + (sy + 0.5) * step) * scale
                    )
                    if c is None:
                        continue
                    covered += 1
                    r += c[0]
                    g += c[1]
                    b += c[2]
            if covered:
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
    return rows


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(rows):
    """An 8-bit RGBA PNG of rows from render()."""
    size = len(rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    pixels = b"".join(b"\0" + row for row in rows)  # filter type 0 (None) for each row
    return (
        b"\x89PNG\r\n\x1a\n"
        + _chunk(b"IHDR", header)
        + _chunk(b"IDAT", zlib.compress(pixels, 9))
        + _chunk(b"IEND", b"")
    )
