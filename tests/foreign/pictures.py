# SPDX-License-Identifier: GPL-3.0-or-later
"""Reading the BMP files `mirotel extract --format bmp` writes, and comparing them with the
pictures build_game.py drew (its EXPECT file)."""

import os
import pickle
import re
import struct
import subprocess
import zlib


def scale(v):
    return v * 255 // 31


def colour(word):
    """A colour word as the blue, green, red bytes of a colour-table entry."""
    return scale(word >> 10 & 31), scale(word >> 5 & 31), scale(word & 31)


def read_bmp(path):
    """(width, height, colour table as (b, g, r) triples, top-down pixel indices) of an 8-bit BMP."""
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        raise ValueError("not a BMP file")
    offset, = struct.unpack_from("<I", data, 10)
    header, width, height, planes, bits = struct.unpack_from("<IiiHH", data, 14)
    if bits != 8:
        raise ValueError(f"{bits} bits per pixel")
    compression, = struct.unpack_from("<I", data, 30)
    if compression != 0:
        raise ValueError(f"compression {compression}")
    used, = struct.unpack_from("<I", data, 46)
    count = used or 256
    table = [tuple(data[14 + header + 4 * k:14 + header + 4 * k + 3]) for k in range(count)]
    stride = (width + 3) & ~3
    top_down = height < 0
    height = abs(height)
    rows = []
    for y in range(height):
        src = y if top_down else height - 1 - y
        rows.append(data[offset + src * stride:offset + src * stride + width])
    return width, height, table, b"".join(rows)


def load_expect(path):
    with open(path, "rb") as f:
        expect = pickle.load(f)
    for e in expect.values():
        e["pixels"] = zlib.decompress(e["pixels"])
    return expect


def extracted_files(folder):
    """Entry index -> BMP path in a folder `mirotel extract` wrote."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            m = re.match(r"(\d{3}) .*\.bmp$", name)
            if m:
                found[int(m.group(1))] = os.path.join(root, name)
    return found


def difference(expected, path):
    """None where the BMP file shows exactly the drawn picture; else what differs."""
    try:
        width, height, table, pixels = read_bmp(path)
    except (OSError, ValueError) as e:
        return f"unreadable: {e}"
    if (width, height) != (expected["width"], expected["height"]):
        return f"{width}x{height}, drawn {expected['width']}x{expected['height']}"
    want = expected["pixels"]
    if pixels != want:
        wrong = sum(1 for a, b in zip(pixels, want) if a != b)
        first = next(i for i, (a, b) in enumerate(zip(pixels, want)) if a != b)
        return f"{wrong} of {len(want)} pixels differ (first at x {first % width}, y {first // width})"
    palette = expected["palette"]
    for k in sorted(set(want)):
        got = table[k] if k < len(table) else None
        if got != colour(palette[k]):
            return f"colour {k} is {got}, drawn {colour(palette[k])} (word {palette[k]:#06x})"
    if len(set(want)) < 2:
        return "a blank picture"
    return None


def extract(mirotel, game, positions, out, only=None, jobs=2):
    cmd = [mirotel, "extract", "--game", game, "--out", out, "--format", "bmp", "--force", "--jobs", str(jobs)]
    if positions:
        cmd += ["--positions", positions]
    if only:
        cmd += ["--only", ",".join(str(i) for i in sorted(only))]
    return subprocess.run(cmd, capture_output=True, text=True)
