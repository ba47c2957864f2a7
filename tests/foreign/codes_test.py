#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The builder's own codes against the cases the game's codes are described by, and its
packers against its unpackers on data of many shapes (stated lengths included)."""

import os
import random
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codes  # noqa: E402

LZSS_CASES = [
    # name, stream, skip, decoded bytes from the skip on
    ("literal then a reference onto it", [0x01, 0x41, 0xEE, 0xF2], 0, b"A" * 6),
    ("the same with skip 3", [0x01, 0x41, 0xEE, 0xF2], 3, b"A" * 3),
    ("the same with skip 6", [0x01, 0x41, 0xEE, 0xF2], 6, b""),
    ("a reference into the cleared window", [0x00, 0x00, 0xF0], 0, bytes(3)),
    ("eight literals", [0xFF] + list(range(8)), 0, bytes(range(8))),
    ("nine literals, two flag bytes", [0xFF] + list(range(8)) + [0x01, 9], 0, bytes(range(8)) + b"\x09"),
    ("longest reference", [0x00, 0x00, 0x0F], 0, bytes(18)),
    ("a flag byte as the last byte", [0xFF] + list(range(8)) + [0x00], 0, bytes(range(8))),
    ("a reference cut by the end", [0x00, 0x00], 0, b""),
    ("nothing", [], 0, b""),
]

RLE_CASES = [
    # name, width, height, stream, rows
    ("run filling the row", 4, 1, [0x00, 0x02, 0xAA, 0xBB, 0x80, 0, 0, 0], bytes([0xAA, 0xBB] * 2)),
    ("run cut at the row's end", 6, 1, [0x00, 0x05, 0x11, 0x22, 0x80, 0, 0, 0], bytes([0x11, 0x22] * 3)),
    ("short row filled with zeros", 4, 1, [0xFF, 0xFF, 1, 2, 0x80, 0, 0, 0], bytes([1, 2, 0, 0])),
    ("a literal past the row is overwritten", 4, 2,
     [0xFF, 0xFD, 1, 2, 3, 4, 5, 6, 0x80, 0, 0, 0, 0x00, 0x02, 7, 8, 0x80, 0, 0, 0], bytes([1, 2, 3, 4, 7, 8, 7, 8])),
    ("an unknown command writes nothing", 4, 1, [0x12, 0x34, 0x00, 0x02, 9, 9, 0x80, 0, 0, 0], bytes([9] * 4)),
    ("a run of no pairs", 4, 1, [0x00, 0x00, 0x11, 0x22], bytes(4)),
]


def shapes(rng):
    """Data of the shapes pictures and gaps take: flat, stepped, noisy, repeated, tiny."""
    yield b""
    yield b"\x07"
    yield bytes(5000)
    yield bytes(rng.randrange(256) for _ in range(3000))
    yield bytes((x // 7) % 5 for x in range(9000))
    yield bytes(rng.choice([0, 0, 0, 1, rng.randrange(256)]) for _ in range(6000))
    unit = bytes(rng.randrange(256) for _ in range(300))
    yield unit * 30


class Codes(unittest.TestCase):
    def test_lzss_cases(self):
        for name, stream, skip, want in LZSS_CASES:
            with self.subTest(name):
                self.assertEqual(codes.lzss_unpack(bytes(stream), skip), want)

    def test_rle_cases(self):
        for name, width, height, stream, want in RLE_CASES:
            with self.subTest(name):
                self.assertEqual(codes.rle_unpack(bytes(stream), width, height), want)

    def test_lzss_packer_round_trip_and_stated_lengths(self):
        rng = random.Random(5)
        for n, data in enumerate(shapes(rng)):
            for _ in range(6):
                style = codes.LzssStyle(rng)
                with self.subTest(shape=n, style=vars(style)):
                    stream = codes.lzss_pack(data, style)
                    self.assertEqual(codes.lzss_unpack(stream), data)
                    if len(data) >= 1000:
                        target = len(stream) + rng.randrange(0, len(stream) // 20 + 2)
                        try:
                            exact = codes.lzss_pack(data, style, target, rng)
                        except codes.TooBig:
                            continue
                        self.assertEqual(len(exact), target)
                        self.assertEqual(codes.lzss_unpack(exact), data)

    def test_rle_packer_round_trip_and_stated_lengths(self):
        rng = random.Random(6)
        for width, height in ((320, 8), (4, 3), (2, 1)):
            for _ in range(20):
                pixels = bytes(rng.choice([0, 0, 0, 3, rng.randrange(256)]) for _ in range(width * height))
                style = codes.RleStyle(rng)
                with self.subTest(width=width, style=vars(style)):
                    stream = codes.rle_pack(pixels, width, height, style)
                    self.assertEqual(codes.rle_unpack(stream, width, height), pixels)
                    target = len(stream) + 2 * rng.randrange(0, 8)
                    try:
                        exact = codes.rle_pack(pixels, width, height, style, target, rng)
                    except codes.TooBig:
                        continue
                    self.assertEqual(len(exact), target)
                    self.assertEqual(codes.rle_unpack(exact, width, height), pixels)

    def test_cells_and_map_compose_back(self):
        rng = random.Random(7)
        width, height = 24, 16
        pixels = bytes(rng.randrange(4) for _ in range(width * height))
        cells = codes.cells_of(pixels, width, height)
        unique = list(dict.fromkeys(cells))
        rng.shuffle(unique)
        words = b"".join(((unique.index(c) << 1) | rng.randrange(2)).to_bytes(2, "big") for c in cells)
        self.assertEqual(codes.compose(b"".join(unique), words, width, height), pixels)


if __name__ == "__main__":
    unittest.main()
