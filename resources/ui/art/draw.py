"""Drawing helpers shared by the artwork: colours from the palette, shapes, text and soft glows.

Everything is drawn in design pixels; the renderer scales the cairo context by 1 or 2. Lines
one design pixel wide sit on half-pixel positions (`crisp`), so they cover whole pixels at both
scales.
"""

import math

import cairo
import gi

gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Pango, PangoCairo  # noqa: E402

import numpy  # noqa: E402

TAU = 2.0 * math.pi


# ----------------------------------------------------------------------------- colours

def rgba(text, alpha=None):
    """(r, g, b, a) in 0..1 from "#RRGGBB" or "#RRGGBBAA"; alpha multiplies the colour's own."""
    text = text.lstrip("#")
    r, g, b = (int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))
    a = int(text[6:8], 16) / 255.0 if len(text) == 8 else 1.0
    if alpha is not None:
        a *= alpha
    return (r, g, b, a)


def mix(a, b, t):
    """Linear mix of two rgba tuples."""
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def with_alpha(colour, alpha):
    return (colour[0], colour[1], colour[2], colour[3] * alpha)


def lighter(colour, amount):
    """Moves a colour towards white by `amount` (0..1), keeping its alpha."""
    return (colour[0] + (1 - colour[0]) * amount, colour[1] + (1 - colour[1]) * amount,
            colour[2] + (1 - colour[2]) * amount, colour[3])


def darker(colour, amount):
    return (colour[0] * (1 - amount), colour[1] * (1 - amount), colour[2] * (1 - amount), colour[3])


def grey(colour):
    """The colour's luminance as a slightly violet grey (for switched-off art)."""
    y = 0.2126 * colour[0] + 0.7152 * colour[1] + 0.0722 * colour[2]
    return (y * 0.97, y * 0.95, y * 1.02, colour[3])


def source(c, colour):
    c.set_source_rgba(*colour)


# ----------------------------------------------------------------------------- shapes

def crisp(v):
    """The half-pixel position of a 1 px line at design coordinate v."""
    return math.floor(v) + 0.5


def rounded_rect(c, x, y, w, h, r):
    r = max(0.0, min(r, w / 2.0, h / 2.0))
    c.new_sub_path()
    c.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    c.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    c.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    c.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    c.close_path()


def fill_rounded(c, x, y, w, h, r, colour):
    rounded_rect(c, x, y, w, h, r)
    source(c, colour)
    c.fill()


def stroke_rounded(c, x, y, w, h, r, colour, width=1.0):
    """A rounded outline whose 1 px line lies inside the rectangle on whole pixels."""
    inset = width / 2.0
    rounded_rect(c, x + inset, y + inset, w - width, h - width, max(0.0, r - inset))
    source(c, colour)
    c.set_line_width(width)
    c.stroke()


def vertical_gradient(y0, y1, stops):
    g = cairo.LinearGradient(0, y0, 0, y1)
    for offset, colour in stops:
        g.add_color_stop_rgba(offset, *colour)
    return g


def radial(cx, cy, r, stops, r0=0.0):
    g = cairo.RadialGradient(cx, cy, r0, cx, cy, r)
    for offset, colour in stops:
        g.add_color_stop_rgba(offset, *colour)
    return g


# 4 x 4 ordered-dither thresholds: large, faint washes would show 8-bit bands otherwise.
BAYER = (numpy.array([[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]],
                     dtype=numpy.float64) + 0.5) / 16.0


def soft_radial(c, cx, cy, rx, ry, colour, falloff=2.2, dither=True):
    """A soft elliptical wash: full colour at the centre fading smoothly to nothing at (rx, ry).
    Large, faint washes (few colour levels spread over many pixels) are computed per pixel with
    ordered dithering, so they show no bands."""
    levels = colour[3] * max(colour[:3]) * 255.0
    if dither and max(rx, ry) * device_scale(c) >= 160 and levels < 40:
        _dithered_radial(c, cx, cy, rx, ry, colour, falloff)
        return
    c.save()
    c.translate(cx, cy)
    c.scale(rx, ry)
    g = cairo.RadialGradient(0, 0, 0, 0, 0, 1)
    for i in range(41):
        t = i / 40.0
        g.add_color_stop_rgba(t, colour[0], colour[1], colour[2], colour[3] * (1 - t) ** falloff)
    c.set_source(g)
    c.arc(0, 0, 1, 0, TAU)
    c.fill()
    c.restore()


