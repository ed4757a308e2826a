#!/usr/bin/env python3
"""Draws the application icon of odflash.exe: a disc with a chip-green upward arrow.

Writes odflash.ico (16, 32 and 48 pixels, 32-bit colour with alpha) beside this script, or
to the path given. The icon is committed; run this again only to change it.
"""
import math
import struct
import sys
from pathlib import Path


def pixel(size, x, y):
    """RGBA of one pixel, sampled 4x4 inside the pixel for smooth edges."""
    acc = [0.0, 0.0, 0.0, 0.0]
    n = 4
    for sy in range(n):
        for sx in range(n):
            px = (x + (sx + 0.5) / n) / size * 2 - 1
            py = (y + (sy + 0.5) / n) / size * 2 - 1
            colour = sample(px, py)
            if colour:
                r, g, b, a = colour
                acc[0] += r * a
                acc[1] += g * a
                acc[2] += b * a
                acc[3] += a
    alpha = acc[3] / (n * n)
    if acc[3] == 0:
        return (0, 0, 0, 0)
    return tuple(int(round(c / acc[3])) for c in acc[:3]) + (int(round(alpha * 255)),)


def sample(px, py):
    """Colour at a point of the square [-1, 1]^2 (y grows downwards), or None."""
    # The upward arrow, drawn over the disc.
    if -0.18 <= px <= 0.18 and -0.05 <= py <= 0.62:
        return (40, 160, 70, 1.0)
    if -0.62 <= py <= -0.05 and abs(px) <= (py + 0.62) * 0.85:
        return (40, 160, 70, 1.0)
    r = math.hypot(px, py)
    if r > 0.95:
        return None
    if r < 0.13:
        return None  # the disc's centre hole
    if r < 0.30:
        return (205, 210, 220, 1.0)
    # A silver disc with a faint rainbow sheen by angle.
    angle = math.atan2(py, px)
    sheen = 0.5 + 0.5 * math.sin(angle * 2)
    base = 175 + int(50 * sheen)
    return (base - 20, base - 5, min(255, base + 25), 1.0)


def bitmap(size):
    """One icon image: BITMAPINFOHEADER, bottom-up BGRA rows, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):
        row = bytearray()
        for x in range(size):
            r, g, b, a = pixel(size, x, y)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # alpha decides; the mask lets everything through
    return header + b"".join(rows) + mask


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("odflash.ico")
    sizes = [16, 32, 48]
    images = [bitmap(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        data += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    data += b"".join(images)
    out.write_bytes(data)


if __name__ == "__main__":
    main()
