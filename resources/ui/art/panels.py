"""Full-window pictures and everything that lines up with them: the background, the credit
screen, the glows, the overlays, the glare, the blurred depth picture, the blend slider's cover
and the value-editor backgrounds.

The background is composed from the layout: the body panel holds the reverb section (left),
the centre and the delay section (right); the header and footer bands hold the preset strip,
the logo and the gain controls. Labels and grooves are placed where the layout puts their
widgets, so moving a widget in layout.json moves its label with it.
"""

import math

import cairo

from . import draw, knobs

BODY = (10, 76, 1074, 530)          # the body panel: the power-off overlay covers it exactly
HEADER_HEIGHT = 66
FOOTER_TOP = 606


def register(book):
    pal, lay = book.palette, book.layout
    book.image("background", lambda c: background(c, pal, lay))
    book.image("credit-screen", lambda c: credit_screen(c, pal, lay))
    book.image("reverb-glow", lambda c: module_glow(c, pal, lay, "reverb-glow", "reverb",
                                                    "reverbModuleDisplay->modeIcons[0]",
                                                    "reverbModuleDisplay->glow"))
    book.image("delay-glow", lambda c: module_glow(c, pal, lay, "delay-glow", "delay",
                                                   "delayModuleDisplay->modeIcons[0]",
                                                   "delayModuleDisplay->glow"))
    book.image("ind-delay-glow", lambda c: simple_glow(c, pal, "ind-delay-glow", "delay"))
    book.image("reverb-delay-glow", lambda c: centre_glow(c, pal))
    book.image("reverb-depth-display", lambda c: depth_picture(c, pal))
    book.image("bypass-overlay", lambda c: power_overlay(c, pal, lay))
    book.image("glare", lambda c: glare(c, pal, lay))
    book.image("reverb-bypass-overlay", lambda c: module_overlay(
        c, pal, lay, "reverbBypassOverlay", ("reverbTimeKnob", "reverbDepthKnob")))
    book.image("delay-bypass-overlay", lambda c: module_overlay(
        c, pal, lay, "delayBypassOverlay", ("delayRateKnob", "delayFeedbackKnob")))
    book.image("blend-slider-cover", lambda c: blend_cover(c, pal, lay))
    for name, arrow in (("value-editor", "down"), ("value-editor-large-top", "down"),
                        ("value-editor-large", "up"), ("value-editor-flip", "up")):
        book.image(name, lambda c, name=name, arrow=arrow: value_editor(c, pal, name, arrow))


# ----------------------------------------------------------------------------- background

def background(c, pal, lay, blend_active=True):
    W, H = 1094, 660
    draw.source(c, pal.colour("background"))
    c.paint()
    # Header and footer bands.
    c.rectangle(0, 0, W, HEADER_HEIGHT)
    c.set_source(draw.vertical_gradient(0, HEADER_HEIGHT, [(0, pal.colour("header")),
                                                           (1, draw.lighter(pal.colour("header"), 0.015))]))
    c.fill()
    c.rectangle(0, HEADER_HEIGHT, W, 1)
    draw.source(c, pal.colour("divider"))
    c.fill()
    c.rectangle(0, FOOTER_TOP + 3, W, H - FOOTER_TOP - 3)
    draw.source(c, pal.colour("header"))
    c.fill()

    _body_panel(c, pal)
    _preset_strip(c, pal, lay)
    _sections(c, pal, lay)
    _centre(c, pal, lay, blend_active)
    _footer(c, pal, lay)


