"""Small line glyphs used on buttons: each draws in a box (x, y, size) with round caps."""

import math

import cairo

from . import draw


def _begin(c, colour, width):
    c.save()
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    c.set_line_join(cairo.LINE_JOIN_ROUND)
    c.set_line_width(width)
    draw.source(c, colour)


def power(c, cx, cy, r, colour, width):
    """The power symbol: an open ring with a bar through its gap."""
    _begin(c, colour, width)
    gap = math.radians(50)
    c.arc(cx, cy, r, -math.pi / 2 + gap, -math.pi / 2 - gap + 2 * math.pi)
    c.stroke()
    c.move_to(cx, cy - r * 1.25)
    c.line_to(cx, cy - r * 0.2)
    c.stroke()
    c.restore()


def chevron(c, cx, cy, size, direction, colour, width):
    """A chevron pointing 'left', 'right', 'up' or 'down'; size is its half height."""
    _begin(c, colour, width)
    d = size * 0.5
    if direction == "left":
        pts = [(cx + d, cy - size), (cx - d, cy), (cx + d, cy + size)]
    elif direction == "right":
        pts = [(cx - d, cy - size), (cx + d, cy), (cx - d, cy + size)]
    elif direction == "up":
        pts = [(cx - size, cy + d), (cx, cy - d), (cx + size, cy + d)]
    else:
        pts = [(cx - size, cy - d), (cx, cy + d), (cx + size, cy - d)]
    c.move_to(*pts[0])
    for p in pts[1:]:
        c.line_to(*p)
    c.stroke()
    c.restore()


def undo_arrow(c, cx, cy, size, colour, width, mirror=False):
    """A curved arrow turning back (undo), or forward when mirrored (redo)."""
    _begin(c, colour, width)
    if mirror:
        c.translate(cx, cy)
        c.scale(-1, 1)
        c.translate(-cx, -cy)
    r = size * 0.62
    ox, oy = cx + size * 0.12, cy + size * 0.1
    # Arc from the left end over the top to the lower right.
    c.arc(ox, oy, r, math.radians(200), math.radians(420))
    c.stroke()
    # Arrow head at the arc's start, pointing down-left.
    ax = ox + r * math.cos(math.radians(200))
    ay = oy + r * math.sin(math.radians(200))
    head = size * 0.42
    c.move_to(ax - head * 0.15, ay - head * 0.95)
    c.line_to(ax, ay)
    c.line_to(ax + head * 0.95, ay - head * 0.2)
    c.stroke()
    c.restore()


def question(c, cx, cy, r, colour, width, ring=True):
    _begin(c, colour, width)
    if ring:
        c.arc(cx, cy, r, 0, 2 * math.pi)
        c.stroke()
    q = r * 0.42
    c.arc(cx, cy - q * 0.55, q, math.radians(200), math.radians(400))
    c.line_to(cx, cy + q * 0.75)
    c.stroke()
    c.arc(cx, cy + q * 1.55, width * 0.62, 0, 2 * math.pi)
    c.fill()
    c.restore()


def padlock(c, cx, cy, size, colour, width, locked):
    _begin(c, colour, width)
    bw, bh = size * 0.78, size * 0.58
    bx, by = cx - bw / 2, cy - bh * 0.1
    draw.rounded_rect(c, bx, by, bw, bh, size * 0.12)
    c.fill()
    sr = bw * 0.32
    shackle_x = cx if locked else cx + bw * 0.42
    c.move_to(shackle_x - sr, by)
    c.line_to(shackle_x - sr, by - size * 0.14)
    c.arc(shackle_x, by - size * 0.14, sr, math.pi, 2 * math.pi)
    c.line_to(shackle_x + sr, by - (0 if locked else size * 0.14))
    c.stroke()
    c.restore()


def cross(c, cx, cy, size, colour, width):
    _begin(c, colour, width)
    c.move_to(cx - size, cy - size)
    c.line_to(cx + size, cy + size)
    c.move_to(cx + size, cy - size)
    c.line_to(cx - size, cy + size)
    c.stroke()
    c.restore()


