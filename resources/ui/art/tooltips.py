"""Tooltip pictures: dark rounded panels with a 1 px border, a title in the accent of the
section they explain and one or two lines of help text (tooltips.toml). Each picture is as
large as its text needs, plus room for a soft shadow; the same layout at 2x gives exactly
twice the size because text metrics are unhinted.

Also the save dialog's two notices: the forbidden-character line and the factory-preset tooltip.
"""

import math

import cairo

from . import draw, glyphs

FORBIDDEN = "\" # @ , ; : < > * ^ | ? \\ /"


def _measure_context():
    return cairo.Context(cairo.ImageSurface(cairo.FORMAT_ARGB32, 4, 4))


def _accent(pal, name):
    return pal.colour("title") if name == "neutral" else pal.colour(name)


def register(book):
    pal = book.palette
    pad_x, pad_y = pal.tooltip("padding")
    shadow = pal.tooltip("shadow")
    max_width = pal.tooltip("max-text-width")
    title_size = pal.type("tooltip-title-size")
    text_size = pal.type("tooltip-text-size")
    gap = pal.type("tooltip-line-gap")
    mc = _measure_context()
    too_long = []

    for name, tip in book.tooltips.items():
        title, text = tip["title"], tip["text"]
        tw, th = draw.text_size(mc, title, "SemiBold", title_size, tracking=1.0)
        bw, bh = draw.text_size(mc, text, "Regular", text_size, width=max_width, line_gap=gap)
        lines = draw.layout(mc, text, "Regular", text_size, width=max_width,
                            line_gap=gap).get_line_count()
        if lines > 2:
            too_long.append(f"{name} ({lines} lines)")
        content_w = max(tw, bw)
        width = int(math.ceil(content_w + 2 * pad_x + 2 * shadow))
        height = int(math.ceil(th + 3 + bh + 2 * pad_y + 2 * shadow))
        book.image(name, lambda c, tip=tip, width=width, height=height, bw=bw:
                   _tooltip(c, pal, tip, width, height, bw), size=(width, height))

    if too_long:
        raise ValueError("help texts longer than two lines: " + ", ".join(too_long))

    book.image("illegal-character-error", lambda c: _forbidden(c, pal))


def _tooltip(c, pal, tip, width, height, body_width):
    pad_x, pad_y = pal.tooltip("padding")
    shadow = pal.tooltip("shadow")
    corner = pal.tooltip("corner")
    x, y = shadow, shadow - 1
    w, h = width - 2 * shadow, height - 2 * shadow
    draw.blurred_layer(c, x, y, w, h, 3.0, lambda lc: draw.fill_rounded(
        lc, x, y + 2, w, h, corner, (0, 0, 0, 0.55)))
    draw.fill_rounded(c, x, y, w, h, corner, pal.colour("tooltip-face"))
    draw.stroke_rounded(c, x, y, w, h, corner, pal.colour("tooltip-edge"))
    accent = _accent(pal, tip["accent"])
    # An accent mark at the title's left.
    c.rectangle(x + 1, y + pad_y + 1, 2, pal.type("tooltip-title-size") * 0.9)
    draw.source(c, draw.with_alpha(accent, 0.85))
    c.fill()
    box = draw.draw_text(c, tip["title"], x + pad_x, y + pad_y, "SemiBold",
                         pal.type("tooltip-title-size"), accent, tracking=1.0)
    draw.draw_text(c, tip["text"], x + pad_x, box[1] + box[3] + 3, "Regular",
                   pal.type("tooltip-text-size"), pal.colour("tooltip-text"),
                   width=pal.tooltip("max-text-width"), line_gap=pal.type("tooltip-line-gap"))


def _forbidden(c, pal):
    w, h = pal.frame("illegal-character-error")
    colour = pal.colour("warning")
    glyphs.warning(c, 7, h / 2, 11, colour, 1.4)
    box = draw.draw_text(c, "A name cannot contain", 17, h / 2, "Medium", 11.0, colour,
                         valign="middle")
    draw.draw_text(c, FORBIDDEN, box[0] + box[2] + 6, h / 2, "SemiBold", 11.0,
                   draw.lighter(colour, 0.3), valign="middle", tracking=0.5)