def _body_panel(c, pal):
    x, y, w, h = BODY
    # Soft shadow under the panel.
    draw.blurred_layer(c, x, y, w, h, 6.0, lambda lc: draw.fill_rounded(
        lc, x, y + 3, w, h, 12, draw.with_alpha(pal.colour("panel-edge"), 0.9)))
    draw.rounded_rect(c, x, y, w, h, 12)
    panel = pal.colour("panel")
    c.set_source(draw.vertical_gradient(y, y + h, [(0, draw.lighter(panel, 0.015)),
                                                   (1, draw.darker(panel, 0.12))]))
    c.fill()
    # Section tints: violet on the left, teal on the right.
    c.save()
    draw.rounded_rect(c, x, y, w, h, 12)
    c.clip()
    draw.soft_radial(c, 180, 150, 330, 300, pal.colour("reverb", 0.075), falloff=1.8)
    draw.soft_radial(c, 914, 150, 330, 300, pal.colour("delay", 0.065), falloff=1.8)
    draw.soft_radial(c, 547, 250, 260, 260, pal.colour("centre", 0.03), falloff=1.8)
    c.restore()
    # 1 px inner highlight along the top, and the outline.
    c.save()
    draw.rounded_rect(c, x + 1, y + 1, w - 2, h - 2, 11)
    c.clip()
    c.rectangle(x, y + 1, w, 1)
    g = cairo.LinearGradient(x, 0, x + w, 0)
    hl = pal.colour("panel-highlight")
    for t, a in ((0, 0.0), (0.08, 1.0), (0.92, 1.0), (1, 0.0)):
        g.add_color_stop_rgba(t, *draw.with_alpha(hl, a))
    c.set_source(g)
    c.fill()
    c.restore()
    draw.stroke_rounded(c, x, y, w, h, 12, pal.colour("panel-edge"))
    # Dividers between the sections, fading at both ends.
    for dx in (376, 717):
        g = cairo.LinearGradient(0, y + 14, 0, y + h - 70)
        d = pal.colour("divider")
        for t, a in ((0, 0.0), (0.12, 0.9), (0.88, 0.9), (1, 0.0)):
            g.add_color_stop_rgba(t, *draw.with_alpha(d, a))
        c.rectangle(dx, y + 14, 1, h - 84)
        c.set_source(g)
        c.fill()


def label(c, pal, text, x, y, align="centre", colour=None, size=None):
    draw.draw_text(c, text, x, y, pal.type("label-weight"), size or pal.type("label-size"),
                   colour or pal.colour("label"), align=align, valign="middle",
                   tracking=pal.type("label-tracking"))


def well(c, pal, x, y, w, h, r):
    draw.fill_rounded(c, x, y, w, h, r, pal.colour("well"))
    draw.stroke_rounded(c, x, y, w, h, r, pal.colour("well-edge", 0.7))
    # A faint inner shadow along the top.
    c.save()
    draw.rounded_rect(c, x + 1, y + 1, w - 2, h - 2, max(0, r - 1))
    c.clip()
    c.rectangle(x, y + 1, w, 2)
    draw.source(c, draw.with_alpha(pal.colour("panel-edge"), 0.6))
    c.fill()
    c.restore()


def _preset_strip(c, pal, lay):
    x, y, w, h = lay.bounds("presetName")
    _, _, nw, _ = lay.bounds("presetNextButton", pal)
    nx, _ = lay.at("presetNextButton")
    px, _ = lay.at("presetPrevButton")
    right = nx + nw
    well(c, pal, x, y + 2, right - x, h - 4, (h - 4) / 2)
    c.rectangle(px, y + 11, 1, h - 22)
    draw.source(c, pal.colour("divider"))
    c.fill()


def _knob_halo(c, pal, widget, image_size, accent, strength):
    x, y = widget
    r = image_size / 2.0
    draw.soft_radial(c, x + r, y + r, r * 1.25, r * 1.25, draw.with_alpha(accent, strength), falloff=2.0)


