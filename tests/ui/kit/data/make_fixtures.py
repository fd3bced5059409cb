#!/usr/bin/env python3
"""Writes the small PNG files the kit's tests embed (run once; the files are committed).

Each sheet's frames are filled with distinct colours, so a test can tell which cell a frame
was cut from: the pixel (column, row) of frame cell (c, r) is RGBA (7 c + 10, 40 r + 10,
scale x 100, 255)."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(width, height, pixel):
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def sheet(columns, rows, frame_w, frame_h, scale):
    def pixel(x, y):
        return (7 * (x // frame_w) + 10, 40 * (y // frame_h) + 10, scale * 100, 255)
    return png(columns * frame_w, rows * frame_h, pixel)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


# "big-knob" has a 32 x 4 grid in the store: frames 2 x 2 at 1x.
write("big-knob.png", sheet(32, 4, 2, 2, 1))
write("big-knob@2x.png", sheet(32, 4, 4, 4, 2))
# "undo-button" has a 1 x 4 grid: frames 6 x 4.
write("undo-button.png", sheet(1, 4, 6, 4, 1))
write("undo-button@2x.png", sheet(1, 4, 12, 8, 2))
# A mode icon without a grid row, and the "@2x-1" naming rule.
write("verb-room.png", sheet(1, 2, 4, 4, 1))
write("verb-room@2x.png", sheet(1, 2, 8, 8, 2))
write("mode-icon-01-1.png", sheet(1, 2, 3, 3, 1))
write("mode-icon-01@2x-1.png", sheet(1, 2, 6, 6, 2))
# A 200 x 100 picture for the image components.
write("background.png", sheet(1, 1, 200, 100, 1))
write("background@2x.png", sheet(1, 1, 400, 200, 2))
# A picture with no @2x file.
write("only-1x.png", sheet(1, 1, 5, 7, 1))

# The widget tests' sheets (data/widgets): the pixels of frame cell (c, r) are RGBA
# (c + 10, r + 10, scale x 100, 255), so a test reads back which cell a widget drew.
WIDGETS = os.path.join(HERE, "widgets")


def cell_sheet(columns, rows, frame_w, frame_h, scale):
    def pixel(x, y):
        return (x // frame_w + 10, y // frame_h + 10, scale * 100, 255)
    return png(columns * frame_w, rows * frame_h, pixel)


def write_widget(name, columns, rows, frame_w, frame_h):
    os.makedirs(WIDGETS, exist_ok=True)
    for scale, suffix in ((1, ""), (2, "@2x")):
        with open(os.path.join(WIDGETS, name + suffix + ".png"), "wb") as f:
            f.write(cell_sheet(columns, rows, frame_w * scale, frame_h * scale, scale))


write_widget("big-knob", 32, 4, 4, 4)
write_widget("tweak-knob", 32, 8, 4, 4)
write_widget("footer-knob", 2, 128, 4, 2)
write_widget("meter", 1, 128, 6, 2)
write_widget("bypass-button", 1, 6, 20, 20)
write_widget("sync-bpm", 1, 4, 10, 10)
write_widget("overload-reset-button", 1, 3, 10, 10)
write_widget("filter-slider-handle", 1, 1, 20, 10)
write_widget("value-editor", 1, 1, 50, 24)
write_widget("value-editor-large", 1, 1, 60, 30)
write_widget("tooltip-bypass", 1, 1, 40, 20)
