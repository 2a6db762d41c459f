#!/usr/bin/env python3
"""Turns an X window dump of a true-colour screen (xwd -root) into a PNG. Standard library only,
so screenshots of the virtual display need no image tools.

Usage: xwd -root -silent | tools/xwd2png.py OUT.png [WIDTHxHEIGHT[+X+Y]]
(the optional size keeps only that much, from the top-left corner or from X, Y)
"""

import struct
import sys
import zlib


def shift_of(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift, mask


def convert(data, keep=None, origin=(0, 0)):
    fields = struct.unpack(">25I", data[:100])
    header_size, _, fmt, _, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if fmt != 2 or bits_per_pixel not in (24, 32):
        raise SystemExit("only true-colour pixmaps of 24 or 32 bits are understood")
    pixels = data[header_size + ncolors * 12:]
    left, top = min(max(origin[0], 0), width), min(max(origin[1], 0), height)
    width, height = width - left, height - top
    if keep:
        width, height = min(width, keep[0]), min(height, keep[1])
    step = bits_per_pixel // 8
    order = "<" if byte_order == 0 else ">"
    unpack = struct.Struct(order + "I").unpack_from
    channels = [shift_of(m) for m in masks]
    rows = []
    for y in range(height):
        row = bytearray(b"\0")
        base = (top + y) * bytes_per_line + left * step
        for x in range(width):
            at = base + x * step
            value = unpack(pixels[at:at + 4].ljust(4, b"\0"))[0]
            for shift, mask in channels:
                row.append(((value >> shift) & mask) * 255 // max(mask, 1))
        rows.append(bytes(row))
    return width, height, b"".join(rows)


def png(width, height, raw):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    keep, origin = None, (0, 0)
    if len(sys.argv) == 3:
        size, _, at = sys.argv[2].partition("+")
        keep = tuple(int(n) for n in size.split("x"))
        if at:
            origin = tuple(int(n) for n in at.split("+"))
    width, height, raw = convert(sys.stdin.buffer.read(), keep, origin)
    with open(sys.argv[1], "wb") as out:
        out.write(png(width, height, raw))


if __name__ == "__main__":
    main()