def _sections(c, pal, lay):
    reverb, delay = pal.colour("reverb"), pal.colour("delay")
    # Mode label fields.
    for widget in ("reverbModuleDisplay->modeLabel", "delayModuleDisplay->modeLabel"):
        x, y, w, h = lay.bounds(widget)
        draw.fill_rounded(c, x, y, w, h, h / 2, pal.colour("field", 0.85))
        draw.stroke_rounded(c, x, y, w, h, h / 2, pal.colour("well-edge", 0.45))

    # Knob halos in the section accents, and the labels above the knobs.
    for widget, key, accent, text in (
            ("reverbTimeKnob", "big-knob", reverb, "DECAY TIME"),
            ("reverbDepthKnob", "mid-knob", reverb, "DEPTH"),
            ("delayRateKnob", "big-knob", delay, "RATE"),
            ("delayFeedbackKnob", "mid-knob", delay, "FEEDBACK")):
        x, y, w, h = lay.bounds(widget, pal)
        _knob_halo(c, pal, (x, y), w, accent, 0.11)
        label(c, pal, text, x + w / 2, y - 12)

    # Reverb tweak knobs: labels above, "COLOR" spanning the two colour knobs.
    centres = {}
    for widget, text in (("reverbPreDelayKnob", "PRE-DELAY"), ("reverbModKnob", "LOW"),
                         ("reverbColorKnob", "HIGH")):
        x, y, w, h = lay.bounds(widget, pal)
        centres[widget] = (x + w / 2, y)
        label(c, pal, text, x + w / 2, y - 9, size=9.0)
    lx, ly = centres["reverbModKnob"]
    rx, _ = centres["reverbColorKnob"]
    by = ly - 23
    label(c, pal, "COLOR", (lx + rx) / 2, by, size=8.5, colour=pal.colour("label-dim"))
    for x0, x1 in ((lx - 20, (lx + rx) / 2 - 22), ((lx + rx) / 2 + 22, rx + 20)):
        c.rectangle(x0, by, x1 - x0, 1)
        draw.source(c, pal.colour("divider"))
        c.fill()
    for x0 in (lx - 20, rx + 20 - 1):
        c.rectangle(x0, by, 1, 4)
        c.fill()

    # Delay filters: groove and end labels.
    tx, ty, tw, th = lay.rectangle("delayLpfSlider.track")
    groove(c, pal, tx, ty, tw, th)
    label(c, pal, "FILTERS", tx + tw / 2, ty - 22, size=9.0)
    label(c, pal, "LOW CUT", tx, ty + 24, align="left", size=8.5, colour=pal.colour("label-dim"))
    label(c, pal, "HIGH CUT", tx + tw, ty + 24, align="right", size=8.5, colour=pal.colour("label-dim"))

    # Rate type: a thin outline joins the three segments into one control.
    bx, by2, bw, bh = lay.bounds("delayRateTypeButton[1]", pal)
    ex, _, ew, _ = lay.bounds("delayRateTypeButton[2]", pal)
    draw.blurred_layer(c, bx, by2, ex + ew - bx, bh, 2.0, lambda lc: draw.fill_rounded(
        lc, bx, by2 + 1, ex + ew - bx, bh, 6, draw.with_alpha(pal.colour("panel-edge"), 0.8)))


def groove(c, pal, x, y, w, h):
    draw.fill_rounded(c, x - 1, y - 1, w + 2, h + 2, (h + 2) / 2, pal.colour("well"))
    draw.stroke_rounded(c, x - 1, y - 1, w + 2, h + 2, (h + 2) / 2, pal.colour("well-edge", 0.55))


def _centre(c, pal, lay, blend_active):
    centre = pal.colour("centre")
    # Depth picture well.
    x, y, w, h = lay.bounds("centreDepthDisplay", pal)
    draw.soft_radial(c, x + w / 2, y + h / 2, w * 0.9, h * 0.9, draw.with_alpha(centre, 0.05))

    # Routing and ducking: labels and the meter grooves.
    rx, ry, rw, rh = lay.bounds("routingModeButton[0]", pal)
    ex, _, ew, _ = lay.bounds("routingModeButton[2]", pal)
    label(c, pal, "ROUTING", (rx + ex + ew) / 2, ry - 14)
    ax, ay, aw, ah = lay.bounds("duckingAmountValue")
    sx, sy, sw, sh = lay.bounds("duckingShapeKnob", pal)
    label(c, pal, "DUCKING", (ax + sx + sw) / 2, ry - 14)
    for name in ("routingInMeter[0]", "routingInMeter[1]", "duckingMeter[0]", "duckingMeter[1]"):
        mx, my, mw, mh = lay.rectangle(name)
        draw.fill_rounded(c, mx, my, mw, mh, mh / 2, pal.colour("well"))

    # Global mix.
    mx, my, mw, mh = lay.bounds("globalMixKnob", pal)
    _knob_halo(c, pal, (mx, my), mw, centre, 0.10)
    label(c, pal, "GLOBAL MIX", mx + mw / 2, my - 11)
    kx, ky, kw, kh = lay.bounds("globalMixLockButton", pal)
    label(c, pal, "LOCK", kx - 3, ky + kh / 2 + 2, align="right", size=8.5,
          colour=pal.colour("label-dim"))

    blend_row(c, pal, lay, blend_active)