def _dithered_radial(c, cx, cy, rx, ry, colour, falloff):
    x0, y0 = c.user_to_device(cx - rx, cy - ry)
    x1, y1 = c.user_to_device(cx + rx, cy + ry)
    dcx, dcy = c.user_to_device(cx, cy)
    drx, dry = (x1 - x0) / 2.0, (y1 - y0) / 2.0
    left, top = int(math.floor(x0)), int(math.floor(y0))
    width, height = int(math.ceil(x1)) - left, int(math.ceil(y1)) - top
    if width < 1 or height < 1:
        return
    ys, xs = numpy.mgrid[top:top + height, left:left + width].astype(numpy.float64)
    t = numpy.sqrt(((xs + 0.5 - dcx) / drx) ** 2 + ((ys + 0.5 - dcy) / dry) ** 2)
    alpha = colour[3] * numpy.clip(1.0 - t, 0.0, 1.0) ** falloff
    threshold = BAYER[ys.astype(int) % 4, xs.astype(int) % 4]
    pixels = numpy.zeros((height, width, 4), dtype=numpy.uint8)
    for channel, value in ((0, colour[2]), (1, colour[1]), (2, colour[0])):
        pixels[:, :, channel] = numpy.floor(alpha * value * 255.0 + threshold).astype(numpy.uint8)
    pixels[:, :, 3] = numpy.floor(alpha * 255.0 + threshold).astype(numpy.uint8)
    layer = cairo.ImageSurface.create_for_data(pixels, cairo.FORMAT_ARGB32, width, height)
    c.save()
    c.identity_matrix()
    c.set_source_surface(layer, left, top)
    c.paint()
    c.restore()


def glow_stroke(c, path, colour, width, spread, steps=6, strength=0.22):
    """Strokes `path` (a function that builds it) with a soft halo: wider, fainter strokes first,
    then the line itself."""
    c.save()
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    c.set_line_join(cairo.LINE_JOIN_ROUND)
    for i in range(steps, 0, -1):
        t = i / steps
        path(c)
        c.set_line_width(width + 2 * spread * t)
        source(c, with_alpha(colour, strength * (1 - t) ** 1.5 + strength * 0.08))
        c.stroke()
    path(c)
    c.set_line_width(width)
    source(c, colour)
    c.stroke()
    c.restore()


def device_scale(c):
    """The context's scale from design to device pixels."""
    xx, _, _, _, _, _ = c.get_matrix()
    return abs(xx)


def blurred_layer(c, x, y, w, h, radius, draw):
    """Draws `draw(c)` (in design coordinates) into a separate layer over (x, y, w, h), blurs it
    with a Gaussian of `radius` design pixels and composites it onto c."""
    s = device_scale(c)
    pad = int(math.ceil(radius * 3))
    dw, dh = int(math.ceil((w + 2 * pad) * s)), int(math.ceil((h + 2 * pad) * s))
    layer = cairo.ImageSurface(cairo.FORMAT_ARGB32, dw, dh)
    lc = cairo.Context(layer)
    lc.scale(s, s)
    lc.translate(pad - x, pad - y)
    draw(lc)
    layer.flush()
    gaussian_blur(layer, radius * s)
    c.save()
    c.translate(x - pad, y - pad)
    c.scale(1.0 / s, 1.0 / s)
    c.set_source_surface(layer, 0, 0)
    c.paint()
    c.restore()


