# SPDX-License-Identifier: GPL-3.0-or-later
"""Building a foreign game for a seed and proving it: shared by `check` and `score`."""

import os
import shutil
import subprocess
import sys

import pictures

here = os.path.dirname(os.path.abspath(__file__))


def prepare(mirotel, work):
    """The plain sample game (the files the builder does not make) and the catalogue's listing."""
    if not os.access(mirotel, os.X_OK):
        print(f"{mirotel}: no mirotel command there (script/build native makes it)", file=sys.stderr)
        sys.exit(2)
    base = os.path.join(work, "base")
    catalogue = os.path.join(work, "catalogue.json")
    if not os.path.isdir(base):
        subprocess.run([mirotel, "sample", "--out", base], check=True, capture_output=True)
    with open(catalogue, "w") as f:
        subprocess.run([mirotel, "list", "--json"], check=True, stdout=f)
    return base, catalogue


def build(seed, work, base, catalogue):
    game = os.path.join(work, f"game-{seed}")
    truth = os.path.join(work, f"truth-{seed}.json")
    expect = os.path.join(work, f"expect-{seed}.pkl")
    shutil.rmtree(game, ignore_errors=True)
    r = subprocess.run([sys.executable, os.path.join(here, "build_game.py"), "--seed", str(seed), "--out", game,
                        "--truth", truth, "--expect", expect, "--base", base, "--catalogue", catalogue],
                       capture_output=True, text=True)
    if r.returncode:
        raise RuntimeError(f"seed {seed}: the builder failed:\n{r.stderr}")
    return game, truth, expect


def check(mirotel, seed, game, truth, expect_path, work):
    expect = pictures.load_expect(expect_path)
    out = os.path.join(work, f"extract-{seed}")
    shutil.rmtree(out, ignore_errors=True)
    r = pictures.extract(mirotel, game, truth, out, only=list(expect))
    problems = []
    if r.returncode:
        problems.append(f"extract exited {r.returncode}: {r.stderr.strip()}")
    files = pictures.extracted_files(out)
    if r.returncode and not files:
        shutil.rmtree(out, ignore_errors=True)
        return len(expect), problems
    for index, e in sorted(expect.items()):
        if index not in files:
            problems.append(f"{index} {'/'.join(e['path'][1:])}: not extracted")
            continue
        d = pictures.difference(e, files[index])
        if d:
            problems.append(f"{index} {'/'.join(e['path'][1:])}: {d}")
    shutil.rmtree(out, ignore_errors=True)
    return len(expect), problems