def blend_row(c, pal, lay, active):
    """The blend slider's row: a line from the reverb side to the delay side with the track in
    the middle. Inactive (serial routings), the line dims and a hint takes the track's place."""
    tx, ty, tw, th = lay.rectangle("blendSlider.track")
    cy = ty + th / 2.0
    left, right = 300.0, 764.0
    reverb, delay = pal.colour("reverb"), pal.colour("delay")
    line = pal.colour("divider") if active else draw.with_alpha(pal.colour("divider"), 0.6)
    if not active:
        reverb, delay = draw.with_alpha(draw.grey(reverb), 0.5), draw.with_alpha(draw.grey(delay), 0.5)
    for x0, x1 in ((left + 6, tx - 6), (tx + tw + 6, right - 6)):
        c.rectangle(x0, math.floor(cy) - 0.0, x1 - x0, 1)
        draw.source(c, line)
        c.fill()
    for x, colour in ((left, reverb), (right, delay)):
        c.arc(x, math.floor(cy) + 0.5, 3.0, 0, draw.TAU)
        draw.source(c, colour)
        c.fill()
    text_colour = pal.colour("label") if active else pal.colour("label-dim")
    label(c, pal, "REVERB", left, cy - 13, size=8.5, colour=text_colour)
    label(c, pal, "DELAY", right, cy - 13, size=8.5, colour=text_colour)
    if active:
        groove(c, pal, tx, ty, tw, th)
        # Centre tick: the blend's neutral position.
        c.rectangle(tx + tw / 2 - 0.5, ty + th + 3, 1, 3)
        draw.source(c, pal.colour("label-dim"))
        c.fill()
    else:
        c.rectangle(tx - 6, math.floor(cy), tw + 12, 1)
        draw.source(c, line)
        c.fill()
        hint = "parallel routing only"
        wtext, _ = draw.text_size(c, hint, pal.type("hint-weight"), 10.0)
        draw.fill_rounded(c, tx + tw / 2 - wtext / 2 - 10, cy - 9, wtext + 20, 18, 9,
                          pal.colour("panel"))
        draw.draw_text(c, hint, tx + tw / 2, cy, pal.type("hint-weight"), 10.0,
                       pal.colour("hint"), align="centre", valign="middle")


def _footer(c, pal, lay):
    for meter, text, align in (("inputMeter[0]", "INPUT", "left"), ("outputMeter[0]", "OUTPUT", "right")):
        x, y, w, h = lay.bounds(meter, pal)
        label(c, pal, text, x if align == "left" else x + w, y - 9, align=align, size=8.5,
              colour=pal.colour("label-dim"))
    label(c, pal, "VELK AUDIO", 547, 637, size=8.5, colour=pal.colour("label-dim"))


# ----------------------------------------------------------------------------- credit screen

