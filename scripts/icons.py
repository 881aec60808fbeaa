#!/usr/bin/env python3
"""Draws the application icons in icons/ from the shapes of icons/icon.svg.

Run it after changing the drawing; it needs only Python's standard library.
"""
import math
import struct
import zlib
from pathlib import Path

ICONS = Path(__file__).resolve().parent.parent / "icons"

BACKGROUND = (0x1F, 0x2A, 0x37)
PROMPT = (0xE6, 0xED, 0xF3)
CURSOR = (0xF5, 0xA5, 0x24)
CHEVRON = [(0.28, 0.32), (0.48, 0.50), (0.28, 0.68)]
STROKE = 0.09
CURSOR_BOX = (0.54, 0.61, 0.74, 0.69)
INSET, RADIUS = 0.0625, 0.2


def in_rounded_square(x, y):
    lo, hi = INSET + RADIUS, 1 - INSET - RADIUS
    cx, cy = min(max(x, lo), hi), min(max(y, lo), hi)
    if not (INSET <= x <= 1 - INSET and INSET <= y <= 1 - INSET):
        return False
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def segment_distance(px, py, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def colour_at(x, y):
    if not in_rounded_square(x, y):
        return None
    if min(segment_distance(x, y, CHEVRON[i], CHEVRON[i + 1]) for i in range(2)) <= STROKE / 2:
        return PROMPT
    x0, y0, x1, y1 = CURSOR_BOX
    if x0 <= x <= x1 and y0 <= y <= y1:
        return CURSOR
    return BACKGROUND


def render(size, samples=4):
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            r = g = b = a = 0
            for sj in range(samples):
                for si in range(samples):
                    c = colour_at((i + (si + 0.5) / samples) / size, (j + (sj + 0.5) / samples) / size)
                    if c:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = samples * samples
            row += bytes((r // a, g // a, b // a, 255 * a // n) if a else (0, 0, 0, 0))
        rows.append(bytes(row))
    return rows


def png(size):
    raw = b"".join(b"\0" + row for row in render(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    # Icon directory with PNG entries, which every current reader accepts.
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    sizes = {s: png(s) for s in (16, 32, 48, 128, 256)}
    (ICONS / "32x32.png").write_bytes(sizes[32])
    (ICONS / "128x128.png").write_bytes(sizes[128])
    (ICONS / "128x128@2x.png").write_bytes(sizes[256])
    (ICONS / "icon.ico").write_bytes(ico([(s, sizes[s]) for s in (16, 32, 48, 256)]))
    (ICONS / "icon.icns").write_bytes(icns([(b"ic07", sizes[128]), (b"ic08", sizes[256])]))


if __name__ == "__main__":
    main()
