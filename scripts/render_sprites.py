#!/usr/bin/env python3
"""Renders the editor's pictures (sprite sheets, backgrounds, icons, tooltips) from their sources.

Usage: render_sprites.py --art-dir resources/ui --output-dir DIR [--list] [--only NAME ...]

The sources are in ART_DIR: `palette.toml` (every colour, type setting and image size),
`layout.json` (the design positions the artwork lines up with), `tooltips.toml` (help texts)
and the drawing code in `art/`, which draws each picture with cairo in design pixels. Every
picture is rendered twice, at 1x ("name.png") and at 2x ("name@2x.png"), from the same vector
drawing, so the @2x copy is exactly twice as large and never an upscaled bitmap. Text is set
with Pango in the Inter typeface of the Debian package fonts-inter, found through a font
configuration that holds only that folder, so no other installed font can stand in.

The output is reproducible: the same sources give the same bytes (PNG files carry no time or
text chunks). A file whose bytes would not change is left untouched, so the resource table
that embeds the pictures is regenerated only when a picture really changed.

--list prints the file names the render produces, one per line, without rendering.
--jobs N renders on N processes (default: up to 4, never more than the machine's cores).
"""

import argparse
import io
import multiprocessing
import os
import sys
import time

from build_outputs import write_if_changed

FONT_DIR = "/usr/share/fonts/opentype/inter"


def configure_fonts(output_dir):
    """Points fontconfig at the Inter folder alone (before Pango loads)."""
    cache = os.path.join(output_dir, ".fontconfig-cache")
    config = os.path.join(output_dir, ".fonts.conf")
    text = ("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
            f"  <dir>{FONT_DIR}</dir>\n  <cachedir>{cache}</cachedir>\n</fontconfig>\n")
    write_if_changed(config, text.encode("utf-8"))
    os.environ["FONTCONFIG_FILE"] = config


def png_bytes(surface):
    """The surface as PNG bytes without the optional chunks (only IHDR, IDAT and IEND)."""
    buffer = io.BytesIO()
    surface.write_to_png(buffer)
    data = buffer.getvalue()
    out = [data[:8]]
    position = 8
    while position < len(data):
        length = int.from_bytes(data[position:position + 4], "big")
        kind = data[position + 4:position + 8]
        end = position + 12 + length
        if kind in (b"IHDR", b"IDAT", b"IEND", b"PLTE", b"tRNS"):
            out.append(data[position:end])
        position = end
    return b"".join(out)


_book = None


def _render_entry(index):
    """Renders one picture at both scales (in a worker process); returns its PNG files."""
    entry = _book.entries[index]
    return [(f"{entry.name}{suffix}.png", png_bytes(entry.render(scale)))
            for scale, suffix in ((1, ""), (2, "@2x"))]


def main():
    parser = argparse.ArgumentParser(description="Renders the editor's pictures.")
    parser.add_argument("--art-dir", required=True, help="folder with palette.toml and art/")
    parser.add_argument("--output-dir", required=True, help="folder for the PNG files")
    parser.add_argument("--list", action="store_true", help="print the output file names only")
    parser.add_argument("--only", nargs="*", default=None, help="render only these image names")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1),
                        help="number of rendering processes")
    args = parser.parse_args()

    os.makedirs(args.output_dir, exist_ok=True)
    configure_fonts(args.output_dir)
    sys.path.insert(0, os.path.abspath(args.art_dir))

    from art import registry  # noqa: E402  (fontconfig must be set up first)

    global _book
    book = _book = registry.build(os.path.abspath(args.art_dir))

    if args.list:
        for entry in book.entries:
            print(f"{entry.name}.png")
            print(f"{entry.name}@2x.png")
        return 0

    started = time.monotonic()
    indices = [i for i, entry in enumerate(book.entries)
               if args.only is None or entry.name in args.only]
    # The largest pictures first, so the workers finish together.
    indices.sort(key=lambda i: -book.entries[i].width * book.entries[i].height)
    if args.jobs > 1:
        with multiprocessing.get_context("fork").Pool(args.jobs) as pool:
            results = pool.map(_render_entry, indices, chunksize=1)
    else:
        results = [_render_entry(i) for i in indices]
    written = 0
    for files in results:
        for file_name, data in files:
            if write_if_changed(os.path.join(args.output_dir, file_name), data):
                written += 1
    elapsed = time.monotonic() - started
    print(f"render_sprites.py: {len(indices)} pictures at 1x and 2x in {elapsed:.1f} s "
          f"({args.jobs} processes), {written} files changed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
