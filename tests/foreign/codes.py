# SPDX-License-Identifier: GPL-3.0-or-later
"""The game's codes, written again from their description alone: an LZSS packer and unpacker
(4096-byte window cleared to zeros, write position 0xFEE, absolute 12-bit window positions,
references of 3 to 18 bytes, one flag byte for eight items, bit 0 first, 1 a literal), a
run-length coder over byte pairs, and the 8x8 cell composer. Nothing here is shared with the
C++ tree; the packers make their own choices, which the caller varies (see build_game.py)."""

import random

WINDOW = 4096
START = 0xFEE
MIN_MATCH = 3
MAX_MATCH = 18


class TooBig(Exception):
    """A stream that cannot be made as short as asked."""


# ---------------------------------------------------------------------------------------
# LZSS
# ---------------------------------------------------------------------------------------

def lzss_unpack(stream, skip=0, limit=None):
    """Decodes the whole stream; returns the decoded bytes from `skip` on (at most `limit`)."""
    window = bytearray(WINDOW)
    wp = START
    out = bytearray()
    produced = 0
    i = 0
    n = len(stream)
    flags = 0
    while i < n:
        if not flags & 0xFF00:
            flags = stream[i] | 0xFF00
            i += 1
            if i >= n:
                break
        if flags & 1:
            chunk = (stream[i],)
            i += 1
        else:
            if i + 1 >= n:
                break
            b0, b1 = stream[i], stream[i + 1]
            i += 2
            p = b0 | (b1 >> 4) << 8
            chunk = []
            for k in range(3 + (b1 & 15)):
                c = window[(p + k) & 0xFFF]
                window[wp] = c
                wp = (wp + 1) & 0xFFF
                chunk.append(c)
            for c in chunk:
                if produced >= skip:
                    out.append(c)
                produced += 1
            flags >>= 1
            if limit is not None and len(out) >= limit:
                break
            continue
        for c in chunk:
            window[wp] = c
            wp = (wp + 1) & 0xFFF
            if produced >= skip:
                out.append(c)
            produced += 1
        flags >>= 1
        if limit is not None and len(out) >= limit:
            break
    return bytes(out)


class LzssStyle:
    """How one packer parses: the caller draws these per stream."""

    def __init__(self, rng):
        self.lazy = rng.random() < 0.5            # lazy matching or plain greedy
        self.zero_window = rng.random() < 0.7     # references into the cleared window before the start
        self.max_distance = rng.choice([4096, 4095, 4078, 2048])
        self.candidates = rng.choice([4, 8, 32])
        self.tail_bits = rng.choice(["zero", "one", "random"])  # the last flag byte's unused bits
        self.seed = rng.randrange(1 << 30)


def _items(data, style):
    """Parses `data` into items: ('L', byte) or ('R', window position, length, data offset)."""
    pre = WINDOW if style.zero_window else 0
    buf = bytes(pre) + bytes(data)
    heads = {}
    if pre:
        heads[b"\0\0\0"] = list(range(pre - 64, pre - 2))
    items = []
    n = len(buf)
    maxd = style.max_distance
    kcand = style.candidates

    def longest(c):
        lim = min(MAX_MATCH, n - c)
        if lim < MIN_MATCH:
            return 0, 0
        chain = heads.get(buf[c:c + 3])
        if not chain:
            return 0, 0
        best, where = 0, 0
        target = buf[c:c + lim]
        for s in reversed(chain[-kcand:]):
            if c - s > maxd:
                break
            if buf[s:s + lim] == target:
                return lim, s
            m = 3
            while m < lim and buf[s + m] == buf[c + m]:
                m += 1
            if m > best:
                best, where = m, s
        return best, where

    def note(c, count):
        for k in range(c, min(c + count, n - 2)):
            key = buf[k:k + 3]
            chain = heads.get(key)
            if chain is None:
                heads[key] = [k]
            else:
                chain.append(k)

    c = pre
    while c < n:
        m, s = longest(c)
        if m >= MIN_MATCH and style.lazy and m < MAX_MATCH and c + 1 < n:
            note(c, 1)
            m2, s2 = longest(c + 1)
            if m2 > m:
                items.append(("L", buf[c]))
                c += 1
                m, s = m2, s2
                items.append(("R", (s + START) & 0xFFF, m, c - pre))
                note(c, m)
                c += m
                continue
            items.append(("R", (s + START) & 0xFFF, m, c - pre))
            note(c + 1, m - 1)
            c += m
            continue
        if m >= MIN_MATCH:
            items.append(("R", (s + START) & 0xFFF, m, c - pre))
            note(c, m)
            c += m
        else:
            items.append(("L", buf[c]))
            note(c, 1)
            c += 1
    return items


