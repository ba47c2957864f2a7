#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Packs a folder into a zip archive that depends on nothing but the files' contents:
members sorted by name, every time stamp the given one, fixed permissions, no extra
fields, the same compression everywhere.

usage: zip_folder.py FOLDER ARCHIVE EPOCH   (members are named FOLDER's name/...)
"""
import os
import pathlib
import sys
import time
import zipfile


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    folder, archive, epoch = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
    # Zip times are local-free fields from 1980 on, two-second steps.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    members = sorted(p for p in folder.rglob("*"))
    temporary = archive.with_name(archive.name + ".part")
    with zipfile.ZipFile(temporary, "w") as z:
        for path in members:
            name = (pathlib.PurePosixPath(folder.name) / path.relative_to(folder).as_posix()).as_posix()
            if path.is_dir():
                info = zipfile.ZipInfo(name + "/", stamp)
                info.external_attr = (0o40755 << 16) | 0x10
                info.create_system = 3
                z.writestr(info, b"")
                continue
            info = zipfile.ZipInfo(name, stamp)
            info.external_attr = 0o100644 << 16
            info.create_system = 3
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, path.read_bytes(), compresslevel=9)
    os.replace(temporary, archive)
    return 0


if __name__ == "__main__":
    sys.exit(main())