def trash(c, cx, cy, size, colour, width):
    _begin(c, colour, width)
    w = size * 0.72
    top = cy - size * 0.42
    c.move_to(cx - w * 0.62, top)
    c.line_to(cx + w * 0.62, top)
    c.stroke()
    c.move_to(cx - w * 0.2, top)
    c.line_to(cx - w * 0.2, top - size * 0.14)
    c.line_to(cx + w * 0.2, top - size * 0.14)
    c.line_to(cx + w * 0.2, top)
    c.stroke()
    c.move_to(cx - w * 0.45, top + size * 0.12)
    c.line_to(cx - w * 0.36, cy + size * 0.5)
    c.line_to(cx + w * 0.36, cy + size * 0.5)
    c.line_to(cx + w * 0.45, top + size * 0.12)
    c.stroke()
    for dx in (-0.14, 0.14):
        c.move_to(cx + w * dx, top + size * 0.28)
        c.line_to(cx + w * dx, cy + size * 0.32)
    c.stroke()
    c.restore()


def save_tray(c, cx, cy, size, colour, width):
    """An arrow down into a tray (save)."""
    _begin(c, colour, width)
    c.move_to(cx, cy - size * 0.55)
    c.line_to(cx, cy + size * 0.12)
    c.stroke()
    c.move_to(cx - size * 0.3, cy - size * 0.16)
    c.line_to(cx, cy + size * 0.14)
    c.line_to(cx + size * 0.3, cy - size * 0.16)
    c.stroke()
    c.move_to(cx - size * 0.55, cy + size * 0.12)
    c.line_to(cx - size * 0.55, cy + size * 0.5)
    c.line_to(cx + size * 0.55, cy + size * 0.5)
    c.line_to(cx + size * 0.55, cy + size * 0.12)
    c.stroke()
    c.restore()


def document(c, cx, cy, size, colour, width):
    _begin(c, colour, width)
    w, h = size * 0.72, size
    x, y = cx - w / 2, cy - h / 2
    fold = w * 0.34
    c.move_to(x, y)
    c.line_to(x + w - fold, y)
    c.line_to(x + w, y + fold)
    c.line_to(x + w, y + h)
    c.line_to(x, y + h)
    c.close_path()
    c.stroke()
    for i in range(3):
        ly = y + h * (0.45 + i * 0.17)
        c.move_to(x + w * 0.22, ly)
        c.line_to(x + w * 0.78, ly)
    c.stroke()
    c.restore()


def history(c, cx, cy, size, colour, width):
    """A clock face with a turning arrow (version history)."""
    _begin(c, colour, width)
    r = size * 0.5
    c.arc(cx, cy, r, math.radians(-60), math.radians(220))
    c.stroke()
    ax, ay = cx + r * math.cos(math.radians(-60)), cy + r * math.sin(math.radians(-60))
    c.move_to(ax - size * 0.32, ay - size * 0.04)
    c.line_to(ax, ay)
    c.line_to(ax + size * 0.04, ay + size * 0.3)
    c.stroke()
    c.move_to(cx, cy - r * 0.55)
    c.line_to(cx, cy)
    c.line_to(cx + r * 0.4, cy + r * 0.28)
    c.stroke()
    c.restore()


def speech(c, cx, cy, size, colour, width):
    """A speech bubble (support)."""
    _begin(c, colour, width)
    w, h = size * 1.05, size * 0.75
    x, y = cx - w / 2, cy - h / 2 - size * 0.08
    draw.rounded_rect(c, x, y, w, h, size * 0.2)
    c.stroke()
    c.move_to(x + w * 0.28, y + h)
    c.line_to(x + w * 0.2, y + h + size * 0.26)
    c.line_to(x + w * 0.48, y + h)
    c.stroke()
    c.restore()


def dots(c, cx, cy, size, colour):
    c.save()
    draw.source(c, colour)
    for dy in (-1, 0, 1):
        c.arc(cx, cy + dy * size * 0.38, size * 0.11, 0, 2 * math.pi)
        c.fill()
    c.restore()


def lines(c, x, y, w, h, colour, width):
    """Three horizontal lines (menu)."""
    _begin(c, colour, width)
    for i in range(3):
        ly = y + width / 2 + (h - width) * i / 2
        c.move_to(x + width / 2, ly)
        c.line_to(x + w - width / 2, ly)
    c.stroke()
    c.restore()


def warning(c, cx, cy, size, colour, width):
    _begin(c, colour, width)
    h = size * 0.9
    c.move_to(cx, cy - h / 2)
    c.line_to(cx + h * 0.58, cy + h / 2)
    c.line_to(cx - h * 0.58, cy + h / 2)
    c.close_path()
    c.stroke()
    c.move_to(cx, cy - h * 0.12)
    c.line_to(cx, cy + h * 0.14)
    c.stroke()
    c.arc(cx, cy + h * 0.32, width * 0.55, 0, 2 * math.pi)
    c.fill()
    c.restore()
