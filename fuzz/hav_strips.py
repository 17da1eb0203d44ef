#!/usr/bin/env python3
"""Writes the compressed strips of HAV files as inputs of the strip-decoder
fuzz target: one byte for the decoder and bytes per pixel, two for the
width - 1, one for the rows - 1, then the stream.

    hav_strips.py OUT_DIR FILE.hav...
"""
import os
import struct
import sys


def strips(data):
    width, height, bpp, codec, frames = struct.unpack_from("<5i", data, 12)
    directory = struct.unpack_from("<256I", data, 64)
    for n in range(frames):
        group = directory[n >> 8]
        offset, _, _ = struct.unpack_from("<3I", data, group + 12 * (n & 255))
        _, head, chunks, _ = struct.unpack_from("<4I", data, offset)
        at = offset + head
        for _ in range(chunks):
            kind, head, count, _ = struct.unpack_from("<4I", data, at)
            if kind == 2:  # palette
                at += head + 3 * count
                continue
            table = at + head
            stream = table + 20 * count
            for s in range(count):
                _, _, stored, rows, packed = struct.unpack_from("<5I", data, table + 20 * s)
                if packed and rows <= 64 and width <= 2048:
                    params = bytes([(codec == 1) | (bpp - 1) << 1, (width - 1) & 255,
                                    (width - 1) >> 8, rows - 1])
                    yield params + data[stream:stream + stored]
                stream += stored
            break


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for path in sys.argv[2:]:
        data = open(path, "rb").read()
        for i, s in enumerate(strips(data)):
            name = "%s-%03d" % (os.path.basename(path), i)
            open(os.path.join(out, name), "wb").write(s)


main()