def gaussian_blur(surface, sigma):
    """Blurs an ARGB32 image surface in place (three box passes per direction)."""
    if sigma <= 0.0:
        return
    w, h = surface.get_width(), surface.get_height()
    stride = surface.get_stride()
    buf = numpy.ndarray(shape=(h, stride // 4, 4), dtype=numpy.uint8, buffer=surface.get_data())
    pixels = buf[:, :w, :].astype(numpy.float32)
    # Box width for three passes approximating a Gaussian of this sigma.
    box = max(1, int(round(math.sqrt(12.0 * sigma * sigma / 3.0 + 1.0))))
    for axis in (0, 1):
        for _ in range(3):
            pixels = _box(pixels, box, axis)
    buf[:, :w, :] = numpy.clip(numpy.rint(pixels), 0, 255).astype(numpy.uint8)
    surface.mark_dirty()


def _box(a, width, axis):
    before = width // 2
    after = width - 1 - before
    pad = [(0, 0)] * a.ndim
    pad[axis] = (before + 1, after)
    padded = numpy.pad(a, pad, mode="constant")
    summed = numpy.cumsum(padded, axis=axis, dtype=numpy.float64)
    n = a.shape[axis]
    hi = numpy.take(summed, numpy.arange(width, width + n), axis=axis)
    lo = numpy.take(summed, numpy.arange(0, n), axis=axis)
    return ((hi - lo) / width).astype(numpy.float32)


# ----------------------------------------------------------------------------- text

WEIGHTS = {
    "Bold": (Pango.Weight.BOLD, Pango.Style.NORMAL),
    "SemiBold": (Pango.Weight.SEMIBOLD, Pango.Style.NORMAL),
    "Medium": (Pango.Weight.MEDIUM, Pango.Style.NORMAL),
    "Medium Italic": (Pango.Weight.MEDIUM, Pango.Style.ITALIC),
    "Regular": (Pango.Weight.NORMAL, Pango.Style.NORMAL),
}

_checked_fonts = set()


def font_description(weight, size):
    pango_weight, style = WEIGHTS[weight]
    fd = Pango.FontDescription()
    fd.set_family("Inter")
    fd.set_weight(pango_weight)
    fd.set_style(style)
    fd.set_absolute_size(size * Pango.SCALE)
    return fd


def _font_options():
    options = cairo.FontOptions()
    options.set_antialias(cairo.ANTIALIAS_GRAY)
    options.set_hint_style(cairo.HINT_STYLE_NONE)
    options.set_hint_metrics(cairo.HINT_METRICS_OFF)
    return options


def layout(c, text, weight, size, tracking=0.0, width=None, line_gap=0.0, align="left"):
    """A Pango layout of `text` in Inter at `size` design pixels; `width` wraps at word breaks."""
    lay = PangoCairo.create_layout(c)
    PangoCairo.context_set_font_options(lay.get_context(), _font_options())
    lay.context_changed()
    fd = font_description(weight, size)
    _check_font(lay.get_context(), fd, weight)
    lay.set_font_description(fd)
    attrs = Pango.AttrList()
    if tracking:
        attrs.insert(Pango.attr_letter_spacing_new(int(round(tracking * Pango.SCALE))))
    lay.set_attributes(attrs)
    if width is not None:
        lay.set_width(int(width * Pango.SCALE))
        lay.set_wrap(Pango.WrapMode.WORD)
    if line_gap:
        lay.set_spacing(int(line_gap * Pango.SCALE))
    lay.set_alignment({"left": Pango.Alignment.LEFT, "centre": Pango.Alignment.CENTER,
                       "right": Pango.Alignment.RIGHT}[align])
    lay.set_text(text, -1)
    return lay


def _check_font(context, fd, weight):
    """Stops the render when fontconfig would substitute another face for an Inter weight."""
    if weight in _checked_fonts:
        return
    font = context.load_font(fd)
    got = font.describe() if font is not None else None
    if (got is None or got.get_family() != "Inter" or got.get_weight() != fd.get_weight()
            or got.get_style() != fd.get_style()):
        raise RuntimeError(f"Inter {weight} is not available (got {got.to_string() if got else None}); "
                           "install the Debian package fonts-inter")
    _checked_fonts.add(weight)


def text_size(c, text, weight, size, tracking=0.0, width=None, line_gap=0.0):
    """(width, height) of the text's logical box in design pixels."""
    lay = layout(c, text, weight, size, tracking, width, line_gap)
    _, logical = lay.get_extents()
    return logical.width / Pango.SCALE, logical.height / Pango.SCALE


def draw_text(c, text, x, y, weight, size, colour, align="left", valign="top", tracking=0.0,
              width=None, line_gap=0.0, box_width=None):
    """Draws text with its logical box anchored at (x, y): align left/centre/right horizontally,
    valign top/middle/baseline vertically ("middle" centres the cap height on y). Returns the
    drawn box (x, y, w, h)."""
    lay = layout(c, text, weight, size, tracking, width, line_gap,
                 align if width is not None else "left")
    _, logical = lay.get_extents()
    w = logical.width / Pango.SCALE
    h = logical.height / Pango.SCALE
    # Letter spacing adds space after the last glyph too; leave it out of the centring.
    visible_w = w - (tracking if tracking and width is None else 0.0)
    if align == "centre":
        left = x - visible_w / 2.0
    elif align == "right":
        left = x - visible_w
    else:
        left = x
    if width is not None:
        left = x if align == "left" else (x - width / 2.0 if align == "centre" else x - width)
    baseline = lay.get_baseline() / Pango.SCALE
    if valign == "top":
        top = y
    elif valign == "baseline":
        top = y - baseline
    else:  # middle: centre the capital height on y
        cap = cap_height(size)
        top = y - (baseline - cap / 2.0)
    c.save()
    source(c, colour)
    c.move_to(left, top)
    PangoCairo.show_layout(c, lay)
    c.restore()
    return (left, top, w, h)


def cap_height(size):
    """Inter's capital height for a font size (0.727 em)."""
    return 0.727 * size