def _size(items):
    data = sum(1 if it[0] == "L" else 2 for it in items)
    return data + (len(items) + 7) // 8


def _serialise(items, style):
    rng = random.Random(style.seed)
    out = bytearray()
    for g in range(0, len(items), 8):
        group = items[g:g + 8]
        flag = 0
        body = bytearray()
        for k, it in enumerate(group):
            if it[0] == "L":
                flag |= 1 << k
                body.append(it[1])
            else:
                _, p, length, _ = it
                body.append(p & 0xFF)
                body.append((p >> 8) << 4 | (length - 3))
        for k in range(len(group), 8):
            if style.tail_bits == "one" or (style.tail_bits == "random" and rng.random() < 0.5):
                flag |= 1 << k
        out.append(flag)
        out += body
    return bytes(out)


def _grow(items, data, target, rng):
    """Turns references into literals until the stream is exactly `target` bytes long."""
    refs = [i for i, it in enumerate(items) if it[0] == "R"]
    rng.shuffle(refs)
    whole = set()
    d = sum(1 if it[0] == "L" else 2 for it in items)
    n = len(items)
    size = d + (n + 7) // 8
    pool = []
    for i in refs:
        length = items[i][2]
        grow = (length - 2) + ((n + length - 1 + 7) // 8 - (n + 7) // 8)
        if target - (size + grow) >= 40:
            whole.add(i)
            d += length - 2
            n += length - 1
            size = d + (n + 7) // 8
        else:
            pool.append(i)
    fours = [i for i in pool if items[i][2] >= 4]
    threes = [i for i in pool if items[i][2] == 3]
    found = None
    for total in range(0, 200):
        for b in range(0, min(total, len(threes)) + 1):
            a = total - b
            if a > len(fours):
                continue
            if d + a + b + (n + a + 2 * b + 7) // 8 == target:
                found = (a, b)
                break
        if found:
            break
    if not found:
        raise TooBig(f"cannot reach {target} bytes exactly")
    a, b = found
    split = set(fours[:a])
    three = set(threes[:b])
    out = []
    for i, it in enumerate(items):
        if i in whole or i in three:
            _, _, length, at = it
            out.extend(("L", c) for c in data[at:at + length])
        elif i in split:
            _, p, length, at = it
            out.append(("L", data[at]))
            out.append(("R", (p + 1) & 0xFFF, length - 1, at + 1))
        else:
            out.append(it)
    assert _size(out) == target
    return out


def lzss_pack(data, style, target=None, rng=None):
    """Packs `data`; with `target`, into exactly that many bytes (TooBig where it cannot)."""
    items = _items(data, style)
    if target is not None:
        if _size(items) > target:
            raise TooBig(f"{_size(items)} bytes packed, {target} wanted")
        items = _grow(items, data, target, rng or random.Random(style.seed))
    return _serialise(items, style)


def lzss_prefix_yield(stream, stored):
    """How many bytes the first `stored` bytes of a stream decode to, counting whole items only."""
    return len(lzss_unpack(stream[:stored]))


# ---------------------------------------------------------------------------------------
# Run-length code over byte pairs
# ---------------------------------------------------------------------------------------

class RleStyle:
    def __init__(self, rng):
        self.min_run = rng.choice([1, 2, 3])          # pairs that make a run command worth it
        self.max_literal = rng.choice([128, 64, 16])  # pairs in one literal command
        self.trim_zeros = rng.random() < 0.8          # leave a row's zero tail to the end of row
        self.eor_bytes = rng.choice(["zero", "random", "same"])  # the end of row's three unread bytes
        self.final_eor = rng.random() < 0.8           # close the last row too
        self.seed = rng.randrange(1 << 30)


def _rle_commands(pixels, width, height, style):
    rng = random.Random(style.seed)
    cmds = []
    for y in range(height):
        row = pixels[y * width:(y + 1) * width]
        end = width
        if style.trim_zeros:
            while end >= 2 and row[end - 2] == 0 and row[end - 1] == 0:
                end -= 2
        pairs = [bytes(row[x:x + 2]) for x in range(0, end, 2)]
        i = 0
        lit = []
        while i < len(pairs):
            j = i
            while j < len(pairs) and pairs[j] == pairs[i] and j - i < 255:
                j += 1
            if j - i >= style.min_run:
                if lit:
                    cmds.append(["lit", lit])
                    lit = []
                cmds.append(["run", j - i, pairs[i]])
                i = j
            else:
                lit.append(pairs[i])
                i += 1
                if len(lit) == style.max_literal:
                    cmds.append(["lit", lit])
                    lit = []
        if lit:
            cmds.append(["lit", lit])
        if y < height - 1 or style.final_eor or end < width:
            if style.eor_bytes == "zero":
                extra = b"\0\0\0"
            elif style.eor_bytes == "same":
                extra = b"\0\0\0" if y % 2 else b"\x01\0\0"
            else:
                extra = bytes(rng.randrange(256) for _ in range(3))
            cmds.append(["eor", extra])
    return cmds


def _rle_size(cmds):
    total = 0
    for c in cmds:
        total += 4 if c[0] in ("run", "eor") else 2 + 2 * len(c[1])
    return total


def _rle_serialise(cmds):
    out = bytearray()
    for c in cmds:
        if c[0] == "run":
            out += bytes((0x00, c[1])) + c[2]
        elif c[0] == "eor":
            out += bytes((0x80,)) + c[1]
        else:
            out += bytes((0xFF, (256 - len(c[1])) & 0xFF)) + b"".join(c[1])
    return bytes(out)


def rle_pack(pixels, width, height, style, target=None, rng=None):
    cmds = _rle_commands(pixels, width, height, style)
    size = _rle_size(cmds)
    if target is not None:
        if size > target or (target - size) % 2:
            raise TooBig(f"{size} bytes coded, {target} wanted")
        rng = rng or random.Random(style.seed)
        while size < target:
            left = target - size
            lits = [i for i, c in enumerate(cmds) if c[0] == "lit" and len(c[1]) >= 2]
            runs = [i for i, c in enumerate(cmds) if c[0] == "run" and c[1] >= 2]
            if lits and (left == 2 or not runs or rng.random() < 0.5):
                i = rng.choice(lits)
                pairs = cmds[i][1]
                cut = rng.randrange(1, len(pairs))
                cmds[i:i + 1] = [["lit", pairs[:cut]], ["lit", pairs[cut:]]]
                size += 2
            elif runs and left >= 4:
                i = rng.choice(runs)
                count, pair = cmds[i][1], cmds[i][2]
                cut = rng.randrange(1, count)
                cmds[i:i + 1] = [["run", cut, pair], ["run", count - cut, pair]]
                size += 4
            elif runs and left == 2:
                # a run of two pairs written as a literal of two pairs: 4 bytes become 6
                twos = [i for i in runs if cmds[i][1] == 2]
                if not twos:
                    raise TooBig("no way to add 2 bytes")
                i = rng.choice(twos)
                cmds[i] = ["lit", [cmds[i][2], cmds[i][2]]]
                size += 2
            else:
                raise TooBig("nothing left to split")
    return _rle_serialise(cmds)


def rle_unpack(stream, width, height):
    out = bytearray(width * height + width + 1024)
    i = 0
    o = 0
    row = 0
    n = len(stream)
    while i < n:
        if i + 1 >= n:
            break
        c, a = stream[i], stream[i + 1]
        i += 2
        if c == 0x00:
            if i + 1 >= n:
                break
            pair = stream[i:i + 2]
            i += 2
            for _ in range(a):
                if row < width:
                    out[o:o + 2] = pair
                    o += 2
                    row += 2
        elif c == 0x80:
            i += 2
            g = width - row
            if g > 0:
                out[o:o + g] = bytes(g)
            o += g
            row = 0
        elif c == 0xFF:
            count = (256 - a) * 2 if a >= 0x80 else 0
            out[o:o + count] = stream[i:i + count]
            i += count
            o += count
            row += count
    return bytes(out[:width * height])


# ---------------------------------------------------------------------------------------
# 8x8 cells and their map
# ---------------------------------------------------------------------------------------

def cells_of(pixels, width, height):
    """The picture's 8x8 cells, row by row of cells, each 64 bytes, top row of the cell first."""
    cells = []
    for cy in range(height // 8):
        for cx in range(width // 8):
            cell = bytearray()
            for k in range(8):
                at = (cy * 8 + k) * width + cx * 8
                cell += pixels[at:at + 8]
            cells.append(bytes(cell))
    return cells


def compose(cell_data, map_bytes, width, height):
    """Top-down picture rows from 8x8 cells and a big-endian map (bit 0 of each word dropped)."""
    out = bytearray(width * height)
    across, down = width // 8, height // 8
    for i in range(down):
        for j in range(across):
            w = map_bytes[2 * (i * across + j)] << 8 | map_bytes[2 * (i * across + j) + 1]
            at = (w >> 1) * 64
            for k in range(8):
                row = cell_data[at + 8 * k:at + 8 * k + 8]
                row = row + bytes(8 - len(row))
                o = (8 * i + k) * width + 8 * j
                out[o:o + 8] = row
    return bytes(out)
