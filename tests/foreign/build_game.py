#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds a whole game in the catalogue's file layout, for one seed, with its true positions.

    build_game.py --seed N --out GAME --truth TRUTH.json --expect EXPECT.bin --base SAMPLE

This is a second opinion on the survey, written from the catalogue's description of the files
alone: it shares no code with the C++ tree (the LZSS and run-length coders are in codes.py).
The files of "オープニング" (prolog.bin, opening.bin), "ロード画面" (load*.chr), "モモコボンバー"
(momob*.chr), "みさと" (misato*.m_k) and "データモード" (dt*bin) are built here, every stated
value where the catalogue states it and every other one where this seed's layout puts it. The
files of the other folders, which hold no unknown position, are linked from SAMPLE (a folder
written by `mirotel sample --out`). Pictures come from ImageMagick's built-in images, quantised
to 256 colours by ImageMagick.

TRUTH is a positions file (the `--positions` format) that holds every stand-in field of the
entries built here; EXPECT holds each of those pictures as drawn (colour words and pixel
indices), for the checks in `check` and `score`.

What the catalogue leaves open, and how each seed varies it (every choice drawn from the seed):

  palettes
    - colour order: as ImageMagick lists them, sorted by brightness, or shuffled
    - bit 15 of the colour words: clear, set, or at random
    - unused entries: zeros, random words, or copies of used colours
    - repeated colours: some used colours also stand at a second index that pixels use
    - colours: 256 or fewer from the quantiser (some pictures use 16 to 64)
  picture content
    - source: rose:, logo:, wizard:, granite:, netscape:, plasma: (seeded), gradients, patterns
    - pixel blocks: nearest-neighbour enlargement by 1 to 8, so cells repeat or not
  LZSS streams (codes.LzssStyle)
    - greedy or lazy parse; references into the zeroed window before the start or not
    - longest distance 4096, 4095, 4078 or 2048; how many candidates are tried
    - the last flag byte's unused bits: zeros, ones, random
    - stated stored lengths hit by turning references into literals
  run-length streams (codes.RleStyle)
    - shortest run; longest literal; a row's zero tail coded or left to the end of row
    - the end of row's three unread bytes; a last end of row or none
  bytes between and around pieces (file heads, padding, gaps, file tails)
    - zeros, 0xFF, random bytes, copies of nearby data, words that name cells, decoy LZSS
      streams that decode to pictures, run-length decoys
    - how long: from none up to several KiB; file tails absent or present
  "オープニング"
    - where each entry's cells and map lie in the free room of prolog.bin / opening.bin: the
      first gap that fits, any gap that fits, or the first behind the stated "ユキ(大)" cells
      (behind the last stated palette where none is left); in which order (catalogue order,
      maps first, shuffled); at which alignment (1, 2, 4, 16); the gap in front (0 to 2 KiB)
    - cell order in the stream: first use, shuffled, or sorted; unused cells added or not
    - bit 0 of the map words: clear, set, or random
    - what lies in front of a map (zeros, words naming cells, random words)
  "ロード画面"
    - the 0x14-byte file head; the 0xA0C decoded bytes in front of the picture
    - the pad bytes between the stream and the palette; what follows the palette
  "モモコボンバー"
    - each unknown skip within 0x5728..0xBCA8, aligned to 1, 2, 4, 8 or 16
    - what the skipped decoded bytes hold; the gap bytes between streams
  "みさと"
    - what lies between the palette and "静止", in the 16 bytes after it, after the last one
    - the figures' size and place on the transparent (index 0) ground
  "データモード"
    - the 0x14 head bytes and the 12 bytes between palette and rows in each stream
    - the 512 − Width unread bytes of each row: zeros, 0xFF, a copy of the row, a pattern
    - the last row: stored to its Width or to its full Pitch
    - where the unstated streams start, the gaps between them, file heads and tails
