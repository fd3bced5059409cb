"""Knob sheets, the duck-shape display and the level meter.

A knob is a flat dark body with a soft top light, a 270 degree track from 7:30 to 4:30 and a
value arc on it, and a short pointer near the body's rim. Every rotation frame is drawn, never
rotated from a bitmap. The big, mid and small knobs carry the value text in their middle (the
editor draws it), so their bodies stay plain there. The big and mid sheets serve both the
reverb and the delay section, so their arc is the neutral light arc; the section accent lives
in the background around them. Frame i of a 128-frame strip shows the value i / 127.
"""

import math

import cairo

from . import draw

START = math.radians(135.0)        # 7:30
SWEEP = math.radians(270.0)
TOP = math.radians(270.0)          # 12 o'clock in cairo's clockwise angles
FRAMES = 128


class KnobStyle:
    def __init__(self, size, arc_width, arc_colour, pointer_width, gap, bipolar=False,
                 margin=None, light=1.0, track=None):
        self.size = size
        self.arc_width = arc_width
        self.arc_colour = arc_colour
        self.pointer_width = pointer_width
        self.gap = gap                      # between the track and the body
        self.bipolar = bipolar
        self.margin = margin if margin is not None else arc_width / 2 + 3.5
        self.light = light
        self.track = track                  # the track's colour; None: the palette's
        self._bodies = {}

    @property
    def centre(self):
        return self.size / 2.0

    @property
    def arc_radius(self):
        return self.size / 2.0 - self.margin

    @property
    def body_radius(self):
        return self.arc_radius - self.arc_width / 2.0 - self.gap


def _body(c, style, pal, disabled):
    """The knob's body, rendered once per scale and state and reused by every frame."""
    s = draw.device_scale(c)
    key = (s, disabled)
    if key not in style._bodies:
        px = int(round(style.size * s))
        surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, px, px)
        bc = cairo.Context(surface)
        bc.scale(s, s)
        _draw_body(bc, style, pal, disabled)
        surface.flush()
        style._bodies[key] = surface
    surface = style._bodies[key]
    c.save()
    c.scale(1.0 / s, 1.0 / s)
    c.set_source_surface(surface, 0, 0)
    c.paint()
    c.restore()


def _draw_body(c, style, pal, disabled):
    cx = cy = style.centre
    r = style.body_radius
    # Drop shadow below the body.
    shadow = pal.colour("knob-shadow")
    draw.blurred_layer(c, cx - r, cy - r, 2 * r, 2 * r, max(1.5, r * 0.09),
                       lambda lc: (lc.arc(cx, cy + r * 0.06, r * 1.01, 0, draw.TAU),
                                   draw.source(lc, draw.with_alpha(shadow, 0.85)), lc.fill()))
    top = pal.colour("knob-body-top")
    bottom = pal.colour("knob-body-bottom")
    if disabled:
        top, bottom = draw.darker(top, 0.25), draw.darker(bottom, 0.15)
    c.arc(cx, cy, r, 0, draw.TAU)
    c.set_source(draw.vertical_gradient(cy - r, cy + r, [(0.0, top), (1.0, bottom)]))
    c.fill()
    # Soft top light.
    c.save()
    c.arc(cx, cy, r, 0, draw.TAU)
    c.clip()
    light = draw.with_alpha(draw.lighter(top, 0.6), (0.10 if not disabled else 0.04) * style.light)
    draw.soft_radial(c, cx, cy - r * 0.55, r * 0.95, r * 0.7, light, falloff=1.6)
    c.restore()
    # Rim: lighter along the top, fading towards the bottom.
    rim = pal.colour("knob-rim")
    c.arc(cx, cy, r - 0.5, 0, draw.TAU)
    c.set_line_width(1.0)
    c.set_source(draw.vertical_gradient(cy - r, cy + r, [
        (0.0, draw.with_alpha(draw.lighter(rim, 0.15), 0.9 if not disabled else 0.5)),
        (0.55, draw.with_alpha(rim, 0.35)),
        (1.0, draw.with_alpha(rim, 0.15))]))
    c.stroke()


def _track(c, style, pal, disabled):
    cx = cy = style.centre
    c.save()
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    c.arc(cx, cy, style.arc_radius, START, START + SWEEP)
    c.set_line_width(style.arc_width)
    track = style.track if style.track is not None and not disabled else pal.colour("knob-track")
    draw.source(c, draw.with_alpha(track, 0.75 if disabled else 1.0))
    c.stroke()
    c.restore()


