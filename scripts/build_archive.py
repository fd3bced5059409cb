#!/usr/bin/env python3
"""Builds a scrambled resource archive from a folder.

Usage: build_archive.py --key KEY --output OUT SOURCE_DIR

Every file below SOURCE_DIR (names starting with "." excepted) becomes one ZIP entry whose name
is its path relative to SOURCE_DIR with "/" separators; entries are sorted by name and carry a
fixed time stamp, so the same sources always give the same bytes. The ZIP file is then
XOR-scrambled with the key: byte p of the output is byte p of the archive XOR key byte
p modulo the key length. The plug-in reads it back through its decoding stream.

The output is left untouched when its content would not change.
"""

import argparse
import io
import os
import sys

import zipfile

from build_outputs import write_if_changed

KEY_LENGTH = 64
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def collect_entries(source_dir):
    entries = []
    for folder, subfolders, files in os.walk(source_dir):
        subfolders[:] = [s for s in subfolders if not s.startswith(".")]
        for name in files:
            if name.startswith("."):
                continue
            path = os.path.join(folder, name)
            entry = os.path.relpath(path, source_dir).replace(os.sep, "/")
            entries.append((entry, path))
    entries.sort()
    return entries


def make_zip(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for entry, path in entries:
            with open(path, "rb") as f:
                data = f.read()
            info = zipfile.ZipInfo(entry, date_time=FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o644 << 16
            archive.writestr(info, data, compresslevel=9)
    return buffer.getvalue()


def scramble(data, key):
    repeated = (key * (len(data) // len(key) + 1))[:len(data)]
    return (int.from_bytes(data, "little") ^ int.from_bytes(repeated, "little")).to_bytes(len(data), "little")


def main():
    parser = argparse.ArgumentParser(description="Builds a scrambled ZIP archive from a folder.")
    parser.add_argument("--key", required=True, help=f"the {KEY_LENGTH}-byte key file")
    parser.add_argument("--output", required=True, help="the scrambled archive to write")
    parser.add_argument("source_dir", help="folder holding the archive's entries")
    args = parser.parse_args()

    with open(args.key, "rb") as f:
        key = f.read()
    if len(key) != KEY_LENGTH:
        print(f"build_archive.py: error: the key {args.key} holds {len(key)} bytes, "
              f"not {KEY_LENGTH}", file=sys.stderr)
        return 1

    if not os.path.isdir(args.source_dir):
        print(f"build_archive.py: error: no folder {args.source_dir}", file=sys.stderr)
        return 1

    entries = collect_entries(args.source_dir)
    if not entries:
        print(f"build_archive.py: error: {args.source_dir} holds no files", file=sys.stderr)
        return 1

    write_if_changed(args.output, scramble(make_zip(entries), key))
    return 0


if __name__ == "__main__":
    sys.exit(main())