"""

import argparse
import glob
import hashlib
import json
import os
import pickle
import random
import shutil
import struct
import subprocess
import sys
import zlib

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import codes  # noqa: E402
from codes import LzssStyle, RleStyle, TooBig  # noqa: E402

# Debian's ImageMagick by its own path (another `convert` may stand earlier in PATH).
CONVERT = next((c for c in ["/usr/bin/convert"] + sorted(glob.glob("/usr/bin/convert-im*")) if os.access(c, os.X_OK)),
               "convert")

# ---------------------------------------------------------------------------------------
# The catalogue's entries that are built here: caption path, size, and what is stated.
# ---------------------------------------------------------------------------------------

OPENING = [
    # caption, width, height, in opening.bin?, palette offset, MapSize (None: the map's own)
    ("YOU & ME 1", 320, 480, False, 0xBCE80, None),
    ("YOU & ME 2", 480, 224, False, 0xBD080, 0x12C0),
    ("ユキ(大)", 320, 224, False, 0x84AB0, None),
    ("ユキ(小)", 136, 200, True, 0x84CB0, None),
    ("ジェイナス(大)", 320, 224, False, 0x84EB0, None),
    ("ジェイナス(小)", 168, 200, True, 0x850B0, None),
    ("セリア(大)", 320, 224, False, 0x852B0, None),
    ("セリア(小)", 160, 216, True, 0x854B0, None),
    ("Z-DINEmkIII(大)", 320, 224, False, 0x856B0, None),
    ("Z-DINEmkIII(小)", 328, 176, True, 0x858B0, None),
    ("norv(大)", 320, 224, False, 0x85AB0, None),
    ("norv(小)", 144, 184, True, 0x85CB0, None),
    ("モモコ(大)", 320, 224, False, 0x85EB0, None),
    ("モモコ(小)", 120, 208, True, 0x860B0, None),
    ("みき(大)", 320, 224, False, 0x862B0, None),
    ("みき(小)", 200, 192, True, 0x864B0, None),
    ("みさと(大)", 320, 224, False, 0x866B0, None),
    ("みさと(小)", 208, 200, True, 0x868B0, None),
    ("ジーニアス山田", 320, 224, False, 0x86AB0, None),
    ("加藤", 160, 184, False, 0x86CB0, 0x8C0),
    ("中村", 144, 184, False, 0x86EB0, 0x8C0),
    ("ユキ", 200, 224, False, 0x874B0, 0x8C0),
    ("モモコ", 192, 224, False, 0x876B0, 0x8C0),
    ("全員集合", 320, 224, False, 0x87AB0, None),
    ("ﾀｲﾄﾙ画面・背景1", 840, 224, False, 0x2A280, None),
    ("ﾀｲﾄﾙ画面・背景2", 840, 224, False, 0x2A480, None),
]
YUKI_BIG = {"ImageOffset": 0x2AFF4, "ImageSize": 0x545F, "MapOffset": 0x7D404}

LOAD = (
    [("ｱｰｹｰﾄﾞﾓｰﾄﾞ縦", f"stage{i + 1}", f"load0{n}.chr") for i, n in enumerate([0, 1, 2, 5, 6, 7, 8])]
    + [("ｱｰｹｰﾄﾞﾓｰﾄﾞ横", f"stage{i + 1}", f"load1{n}.chr") for i, n in enumerate([0, 1, 2, 5, 6, 7, 8])]
    + [("ｱﾚﾝｼﾞﾓｰﾄﾞ", f"stage{i + 1}", f"load2{i}.chr") for i in range(9)]
)
LOAD_SKIP = 0xA0C

MOMO = {
    "momob1.chr": ("ｱｰｹｰﾄﾞﾓｰﾄﾞ", 0x28, 0x12270, [
        ("私服", 232, 192), ("体操服", 256, 208), ("ｳｪｲﾄﾚｽ", 232, 192), ("ﾊﾞﾆｰｶﾞｰﾙ", 256, 192),
        ("ｳｪﾃﾞｨﾝｸﾞﾄﾞﾚｽ", 256, 192)]),
    "momob2.chr": ("ｱﾚﾝｼﾞﾓｰﾄﾞ", 0x58, 0x2BA40, [
        ("私服", 192, 192), ("ｾｰﾗｰ服", 232, 168), ("看護服", 216, 168), ("ﾄﾚﾊﾟﾝ", 208, 216),
        ("ﾊﾟｼﾞｬﾏ", 232, 168), ("ｳｻｷﾞ", 224, 168), ("ｽｸｰﾙ水着", 224, 168), ("ﾀﾝｸﾄｯﾌﾟ", 232, 160),
        ("ﾜｲｼｬﾂ", 232, 160), ("ﾋﾞｷﾆ", 232, 192), ("某鬼娘", 232, 192), ("ﾒｲﾄﾞ服", 232, 152)]),
}
MOMO_STATED_SKIPS = {("momob1.chr", 0): 0x5728, ("momob2.chr", 5): 0x9328, ("momob2.chr", 6): 0x9328,
                     ("momob2.chr", 7): 0x9128, ("momob2.chr", 8): 0x9128}
MOMO_FIRST_SIZE = 0x39FA  # "私服" of momob1.chr
SKIP_LOW, SKIP_HIGH = 0x5728, 0xBCA8

MISATO_CAPTIONS = (["静止"] + [f"ﾊﾟﾀｰﾝ1-{i}" for i in range(1, 9)] + [f"ﾊﾟﾀｰﾝ2-{i}" for i in range(1, 11)]
                   + [f"ﾊﾟﾀｰﾝ3-{i}" for i in range(1, 17)] + ["ﾊﾟﾀｰﾝ4-1", "ﾊﾟﾀｰﾝ4-2"]
                   + ["ﾊﾟﾀｰﾝ5-1", "ﾊﾟﾀｰﾝ5-2", "ﾊﾟﾀｰﾝ5-3"])
STILL_OFFSET, STILL_SIZE, PATTERN_OFFSET, MISATO4_OFFSET = 0x10D8, 0x2AC4, 0x3BAC, 0x21C

DATA = [
    ("dtexbin", "ｴｸｾﾘｵﾝ・ﾀｲﾄﾙﾛｺﾞ", 294, 82), ("dtexbin", "ｴｸｾﾘｵﾝ・広告用ﾁﾗｼ", 294, 392),
    ("dtexbin", "ｴｸｾﾗｲｻﾞｰ・広告用ﾁﾗｼ", 294, 392), ("dtexbin", "ｴｸｾﾗｲｻﾞｰ・ｲﾝｽﾄｶｰﾄﾞ", 294, 392),
    ("dtexbin", "ｴｸｾﾘｵﾝ・ﾌｧｲﾀｰEX資料", 294, 392),
    ("dtfzbin", "ﾌｫｰﾒｰｼｮﾝZ・ﾀｲﾄﾙﾛｺﾞ", 294, 130), ("dtfzbin", "ﾌｫｰﾒｰｼｮﾝZ・広告用ﾁﾗｼ", 294, 392),
    ("dtfcbin", "ﾌｨｰﾙﾄﾞｺﾝﾊﾞｯﾄ・ﾀｲﾄﾙﾛｺﾞ", 294, 134), ("dtfcbin", "ﾌｨｰﾙﾄﾞｺﾝﾊﾞｯﾄ・広告用ﾁﾗｼ", 294, 392),
    ("dtmkbin", "ﾓﾓｺ120%・ﾀｲﾄﾙﾛｺﾞ", 294, 176), ("dtmkbin", "ﾓﾓｺ120%・広告用ﾁﾗｼ", 294, 392),
    ("dtmkbin", "ﾓﾓｺ120%・没ｸﾞﾗﾌｨｯｸ", 294, 392),
    ("dtbsbin", "ぶたさん・ﾀｲﾄﾙﾛｺﾞ", 294, 148), ("dtbsbin", "ぶたさん・広告用ﾁﾗｼ", 294, 392),
    ("dtpabin", "ﾌﾟﾗｽｱﾙﾌｧ・ﾀｲﾄﾙﾛｺﾞ", 294, 180), ("dtpabin", "ﾌﾟﾗｽｱﾙﾌｧ・広告用ﾁﾗｼ", 294, 392),
    ("dtexbin", "おしまい", 320, 240),
]
DATA_STATED = {0: (0x32AC, 0x328E), 1: (0x8E58, 0x1622E), 16: (0x5C5F0, 0xF655)}
PITCH, DATA_PALETTE_STORED, DATA_PALETTE_SKIP, DATA_ROWS = 512, 0x254, 0x14, 0x220

BUILT_FILES = (["prolog.bin", "opening.bin"] + [f for _, _, f in LOAD] + list(MOMO)
               + ["misato.m_k", "misato4.m_k"] + sorted({f for f, _, _, _ in DATA}))


def align(value, to):
    return (value + to - 1) // to * to


# ---------------------------------------------------------------------------------------
# Pictures from ImageMagick, and their palettes
# ---------------------------------------------------------------------------------------

SOURCES = ["rose:", "logo:", "wizard:", "granite:", "netscape:", "plasma:", "plasma:fractal",
           "gradient:", "radial-gradient:", "pattern:checkerboard", "pattern:hexagons", "pattern:bricks"]
OPS = [[], ["-rotate", "90"], ["-flop"], ["-swirl", "120"], ["-implode", "0.6"], ["-negate"],
       ["-rotate", "180"], ["-modulate", "100,150,40"]]


def magick_rgb(rng, width, height, posterize=None):
    """An RGB picture of width x height from one of ImageMagick's built-in images, of at least
    8 colours (a flat picture shows nothing)."""
    for _ in range(20):
        rgb = magick_once(rng, width, height, posterize)
        if len({rgb[i:i + 3] for i in range(0, len(rgb), 3)}) >= min(8, width * height):
            return rgb
    return rgb


def magick_once(rng, width, height, posterize):
    source = rng.choice(SOURCES)
    cmd = [CONVERT, "-seed", str(rng.randrange(1 << 20)), "-size", f"{width}x{height}"]
    if source in ("gradient:", "radial-gradient:"):
        colours = ["red", "navy", "gold", "teal", "white", "black", "orchid", "lime"]
        source += f"{rng.choice(colours)}-{rng.choice(colours)}"
    if source.startswith("plasma") and source == "plasma:":
        source = f"plasma:{rng.choice(['red', 'blue', 'green', 'yellow', 'white'])}-{rng.choice(['black', 'purple', 'orange'])}"
    cmd.append(source)
    cmd += rng.choice(OPS)
    cmd += ["-resize", f"{width}x{height}!"]
    if posterize:
        cmd += ["-posterize", str(posterize)]
    cmd += ["-depth", "8", "rgb:-"]
    out = subprocess.run(cmd, check=True, capture_output=True).stdout
    assert len(out) == width * height * 3, (cmd, len(out))
    return out


def quantise(rgb_list, colours):
    """ImageMagick's quantiser over several pictures at once (one shared palette), no dither."""
    joined = b"".join(rgb_list)
    n = len(joined) // 3
    # one picture 2048 pixels wide (ImageMagick's limits bound each side), its last row
    # filled up with pixels it already holds
    width = 2048
    rows = -(-n // width)
    padded = joined + (joined * 2)[:(rows * width - n) * 3]
    out = subprocess.run([CONVERT, "-size", f"{width}x{rows}", "-depth", "8", "rgb:-", "+dither", "-colors",
                          str(colours), "-depth", "8", "rgb:-"], input=padded, check=True, capture_output=True).stdout
    assert len(out) == len(padded)
    parts, at = [], 0
    for p in rgb_list:
        parts.append(out[at:at + len(p)])
        at += len(p)
    return parts


def word_of(r, g, b):
    return (b >> 3) << 10 | (g >> 3) << 5 | (r >> 3)


def brightness(word):
    return (word & 31) * 3 + (word >> 5 & 31) * 6 + (word >> 10 & 31)


class Palette:
    """256 colour words and the pictures' pixel indices into them."""

    def __init__(self, rng, rgb_list, reserve_zero=False):
        words = []
        seen = {}
        for rgb in rgb_list:
            for i in range(0, len(rgb), 3):
                w = word_of(rgb[i], rgb[i + 1], rgb[i + 2])
                if w not in seen:
                    seen[w] = len(words)
                    words.append(w)
        limit = 255 if reserve_zero else 256
        assert len(words) <= limit, len(words)
        order = rng.choice(["listed", "bright", "shuffled"])
        if order == "bright":
            words.sort(key=brightness)
        elif order == "shuffled":
            rng.shuffle(words)
        base = 1 if reserve_zero else 0
        table = [0] * 256
        if reserve_zero:
            table[0] = rng.choice([0, 0x7FFF, rng.randrange(1 << 15)])
        index = {}
        for k, w in enumerate(words):
            table[base + k] = w
            index[w] = base + k
        free = list(range(base + len(words), 256))
        unused = rng.choice(["zero", "random", "copies"])
        for k in free:
            if unused == "random":
                table[k] = rng.randrange(1 << 16)
            elif unused == "copies" and words:
                table[k] = rng.choice(words)
        # repeated colours: some colours also at a second index that some pixels use
        self.second = {}
        if free and words and rng.random() < 0.4:
            for k in free[:rng.randrange(1, min(8, len(free)) + 1)]:
                w = rng.choice(words)
                table[k] = w
                self.second[w] = k
        top = rng.choice(["clear", "set", "random"])
        self.choices = {"palette order": order, "unused colours": unused, "bit 15": top,
                        "repeated colours": bool(self.second), "colours": len(words)}
        for k in range(256):
            if top == "set" or (top == "random" and rng.random() < 0.5):
                table[k] |= 0x8000
            else:
                table[k] &= 0x7FFF
        self.table = table
        self.index = index

    def pixels(self, rgb, rng, zero_where=None):
        out = bytearray(len(rgb) // 3)
        twice = self.second
        for i in range(len(out)):
            w = word_of(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2])
            k = self.index[w]
            if twice and w in twice and (i // 97) % 2:
                k = twice[w]
            out[i] = k
        if zero_where is not None:
            for i in zero_where:
                out[i] = 0
        return bytes(out)

    def bytes(self, intel=False):
        return b"".join(struct.pack("<H" if intel else ">H", w) for w in self.table)


def enlarge(rgb, w, h, k, width, height):
    """Nearest-neighbour enlargement of a w x h RGB picture by k, cut to width x height."""
    out = bytearray()
    for y in range(height):
        sy = min(y // k, h - 1)
        row = rgb[sy * w * 3:(sy + 1) * w * 3]
        line = bytearray()
        for x in range(width):
            sx = min(x // k, w - 1)
            line += row[sx * 3:sx * 3 + 3]
        out += line
    return bytes(out)


def picture_rgb(rng, width, height, block, posterize=None):
    w, h = max(1, -(-width // block)), max(1, -(-height // block))
    small = magick_rgb(rng, w, h, posterize)
    return enlarge(small, w, h, block, width, height) if block > 1 else small


# ---------------------------------------------------------------------------------------
# Bytes between pieces
# ---------------------------------------------------------------------------------------

class Fill(bytes):
    """Filler bytes that know their kind."""
    kind = "?"


def filler(rng, length, near=b"", cells=0):
    """`length` bytes of one of the kinds that may lie between pieces."""
    kind = rng.choice(["zeros", "ff", "random", "copy", "cellwords", "decoy", "rle"])
    kind, data = fill_bytes(rng, kind, length, near, cells)
    out = Fill(data)
    out.kind = kind if length > 0 else "nothing"
    return out


def fill_bytes(rng, kind, length, near, cells):
    if length <= 0:
        return kind, b""
    if kind == "zeros":
        return kind, bytes(length)
    if kind == "ff":
        return kind, b"\xff" * length
    if kind == "copy" and len(near) >= 16:
        start = rng.randrange(0, len(near) - 8)
        piece = near[start:start + length]
        return kind, (piece * (length // max(1, len(piece)) + 1))[:length]
    if kind == "cellwords" and cells:
        return kind, b"".join(struct.pack(">H", rng.randrange(cells) << 1) for _ in range(length // 2 + 1))[:length]
    if kind == "decoy" and length >= 64:
        w = rng.choice([8, 16, 32])
        h = max(1, min(64, length // w))
        data = bytes((rng.randrange(4) * 40 + x // 4) & 0xFF for x in range(w * h))
        s = codes.lzss_pack(data, LzssStyle(rng))
        return kind, (s + rng.randbytes(length))[:length]
    if kind == "rle" and length >= 16:
        data = bytes((x // 3) % 7 for x in range(32 * 8))
        s = codes.rle_pack(data, 32, 8, RleStyle(rng))
        return kind, (s * (length // len(s) + 1))[:length]
    return "random", rng.randbytes(length)


class FileImage:
    """A game file laid out piece by piece; the bytes no piece claims are filled at the end."""

    def __init__(self, name):
        self.name = name
        self.pieces = []  # (offset, bytes)
        self.kinds = {}   # end offset -> the kind of filler that ends there
        self.labels = []  # (start, end, what lies there)

    def put(self, offset, data, label=None):
        for o, d in self.pieces:
            assert offset + len(data) <= o or o + len(d) <= offset, (self.name, hex(offset), hex(o))
        self.pieces.append((offset, bytes(data)))
        kind = getattr(data, "kind", "a piece")
        self.kinds[offset + len(data)] = kind
        self.labels.append((offset, offset + len(data), label or f"filler: {kind}"))

    def end(self):
        return max((o + len(d) for o, d in self.pieces), default=0)

    def free(self, start, stop):
        """The gaps between pieces within [start, stop)."""
        spans = sorted((o, o + len(d)) for o, d in self.pieces)
        gaps, at = [], start
        for a, b in spans:
            if b <= at:
                continue
            if a > at:
                gaps.append((at, min(a, stop)))
            at = max(at, b)
            if at >= stop:
                break
        if at < stop:
            gaps.append((at, stop))
        return [(a, b) for a, b in gaps if b > a]

    def render(self, rng, size=None, cells=0):
        size = max(size or 0, self.end())
        out = bytearray(size)
        for o, d in self.pieces:
            out[o:o + len(d)] = d
        for a, b in self.free(0, size):
            fill = filler(rng, b - a, bytes(out[max(0, a - 256):a]), cells)
            out[a:b] = fill
            self.kinds[b] = fill.kind
            self.labels.append((a, b, f"filler: {fill.kind}"))
        return bytes(out)

    def before(self, offset):
        """What lies right in front of `offset`: the kind of filler, a piece, or the file's start."""
        return "file start" if offset == 0 else self.kinds.get(offset, "a piece")


# ---------------------------------------------------------------------------------------
# The folders
# ---------------------------------------------------------------------------------------

class Game:
    def __init__(self, seed):
        self.seed = seed
        self.rng = random.Random(seed)
        self.files = {}
        self.truth = {}    # caption path tuple -> {field: value}
        self.expect = {}   # caption path tuple -> (width, height, palette words, pixel indices, intel)
        self.notes = {}    # caption path tuple -> {choice: value}

    def file(self, name):
        if name not in self.files:
            self.files[name] = FileImage(name)
        return self.files[name]

    def pack(self, data, target=None):
        style = LzssStyle(self.rng)
        self.style = style
        return codes.lzss_pack(data, style, target, self.rng)

    def note(self, path, **notes):
        """Records this entry's choices (and the last packer's) for the score's tables."""
        n = self.notes.setdefault(path, {})
        n.update(notes)

    def style_notes(self, prefix=""):
        st = self.style
        return {prefix + "lazy": st.lazy, prefix + "zero window": st.zero_window,
                prefix + "distance": st.max_distance, prefix + "last flag bits": st.tail_bits}

    # -- "オープニング" ------------------------------------------------------------------
    def opening(self):
        rng = self.rng
        prolog, opening = self.file("prolog.bin"), self.file("opening.bin")
        bit0 = rng.choice(["clear", "set", "random"])
        placement = rng.choice(["catalogue", "maps first", "shuffled"])
        step = rng.choice([1, 2, 4, 16])
        cell_order = rng.choice(["first use", "shuffled", "sorted"])
        # where in the free room: the first gap that fits from the file's start, any gap that
        # fits, or the first one behind the stated ユキ(大)'s cells
        room = rng.choice(["first fit", "any gap", "behind ユキ(大)"])
        pieces = {False: [], True: []}
        for caption, width, height, small, palette_at, map_size in OPENING:
            path = ("ソラミツ", "オープニング", caption)
            stated = caption == "ユキ(大)"
            for attempt in range(30 if stated else 1):
                made = self.opening_picture(caption, width, height, map_size, bit0, cell_order, attempt, stated)
                if made:
                    break
            else:
                raise TooBig("ユキ(大): no picture fits its stated size")
            pal, pixels, cell_data, map_bytes, stream = made
            prolog.put(palette_at, pal.bytes(), f"palette of {caption}")
            if stated:
                prolog.put(YUKI_BIG["ImageOffset"], stream, f"cells of {caption}")
                prolog.put(YUKI_BIG["MapOffset"], map_bytes, f"map of {caption}")
                fields = dict(YUKI_BIG)
            else:
                fields = {"ImageSize": len(stream)}
                pieces[small].append((path, "cells", stream))
                pieces[small].append((path, "map", map_bytes))
            self.truth[path] = fields
            self.expect[path] = (width, height, pal.table, pixels, False)
            self.note(path, **pal.choices, **self.style_notes(), **self.opening_choices,
                      **{"cell order": cell_order, "map bit 0": bit0, "placement": placement, "alignment": step,
                   "free room": room})
        for small, image in ((False, prolog), (True, opening)):
            todo = pieces[small]
            if placement == "maps first":
                todo.sort(key=lambda p: p[1] != "map")
            elif placement == "shuffled":
                rng.shuffle(todo)
            limit = 0xBD280 if not small else 0
            for path, what, data in todo:
                at = self.place(image, len(data), step, limit, room if not small else "first fit")
                image.put(at, data, f"{what} of {path[-1]}")
                self.truth[path]["ImageOffset" if what == "cells" else "MapOffset"] = at

    def opening_picture(self, caption, width, height, map_size, bit0, cell_order, attempt, stated):
        rng = self.rng
        block = rng.choice([1, 2, 4, 8, 8, 16])
        if caption.startswith("ﾀｲﾄﾙ"):
            block = rng.choice([8, 16])
        if stated:
            block = [1, 2, 2, 4, 4, 8][attempt % 6]
        rgb = picture_rgb(rng, width, height, block)
        rgb, = quantise([rgb], rng.choice([256, 256, 64, 16]))
        pal = Palette(rng, [rgb])
        pixels = pal.pixels(rgb, rng)
        cells = codes.cells_of(pixels, width, height)
        unique = list(dict.fromkeys(cells))
        if cell_order == "shuffled":
            rng.shuffle(unique)
        elif cell_order == "sorted":
            unique.sort()
        room = width * height // 64
        extra = 0
        if rng.random() < 0.3 and len(unique) < room:
            extra = rng.randrange(1, min(4, room - len(unique)) + 1)
        if stated:
            # enough cells that the stated stored length can be reached at all
            extra = max(extra, min(room - len(unique), YUKI_BIG["ImageSize"] * 8 // 9 // 64 + 8 - len(unique)))
        unique += [rng.randbytes(64) for _ in range(max(0, extra))]
        number = {c: n for n, c in enumerate(unique)}
        words = bytearray()
        for c in cells:
            w = number[c] << 1
            if bit0 == "set" or (bit0 == "random" and rng.random() < 0.5):
                w |= 1
            words += struct.pack(">H", w)
        if map_size is None:
            map_size = len(words)
        tail = filler(rng, map_size - len(words), bytes(words), len(unique))
        map_bytes = bytes(words) + tail
        cell_data = b"".join(unique)
        if stated:
            try:
                stream = self.fit(cell_data, YUKI_BIG["ImageSize"])
            except TooBig:
                return None
        else:
            stream = self.pack(cell_data)
        self.opening_choices = {"pixel block": block, "unused cells": extra > 0, "map tail": tail.kind}
        return pal, pixels, cell_data, map_bytes, stream

    def place(self, image, length, step, limit, room="first fit"):
        """A place for `length` bytes in the file's free room below `limit`, or behind it all."""
        rng = self.rng
        gap = rng.choice([0, 0, 2, 4, 16, 64, 300, 2048])
        start = YUKI_BIG["ImageOffset"] + YUKI_BIG["ImageSize"] if room == "behind ユキ(大)" else 0
        fits = []
        for a, b in image.free(start, limit):
            at = align(a + gap, step)
            if at + length + gap <= b:
                if room != "any gap":
                    return at
                fits.append((a, b))
        if fits:
            a, b = rng.choice(fits)
            return align(a + gap + rng.randrange(0, b - a - length - 2 * gap - step + 1) if b - a - length - 2 * gap - step > 0 else a + gap, step)
        return align(max(image.end(), limit) + gap, step)

    def fit(self, data, target):
        """An LZSS stream of `data` exactly `target` bytes long (drawing packers until one fits)."""
        for _ in range(6):
            try:
                return self.pack(data, target)
            except TooBig:
                continue
        raise TooBig(f"no packer fits {len(data)} bytes into {target}")

    def stated_stream(self, make, target, tries=12):
        """A stream of exactly `target` bytes from make(attempt) -> data; later attempts compress better."""
        for attempt in range(tries):
            data = make(attempt)
            try:
                return data, self.fit(data, target)
            except TooBig:
                continue
        raise TooBig(f"no picture fits into {target} bytes")

    # -- "ロード画面" --------------------------------------------------------------------
    def load(self):
        rng = self.rng
        for folder, caption, name in LOAD:
            path = ("ソラミツ", "ロード画面", folder, caption)
            image = self.file(name)
            stated = folder == "ｱｰｹｰﾄﾞﾓｰﾄﾞ縦" and caption == "stage1"
            holder = {}

            def make(attempt):
                block = [1, 2, 2, 4, 4, 8][min(attempt + (0 if not stated else 1), 5)]
                rgb = picture_rgb(rng, 320, 224, block)
                rgb, = quantise([rgb], 256 if attempt < 3 else 64)
                pal = Palette(rng, [rgb])
                pixels = pal.pixels(rgb, rng)
                front = self.front(LOAD_SKIP, pixels)
                holder["pal"], holder["pixels"], holder["block"] = pal, pixels, block
                return front + pixels

            if stated:
                _, stream = self.stated_stream(make, 0xA866)
            else:
                stream = self.pack(make(rng.randrange(3)))
            pal, pixels = holder["pal"], holder["pixels"]
            head = filler(rng, 0x14)
            image.put(0, head)
            image.put(0x14, stream, f"stream of {folder}/{caption}")
            palette_at = align(0x14 + len(stream), 4) + 4
            image.put(palette_at, pal.bytes(), f"palette of {folder}/{caption}")
            self.truth[path] = {"PaletteOffset": palette_at, "ImageSize": len(stream)}
            self.expect[path] = (320, 224, pal.table, pixels, False)
            tail = "none"
            if rng.random() < 0.5:
                fill = filler(rng, rng.choice([2, 4, 64, 1024, 4000]))
                image.put(palette_at + 512, fill)
                tail = fill.kind
            self.note(path, **pal.choices, **self.style_notes(), **{
                "pixel block": holder["block"], "skipped bytes": self.front_kind, "file head": head.kind,
                "behind the palette": tail, "pad bytes": (palette_at - 0x14 - len(stream))})

    def front(self, length, pixels):
        """The decoded bytes in front of a picture that the skip drops."""
        rng = self.rng
        kind = rng.choice(["zeros", "pattern", "picture", "sparse", "ff"])
        self.front_kind = kind
        if kind == "zeros":
            return bytes(length)
        if kind == "ff":
            return b"\xff" * length
        if kind == "pattern":
            unit = bytes(rng.randrange(256) for _ in range(rng.choice([2, 4, 16])))
            return (unit * (length // len(unit) + 1))[:length]
        if kind == "picture":
            return (pixels[-length:] if len(pixels) >= length else (pixels * 2)[:length])
        out = bytearray(length)
        for _ in range(length // 200):
            out[rng.randrange(length)] = rng.randrange(256)
        return bytes(out)

    # -- "モモコボンバー" ----------------------------------------------------------------
    def momo(self):
        rng = self.rng
        for name, (folder, first, palette_at, costumes) in MOMO.items():
            image = self.file(name)
            step = rng.choice([1, 2, 4, 8, 16])
            for attempt in range(12):
                try:
                    made = self.momo_chain(name, folder, first, palette_at, costumes, step, attempt)
                    break
                except TooBig:
                    continue
            else:
                raise TooBig(f"{name}: the costumes do not fit in front of the palette")
            pal, streams, truth, expect, notes = made
            image.put(0, filler(rng, first))
            at = first
            for k, stream in enumerate(streams):
                image.put(at, stream, f"stream of {costumes[k][0]}")
                end = at + len(stream)
                nxt = align(end, 4) + 4
                path = ("ソラミツ", "モモコボンバー", folder, costumes[k][0])
                if k + 1 < len(streams):
                    gap = filler(rng, nxt - end, stream[-64:])
                    image.put(end, gap)
                    notes[path]["gap behind"] = gap.kind
                else:
                    notes[path]["gap behind"] = "up to the palette"
                at = nxt
            image.put(palette_at, pal.bytes(), "palette")
            if rng.random() < 0.5:
                image.put(palette_at + 512, filler(rng, rng.choice([4, 64, 2000])))
            self.truth.update(truth)
            self.expect.update(expect)
            for path, n in notes.items():
                self.note(path, **n)

    def momo_chain(self, name, folder, first, palette_at, costumes, step, attempt):
        rng = self.rng
        block = [2, 3, 4, 4, 6, 8, 8, 12, 16, 16, 16, 16][attempt]
        rgbs = [picture_rgb(rng, w, h, block, posterize=None if attempt < 6 else 6) for _, w, h in costumes]
        rgbs = quantise(rgbs, 256 if attempt < 4 else 48)
        pal = Palette(rng, rgbs)
        streams, truth, expect, notes = [], {}, {}, {}
        at = first
        end = first
        for k, ((caption, w, h), rgb) in enumerate(zip(costumes, rgbs)):
            path = ("ソラミツ", "モモコボンバー", folder, caption)
            skip = MOMO_STATED_SKIPS.get((name, k))
            if skip is None:
                skip = rng.randrange(SKIP_LOW // step, SKIP_HIGH // step + 1) * step
                skip = min(max(skip, SKIP_LOW), SKIP_HIGH)
            pixels = pal.pixels(rgb, rng)
            front = self.front(skip, pixels) if attempt < 8 else bytes(skip)
            data = front + pixels
            if name == "momob1.chr" and k == 0:
                stream = self.fit(data, MOMO_FIRST_SIZE)
            else:
                stream = self.pack(data)
            streams.append(stream)
            truth[path] = {"ImageOffset": at, "ImageSize": len(stream), "ImageSkip": skip}
            expect[path] = (w, h, pal.table, pixels, False)
            notes[path] = {**pal.choices, **self.style_notes(), "pixel block": block,
                           "skipped bytes": self.front_kind if attempt < 8 else "zeros",
                           "skip alignment": step, "skip": "stated" if (name, k) in MOMO_STATED_SKIPS else "drawn"}
            end = at + len(stream)
            at = align(end, 4) + 4
        if end > palette_at:
            raise TooBig("chain runs into the palette")
        return pal, streams, truth, expect, notes

    # -- "みさと" ------------------------------------------------------------------------
    def misato(self):
        for attempt in range(12):
            if self.misato_try(attempt):
                return
        raise TooBig("no still picture fits its stated size")

    def misato_try(self, attempt):
        rng = self.rng
        figures = []
        for k, caption in enumerate(MISATO_CAPTIONS):
            fw = rng.randrange(48, 200) if k else rng.randrange(32, max(40, 120 - 8 * attempt))
            fh = rng.randrange(48, 224) if k else rng.randrange(32, max(40, 140 - 8 * attempt))
            block = rng.choice([1, 2, 2, 4])
            figures.append((caption, fw, fh, picture_rgb(rng, fw, fh, block, posterize=rng.choice([None, 4, 8]))))
        rgbs = quantise([f[3] for f in figures], 255)
        pal = Palette(rng, rgbs, reserve_zero=True)
        style_rows = rng.random() < 0.5
        streams = []
        for k, ((caption, fw, fh, _), rgb) in enumerate(zip(figures, rgbs)):
            path = ("ソラミツ", "みさと", caption)
            x0, y0 = rng.randrange(0, 320 - fw + 1), rng.randrange(0, 224 - fh + 1)
            oval = rng.random() < 0.5
            fig = pal.pixels(rgb, rng)
            pixels = bytearray(320 * 224)
            for y in range(fh):
                for x in range(fw):
                    if oval and ((2 * x - fw) / fw) ** 2 + ((2 * y - fh) / fh) ** 2 > 1:
                        continue
                    pixels[(y0 + y) * 320 + x0 + x] = fig[y * fw + x]
            pixels = bytes(pixels)
            style = RleStyle(rng)
            if style_rows:
                style.final_eor = True
            if k == 0:
                try:
                    stream = codes.rle_pack(pixels, 320, 224, style, STILL_SIZE, rng)
                except TooBig:
                    return False
            else:
                stream = codes.rle_pack(pixels, 320, 224, style)
            streams.append(stream)
            self.expect[path] = (320, 224, pal.table, pixels, False)
            self.note(path, **pal.choices, **{
                "shortest run": style.min_run, "longest literal": style.max_literal,
                "zero tails left to the end of row": style.trim_zeros, "end of row bytes": style.eor_bytes,
                "ends with an end of row": stream[-4] == 0x80 if len(stream) >= 4 else False,
                "first row empty": not any(pixels[:320]), "oval figure": oval})
        for k in range(1, 40):
            self.note(("ソラミツ", "みさと", MISATO_CAPTIONS[k]),
                      **{"code in front ends with an end of row": streams[k - 1][-4] == 0x80 if k not in (1, 37) else "-"})
        main, four = self.file("misato.m_k"), self.file("misato4.m_k")
        for image in (main, four):
            image.put(0, filler(rng, 4))
            image.put(4, pal.bytes(), "palette")
        main.put(STILL_OFFSET, streams[0], "code of 静止")
        self.truth[("ソラミツ", "みさと", "静止")] = {"ImageOffset": STILL_OFFSET, "ImageSize": len(streams[0])}
        at = PATTERN_OFFSET
        for k in range(1, 37):
            main.put(at, streams[k], f"code of {MISATO_CAPTIONS[k]}")
            self.truth[("ソラミツ", "みさと", MISATO_CAPTIONS[k])] = {"ImageOffset": at, "ImageSize": len(streams[k])}
            at += len(streams[k])
        at = MISATO4_OFFSET
        for k in range(37, 40):
            four.put(at, streams[k], f"code of {MISATO_CAPTIONS[k]}")
            self.truth[("ソラミツ", "みさと", MISATO_CAPTIONS[k])] = {"ImageOffset": at, "ImageSize": len(streams[k])}
            at += len(streams[k])
        for image in (main, four):
            if rng.random() < 0.6:
                image.put(image.end(), filler(rng, rng.choice([2, 16, 512, 3000])))
        return True

    # -- "データモード" ------------------------------------------------------------------
    def data_mode(self):
        rng = self.rng
        by_file = {}
        for k, (name, caption, w, h) in enumerate(DATA):
            by_file.setdefault(name, []).append(k)
        streams = {}
        for k, (name, caption, w, h) in enumerate(DATA):
            path = ("ソラミツ", "データモード", caption)
            holder = {}

            def make(attempt, w=w, h=h):
                block = [1, 2, 2, 3, 4, 6, 8, 8, 12, 16, 16, 16][attempt]
                rgb = picture_rgb(rng, w, h, block, posterize=None if attempt < 6 else 5)
                rgb, = quantise([rgb], 256 if attempt < 5 else 32)
                pal = Palette(rng, [rgb])
                pixels = pal.pixels(rgb, rng)
                holder["pal"], holder["pixels"], holder["block"] = pal, pixels, block
                return self.data_stream_bytes(pal, pixels, w, h, attempt)

            for tries in range(20):
                if k in DATA_STATED:
                    data, stream = self.stated_stream(make, DATA_STATED[k][1])
                else:
                    stream = self.pack(make(rng.randrange(4)))
                if codes.lzss_prefix_yield(stream, DATA_PALETTE_STORED) >= DATA_PALETTE_SKIP + 512:
                    break
            else:
                raise TooBig(f"{caption}: the palette never fits the first 0x254 stored bytes")
            streams[k] = stream
            self.expect[path] = (w, h, holder["pal"].table, holder["pixels"], True)
            self.note(path, **holder["pal"].choices, **self.style_notes(), **self.data_choices,
                      **{"pixel block": holder["block"], "stated": k in DATA_STATED})
        for name, ks in by_file.items():
            image = self.file(name)
            if name == "dtexbin":
                for k in (0, 1, 16):
                    image.put(DATA_STATED[k][0], streams[k], f"stream of {DATA[k][1]}")
                at = DATA_STATED[1][0] + len(streams[1])
                room = DATA_STATED[16][0] - at - sum(len(streams[k]) for k in (2, 3, 4))
                if room < 0:
                    raise TooBig("dtexbin: the three unstated streams do not fit")
                for k in (2, 3, 4):
                    at += rng.randrange(0, max(1, room // 4)) // 2 * 2
                    image.put(at, streams[k], f"stream of {DATA[k][1]}")
                    at += len(streams[k])
                    room = DATA_STATED[16][0] - at - sum(len(streams[j]) for j in range(k + 1, 5))
            else:
                at = rng.choice([0, 4, 0x20, 0x200, 0x1234, 0x32AC])
                for k in ks:
                    image.put(at, streams[k], f"stream of {DATA[k][1]}")
                    at += len(streams[k]) + rng.choice([0, 1, 2, 4, 16, 100, 2048])
            for k in ks:
                off = [o for o, d in image.pieces if d == streams[k]][0]
                self.truth[("ソラミツ", "データモード", DATA[k][1])] = {
                    "PaletteOffset": off, "ImageOffset": off, "ImageSize": len(streams[k])}
            if rng.random() < 0.6:
                image.put(image.end(), filler(rng, rng.choice([2, 64, 4096])))

    def data_stream_bytes(self, pal, pixels, w, h, attempt):
        rng = self.rng
        head = bytes(DATA_PALETTE_SKIP) if attempt >= 2 or rng.random() < 0.5 else filler(rng, DATA_PALETTE_SKIP)
        between = filler(rng, DATA_ROWS - DATA_PALETTE_SKIP - 512) if attempt < 4 else bytes(12)
        rest = rng.choice(["zeros", "ff", "copy", "pattern"]) if attempt < 6 else "zeros"
        last = rng.choice(["width", "pitch"])
        self.data_choices = {"head": getattr(head, "kind", "zeros"), "between palette and rows":
                             getattr(between, "kind", "zeros"), "row tails": rest, "last row stored to": last}
        rows = bytearray()
        for y in range(h):
            row = pixels[y * w:(y + 1) * w]
            if rest == "zeros":
                extra = bytes(PITCH - w)
            elif rest == "ff":
                extra = b"\xff" * (PITCH - w)
            elif rest == "copy":
                extra = (row * 2)[:PITCH - w]
            else:
                extra = bytes((y + x) % 4 for x in range(PITCH - w))
            rows += row
            if y < h - 1 or last == "pitch":
                rows += extra
        return head + pal.bytes(intel=True) + between + bytes(rows)

    # -- all -------------------------------------------------------------------------------
    def build(self):
        self.opening()
        self.load()
        self.momo()
        self.misato()
        self.data_mode()


def file_record(path):
    data = open(path, "rb").read()
    return {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--truth", required=True)
    ap.add_argument("--expect", required=True)
    ap.add_argument("--base", required=True, help="a folder written by `mirotel sample --out`")
    ap.add_argument("--catalogue", required=True, help="`mirotel list --json` of the plain catalogue")
    args = ap.parse_args()

    game = Game(args.seed)
    game.build()
    os.makedirs(args.out, exist_ok=True)
    for name in sorted(os.listdir(args.base)):
        if name in BUILT_FILES or name == "index.html":
            continue
        target = os.path.join(args.out, name)
        if os.path.exists(target):
            os.remove(target)
        try:
            os.link(os.path.join(args.base, name), target)
        except OSError:
            shutil.copyfile(os.path.join(args.base, name), target)
    frng = random.Random(args.seed * 7919 + 1)
    for name in BUILT_FILES:
        data = game.files[name].render(frng)
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)

    catalogue = json.load(open(args.catalogue))
    entries = []
    expect = {}
    problems = []
    for node in catalogue:
        if node.get("kind") != "entry":
            continue
        path = tuple(node["path"])
        stand_ins = node.get("stand_ins") or []
        if path not in game.truth:
            if stand_ins:
                problems.append(f"{'/'.join(path)}: has stand-ins but is not built here")
            continue
        fields = game.truth[path]
        params = node.get("Params") or {}
        # every field this builder fixed that the catalogue states must be the catalogue's
        for field, value in fields.items():
            stated = node.get(field, params.get(field))
            if field not in stand_ins and stated != value:
                problems.append(f"{'/'.join(path)}: {field} is {value:#x} here, the catalogue states {stated}")
        missing = [f for f in stand_ins if f not in fields]
        if missing:
            problems.append(f"{'/'.join(path)}: no value for {missing}")
        if stand_ins:
            entries.append({"index": node["index"], "path": list(path), "status": "measured",
                            "method": "laid out by tests/foreign", "evidence": f"seed {args.seed}",
                            "fields": {f: fields[f] for f in stand_ins}, "candidates": []})
        w, h, table, pixels, intel = game.expect[path]
        notes = dict(game.notes.get(path, {}))
        for field, file_field in (("ImageOffset", "ImageFile"), ("MapOffset", "MapFile")):
            name = node.get(file_field) or params.get(file_field)
            if field in fields and name in game.files:
                notes[f"in front of {field}"] = game.files[name].before(fields[field])
        expect[node["index"]] = {"path": list(path), "width": w, "height": h, "palette": table,
                                 "pixels": zlib.compress(pixels, 1), "fields": fields, "notes": notes}
    if problems:
        for p in problems:
            print("build_game:", p, file=sys.stderr)
        sys.exit(1)
    truth = {"format": "mirotel positions", "version": 1,
             "game": {name: file_record(os.path.join(args.out, name)) for name in sorted(BUILT_FILES)},
             "entries": sorted(entries, key=lambda e: e["index"])}
    with open(args.truth, "w", encoding="utf-8") as f:
        json.dump(truth, f, ensure_ascii=False, indent=1)
    with open(args.expect, "wb") as f:
        pickle.dump(expect, f)
    layout = {name: sorted(game.files[name].labels) for name in BUILT_FILES}
    with open(os.path.splitext(args.truth)[0] + ".layout.json", "w", encoding="utf-8") as f:
        json.dump(layout, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