def _arc(c, style, pal, p, disabled):
    cx = cy = style.centre
    value_angle = START + SWEEP * p
    if style.bipolar:
        a0, a1 = sorted((TOP, value_angle))
    else:
        a0, a1 = START, value_angle
    colour = style.arc_colour if not disabled else draw.with_alpha(pal.colour("knob-disabled"), 0.9)
    if a1 - a0 < 1e-4:
        # Zero length: a round dot marks where the arc starts.
        c.save()
        c.arc(cx + style.arc_radius * math.cos(a0), cy + style.arc_radius * math.sin(a0),
              style.arc_width * 0.5, 0, draw.TAU)
        draw.source(c, colour)
        c.fill()
        c.restore()
        return

    def path(pc):
        pc.new_path()
        pc.arc(cx, cy, style.arc_radius, a0, a1)

    if disabled:
        c.save()
        c.set_line_cap(cairo.LINE_CAP_ROUND)
        path(c)
        c.set_line_width(style.arc_width)
        draw.source(c, colour)
        c.stroke()
        c.restore()
    else:
        draw.glow_stroke(c, path, colour, style.arc_width, spread=style.arc_width * 0.9,
                         steps=5, strength=0.16)


def _pointer(c, style, pal, p, disabled):
    cx = cy = style.centre
    angle = START + SWEEP * p
    r = style.body_radius
    inner, outer = r * 0.62, r * 0.86
    if r < 24:
        inner, outer = r * 0.38, r * 0.80
    x0, y0 = cx + inner * math.cos(angle), cy + inner * math.sin(angle)
    x1, y1 = cx + outer * math.cos(angle), cy + outer * math.sin(angle)
    colour = pal.colour("knob-pointer") if not disabled else pal.colour("knob-disabled")
    c.save()
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    c.move_to(x0, y0)
    c.line_to(x1, y1)
    c.set_line_width(style.pointer_width)
    draw.source(c, colour)
    c.stroke()
    c.restore()


def draw_knob(c, style, pal, p, disabled=False, body=True):
    """One frame: value p in 0..1."""
    if body:
        _body(c, style, pal, disabled)
    _track(c, style, pal, disabled)
    _arc(c, style, pal, p, disabled)
    _pointer(c, style, pal, p, disabled)


def draw_knob_off(c, style, pal, x, y):
    """The knob as the module-off overlays show it: an empty track around a faint body, so the
    dimmed value text underneath stays readable."""
    c.save()
    c.translate(x, y)
    cx = cy = style.centre
    r = style.body_radius
    c.arc(cx, cy, r, 0, draw.TAU)
    draw.source(c, pal.colour("knob-body-bottom", 0.55))
    c.fill()
    c.arc(cx, cy, r - 0.5, 0, draw.TAU)
    c.set_line_width(1.0)
    draw.source(c, pal.colour("knob-rim", 0.6))
    c.stroke()
    _track(c, style, pal, True)
    c.restore()


def styles(pal):
    neutral = pal.colour("knob-arc")
    return {
        "big-knob": KnobStyle(154, pal.stroke("arc-big"), neutral, 3.0, gap=7.0),
        "mid-knob": KnobStyle(100, pal.stroke("arc-mid"), neutral, 2.5, gap=5.5),
        "sm-knob": KnobStyle(84, pal.stroke("arc-small"), neutral, 2.25, gap=5.0),
        "tweak-knob": KnobStyle(58, pal.stroke("arc-tweak"), pal.colour("reverb"), 2.0, gap=3.5),
        "tweak-knob-bipolar": KnobStyle(58, pal.stroke("arc-tweak"), pal.colour("reverb"), 2.0,
                                        gap=3.5, bipolar=True),
        "footer-knob": KnobStyle(46, pal.stroke("arc-footer"), neutral, 1.75, gap=3.0,
                                 bipolar=True, margin=3.5),
    }


