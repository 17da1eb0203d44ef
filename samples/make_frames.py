#!/usr/bin/env python3
"""Draws the sample frames: a moving test pattern, 36 frames of 160 x 120
pixels as 24-bit BMP files (frame01.bmp .. frame36.bmp).

Colour bars with a gradient strip, a ball that bounces across them, a
rotating bar and a frame counter drawn as a row of blocks, so that a movie
made from them shows motion, flat areas, edges and smooth ramps.
"""
import math
import os
import struct
import sys

W, H, N = 160, 120, 36
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
        (255, 0, 255), (255, 0, 0), (0, 0, 255), (16, 16, 16)]


def pixel(x, y, t):
    # Background: eight colour bars over the top 80 rows, a grey ramp below.
    if y < 80:
        r, g, b = BARS[x * len(BARS) // W]
    elif y < 100:
        v = x * 255 // (W - 1)
        r, g, b = v, v, v
    else:
        v = (x * 4 + t * 7) % 256
        r, g, b = v, 255 - v, (v * 2) % 256
    # A ball moving left to right and bouncing vertically.
    cx = 12 + (W - 24) * t / (N - 1)
    cy = 20 + 40 * abs(math.sin(t * math.pi / 9))
    if (x - cx) ** 2 + (y - cy) ** 2 <= 100:
        shade = 128 + int(127 * ((x - cx) + 10) / 20)
        r, g, b = shade, 64, 255 - shade // 2
    # A bar turning around the middle of the bottom strip.
    ang = t * math.pi / 18
    dx, dy = x - 130, y - 100
    along = dx * math.cos(ang) + dy * math.sin(ang)
    across = -dx * math.sin(ang) + dy * math.cos(ang)
    if abs(along) <= 14 and abs(across) <= 2:
        r, g, b = 0, 0, 0
    # Frame counter: one 4 x 4 block per frame along the top edge.
    if y < 4 and x < 4 * (t + 1) and (x // 4) % 2 == 0:
        r, g, b = 255, 128, 0
    return r, g, b


def bmp(t):
    row_bytes = W * 3
    pad = (4 - row_bytes % 4) % 4
    size = 54 + (row_bytes + pad) * H
    out = bytearray(b"BM" + struct.pack("<IHHI", size, 0, 0, 54))
    out += struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, (row_bytes + pad) * H,
                       2835, 2835, 0, 0)
    for y in range(H - 1, -1, -1):
        for x in range(W):
            r, g, b = pixel(x, y, t)
            out += bytes((b, g, r))
        out += b"\0" * pad
    return bytes(out)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)) + "/frames"
    os.makedirs(folder, exist_ok=True)
    for t in range(N):
        with open(os.path.join(folder, "frame%02d.bmp" % (t + 1)), "wb") as f:
            f.write(bmp(t))


if __name__ == "__main__":
    main()