def credit_screen(c, pal, lay):
    W, H = 1094, 660
    draw.source(c, pal.colour("background"))
    c.paint()
    draw.soft_radial(c, 400, 190, 420, 300, pal.colour("reverb", 0.10), falloff=1.7)
    draw.soft_radial(c, 694, 190, 420, 300, pal.colour("delay", 0.09), falloff=1.7)
    # Top bar: close on the left, interface size in the middle.
    c.rectangle(0, 0, W, 84)
    draw.source(c, draw.with_alpha(pal.colour("header"), 0.85))
    c.fill()
    c.rectangle(0, 84, W, 1)
    draw.source(c, pal.colour("divider"))
    c.fill()
    sx, sy, sw, sh = lay.bounds("uiScaleButtons[0]", pal)
    label(c, pal, "INTERFACE SIZE", sx - 16, sy + sh / 2, align="right")

    # The mark and the name.
    from .buttons import _mark
    _mark(c, 547, 128, 24.0, pal.colour("reverb"), pal.colour("delay"))
    draw.draw_text(c, "HALVANE", 547, 185, "Bold", 36.0, pal.colour("title"), align="centre",
                   valign="middle", tracking=9.0)
    draw.draw_text(c, "REVERB  &  DELAY", 547, 212, pal.type("label-weight"), 11.0,
                   pal.colour("label"), align="centre", valign="middle", tracking=3.0)
    # (The editor writes the version line at y 241-273.)

    lines = [
        ("Designed and built by Velk Audio.", "Regular", pal.colour("tooltip-text")),
        ("Typeface: Inter, by Rasmus Andersson, under the SIL Open Font License 1.1.", "Regular",
         pal.colour("label")),
        ("VST is a registered trademark of Steinberg Media Technologies GmbH.", "Regular",
         pal.colour("label")),
    ]
    y = 330
    for text, weight, colour in lines:
        draw.draw_text(c, text, 547, y, weight, 12.0, colour, align="centre", valign="middle")
        y += 26
    # Help links: a thin rule above the buttons.
    _, by, _, _ = lay.bounds("creditPdfButton", pal)
    c.rectangle(207, by - 30, 680, 1)
    draw.source(c, pal.colour("divider"))
    c.fill()
    label(c, pal, "HELP AND UPDATES", 547, by - 30, colour=pal.colour("label-dim"))
    c.rectangle(547 - 70, by - 36, 140, 12)
    draw.source(c, pal.colour("background"))
    c.fill()
    label(c, pal, "HELP AND UPDATES", 547, by - 30, colour=pal.colour("label-dim"))
    draw.draw_text(c, "\u00a9 Velk Audio. All rights reserved.", 547, H - 28, "Regular", 10.0,
                   pal.colour("label-dim"), align="centre", valign="middle")


# ----------------------------------------------------------------------------- glows

def module_glow(c, pal, lay, name, accent, icon_widget, glow_widget):
    w, h = pal.frame(name)
    ix, iy, iw, ih = lay.bounds(icon_widget, pal)
    gx, gy = lay.at(glow_widget)
    cx, cy = ix + iw / 2 - gx, iy + ih / 2 - gy
    colour = pal.colour(accent)
    draw.soft_radial(c, cx, cy, min(cx, w - cx), min(cy, h - cy), draw.with_alpha(colour, 0.30),
                     falloff=2.4)
    draw.soft_radial(c, cx, cy, 40, 40, draw.with_alpha(colour, 0.10), falloff=1.5)


def simple_glow(c, pal, name, accent):
    w, h = pal.frame(name)
    colour = pal.colour(accent)
    draw.soft_radial(c, w / 2, h / 2, w / 2, h / 2, draw.with_alpha(colour, 0.30), falloff=2.4)


def centre_glow(c, pal):
    w, h = pal.frame("reverb-delay-glow")
    # Shown at up to 70 % opacity over the varied background: no dithering needed.
    draw.soft_radial(c, w * 0.36, h * 0.36, w * 0.36, h * 0.36, pal.colour("reverb", 0.20), falloff=2.2,
                     dither=False)
    draw.soft_radial(c, w * 0.64, h * 0.36, w * 0.36, h * 0.36, pal.colour("delay", 0.18), falloff=2.2,
                     dither=False)
    draw.soft_radial(c, w * 0.5, h * 0.5, w * 0.5, h * 0.5, pal.colour("centre", 0.12), falloff=2.0,
                     dither=False)


def depth_picture(c, pal):
    """Depth: frames receding towards a vanishing point, violet outside, teal inside."""
    w, h = pal.frame("reverb-depth-display")
    reverb, delay = pal.colour("reverb"), pal.colour("delay")
    cx, cy = w / 2, h / 2
    draw.soft_radial(c, cx, cy, w / 2, h / 2, draw.with_alpha(pal.colour("centre"), 0.16), falloff=1.6)
    steps = 6
    for i in range(steps):
        t = i / (steps - 1)
        s = 1.0 - 0.8 * t
        fw, fh = (w - 8) * s, (h - 8) * s
        colour = draw.mix(reverb, delay, t)
        colour = draw.with_alpha(colour, 0.5 + 0.5 * t)
        draw.rounded_rect(c, cx - fw / 2, cy - fh / 2, fw, fh, 10 * s + 2)
        c.set_line_width(1.5)
        draw.source(c, colour)
        c.stroke()
    # Perspective rails joining the corners.
    c.save()
    c.set_line_width(1.0)
    for sx in (-1, 1):
        for sy in (-1, 1):
            c.move_to(cx + sx * (w - 8) / 2 * 0.86, cy + sy * (h - 8) / 2 * 0.86)
            c.line_to(cx + sx * (w - 8) / 2 * 0.26, cy + sy * (h - 8) / 2 * 0.26)
    draw.source(c, draw.with_alpha(draw.mix(reverb, delay, 0.5), 0.45))
    c.stroke()
    c.restore()
    c.arc(cx, cy, 2.6, 0, draw.TAU)
    draw.source(c, draw.lighter(delay, 0.4))
    c.fill()