def register(book):
    pal = book.palette
    knob_styles = styles(pal)

    for name in ("big-knob", "mid-knob", "sm-knob"):
        style = knob_styles[name]
        book.sheet(name, lambda c, column, row, style=style:
                   draw_knob(c, style, pal, (column + row * 32) / (FRAMES - 1)))

    for name in ("tweak-knob", "tweak-knob-bipolar"):
        style = knob_styles[name]
        # Rows 0-3: the 128 frames enabled; rows 4-7: the same frames disabled.
        book.sheet(name, lambda c, column, row, style=style:
                   draw_knob(c, style, pal, (column + (row % 4) * 32) / (FRAMES - 1),
                             disabled=row >= 4))

    footer = knob_styles["footer-knob"]
    neutral_arc = pal.colour("knob-arc")
    # Under the mouse the whole knob lights up: a brighter track, arc and top light.
    hover = KnobStyle(footer.size, footer.arc_width, draw.lighter(footer.arc_colour, 0.6),
                      footer.pointer_width, footer.gap, bipolar=True, margin=footer.margin,
                      light=3.0, track=draw.mix(pal.colour("knob-track"), neutral_arc, 0.28))
    # Column 0: normal; column 1: under the mouse. Frames run down the column.
    book.sheet("footer-knob", lambda c, column, row:
               draw_knob(c, footer if column == 0 else hover, pal, row / (FRAMES - 1)))

    book.sheet("duck-shape", lambda c, column, row: _duck_shape(c, pal, column, row / 30.0))
    book.sheet("meter", lambda c, column, row: _meter(c, pal, row / (FRAMES - 1)))


def _duck_shape(c, pal, state, shape):
    """How the ducked effect returns: a fast, straight return at 0, a slow, late one at 1.
    Columns: normal, under the mouse, pressed."""
    w, h = pal.frame("duck-shape")
    accent = pal.colour("centre")
    colour = [draw.with_alpha(accent, 0.78), draw.lighter(accent, 0.25), accent][state]
    x0, x1 = 2.5, w - 2.5
    y_low, y_high = h - 3.5, 3.5
    draw.stroke_rounded(c, 0, 0, w, h, 4, pal.colour("well-edge", 0.55 if state == 0 else 0.9))
    exponent = 0.45 * math.pow(3.0 / 0.45, shape)   # 0.45 (fast) .. 3 (slow)
    points = []
    for i in range(41):
        t = i / 40.0
        # The duck: a short dip at the start, then the return shaped by the exponent.
        dip = 0.18
        if t < dip:
            level = 1.0 - t / dip
        else:
            u = (t - dip) / (1.0 - dip)
            level = math.pow(u, exponent)
        points.append((x0 + (x1 - x0) * t, y_low + (y_high - y_low) * (0.15 + 0.85 * level)))

    def path(pc):
        pc.new_path()
        pc.move_to(*points[0])
        for point in points[1:]:
            pc.line_to(*point)

    # Area under the curve, faint.
    path(c)
    c.line_to(x1, y_low)
    c.line_to(x0, y_low)
    c.close_path()
    c.set_source(draw.vertical_gradient(y_high, y_low, [(0.0, draw.with_alpha(colour, 0.28)),
                                                         (1.0, draw.with_alpha(colour, 0.02))]))
    c.fill()
    if state == 2:
        draw.glow_stroke(c, path, colour, 1.5, spread=1.5, steps=4, strength=0.2)
    else:
        c.save()
        c.set_line_cap(cairo.LINE_CAP_ROUND)
        c.set_line_join(cairo.LINE_JOIN_ROUND)
        path(c)
        c.set_line_width(1.5)
        draw.source(c, colour)
        c.stroke()
        c.restore()


def _meter(c, pal, level):
    w, h = pal.frame("meter")
    radius = h / 2.0
    draw.fill_rounded(c, 0, 0, w, h, radius, pal.colour("well"))
    draw.stroke_rounded(c, 0, 0, w, h, radius, pal.colour("well-edge", 0.6))
    fill = level * w
    if fill <= 0.0:
        return
    meter = pal.colour("meter")
    gradient = cairo.LinearGradient(0, 0, w, 0)
    gradient.add_color_stop_rgba(0.0, *draw.with_alpha(draw.darker(meter, 0.35), 0.9))
    gradient.add_color_stop_rgba(1.0, *meter)
    c.save()
    rounded = max(fill, min(h, w))
    c.rectangle(0, 0, fill, h)
    c.clip()
    draw.rounded_rect(c, 0, 0, rounded, h, radius)
    c.set_source(gradient)
    c.fill()
    c.restore()
