#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Decodes PNG files with nothing but zlib and prints what a viewer would see of each:
size, bit depth, colour type, the palette and the unfiltered pixel rows (as a digest).
Two PNGs with equal lines hold the same pixels and palette, whatever their chunks,
filters or compression.

usage: png_pixels.py FOLDER   (every *.png below it, one line each, sorted by path)
"""
import concurrent.futures
import hashlib
import pathlib
import struct
import sys
import zlib


class Bad(Exception):
    pass


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Bad("no PNG signature")
    pos, ihdr, plte, trns, idat = 8, None, b"", b"", []
    while pos < len(data):
        if pos + 8 > len(data):
            raise Bad("cut chunk header")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = data[pos + 8 + length:pos + 12 + length]
        if len(body) != length or len(crc) != 4:
            raise Bad("cut chunk")
        if zlib.crc32(kind + body) != struct.unpack(">I", crc)[0]:
            raise Bad("bad CRC in " + kind.decode("latin-1"))
        pos += 12 + length
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            plte = body
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if ihdr is None:
        raise Bad("no IHDR")
    width, height, depth, colour, _, _, interlace = ihdr
    if interlace:
        raise Bad("interlaced")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bits = depth * channels
    row_bytes = (width * bits + 7) // 8
    step = max(1, bits // 8)
    raw = zlib.decompress(b"".join(idat))
    if len(raw) != (row_bytes + 1) * height:
        raise Bad("image data of %d bytes for %d rows of %d" % (len(raw), height, row_bytes))
    rows, previous = hashlib.sha256(), bytearray(row_bytes)
    for y in range(height):
        start = y * (row_bytes + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + row_bytes])
        for i in range(row_bytes):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(a, b, c)) & 0xFF
            elif kind != 0:
                raise Bad("filter type %d" % kind)
        # The next row is unfiltered against this one as stored; bits past the last pixel
        # carry nothing and are left out of the digest.
        previous = line
        shown = bytearray(line)
        spare = row_bytes * 8 - width * bits
        if spare:
            shown[-1] &= (0xFF << spare) & 0xFF
        rows.update(shown)
    opaque = all(v == 0xFF for v in trns)
    return "%dx%d depth %d colour %d palette %s%s rows %s" % (
        width, height, depth, colour, plte.hex() or "-", "" if opaque else " alpha " + trns.hex(),
        rows.hexdigest())


def describe(path):
    """The line of one file's pixels, and whether it decoded."""
    try:
        return decode(path.read_bytes()), True
    except (Bad, zlib.error, KeyError, struct.error) as e:
        return "undecodable: %s" % e, False


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    failed = 0
    paths = sorted(root.rglob("*.png"))
    # The files decoded side by side, their lines printed in the order of the paths.
    with concurrent.futures.ProcessPoolExecutor() as pool:
        for path, (line, decoded) in zip(paths, pool.map(describe, paths, chunksize=4)):
            print(path.relative_to(root).as_posix(), line)
            failed |= not decoded
    return failed


if __name__ == "__main__":
    sys.exit(main())