# ----------------------------------------------------------------------------- overlays

def power_overlay(c, pal, lay):
    """Power off: the body panel darkened, exactly over its shape."""
    ox, oy = lay.at("bypassImage")
    x, y, w, h = BODY
    draw.fill_rounded(c, x - ox, y - oy, w, h, 12, pal.colour("overlay", 0.62))


def glare(c, pal, lay):
    """A faint glass sheen over the body panel, brightest along its top edge."""
    ox, oy = lay.at("glareImage")
    x, y, w, h = BODY
    x, y = x - ox, y - oy
    c.save()
    draw.rounded_rect(c, x, y, w, h, 12)
    c.clip()
    c.rectangle(x, y, w, h)
    c.set_source(draw.vertical_gradient(y, y + 160, [(0, (1, 1, 1, 0.035)), (1, (1, 1, 1, 0.0))]))
    c.fill()
    g = cairo.LinearGradient(x, y, x + w, y + h * 0.6)
    g.add_color_stop_rgba(0.0, 1, 1, 1, 0.0)
    g.add_color_stop_rgba(0.42, 1, 1, 1, 0.0)
    g.add_color_stop_rgba(0.5, 1, 1, 1, 0.018)
    g.add_color_stop_rgba(0.58, 1, 1, 1, 0.0)
    c.rectangle(x, y, w, h)
    c.set_source(g)
    c.fill()
    c.restore()


def module_overlay(c, pal, lay, widget, knob_widgets):
    """A module switched off: its big knobs (hidden while the module is off) drawn at rest, each
    over a soft shade that takes the section's accent halo away."""
    ox, oy = lay.at(widget)
    styles = knobs.styles(pal)
    for knob in knob_widgets:
        image = lay.widgets[knob]["image"]
        kx, ky = lay.at(knob)
        r = styles[image].size / 2.0
        draw.soft_radial(c, kx - ox + r, ky - oy + r, r * 1.05, r * 1.05, pal.colour("overlay", 0.7),
                         falloff=0.8)
        knobs.draw_knob_off(c, styles[image], pal, kx - ox, ky - oy)


def blend_cover(c, pal, lay):
    """The background under the blend slider in its serial look."""
    x, y = lay.at("blendSliderCover")
    c.save()
    c.translate(-x, -y)
    background(c, pal, lay, blend_active=False)
    c.restore()


# ----------------------------------------------------------------------------- value editors

def value_editor(c, pal, name, arrow):
    w, h = pal.frame(name)
    tip = 5.0
    body_y = tip if arrow == "up" else 0.0
    body_h = h - tip
    face, edge = pal.colour("tooltip-face"), pal.colour("tooltip-edge")
    c.new_path()
    r = 6.0
    x0, y0, x1, y1 = 0.5, body_y + 0.5, w - 0.5, body_y + body_h - 0.5
    cx = w / 2.0
    c.move_to(x0 + r, y0)
    if arrow == "up":
        c.line_to(cx - tip, y0)
        c.line_to(cx, y0 - tip)
        c.line_to(cx + tip, y0)
    c.line_to(x1 - r, y0)
    c.arc(x1 - r, y0 + r, r, -math.pi / 2, 0)
    c.arc(x1 - r, y1 - r, r, 0, math.pi / 2)
    if arrow == "down":
        c.line_to(cx + tip, y1)
        c.line_to(cx, y1 + tip)
        c.line_to(cx - tip, y1)
    c.arc(x0 + r, y1 - r, r, math.pi / 2, math.pi)
    c.arc(x0 + r, y0 + r, r, math.pi, 1.5 * math.pi)
    c.close_path()
    draw.source(c, face)
    c.fill_preserve()
    c.set_line_width(1.0)
    draw.source(c, edge)
    c.stroke()
