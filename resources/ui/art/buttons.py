"""Buttons: one frame per state row, as the widgets use them.

States: normal, over (a small lift in brightness), down (a small drop), disabled. "On" states
light in the accent of the section the button belongs to. The row order of every sheet follows
how the editor assigns rows (noted at each sheet).
"""

import math

from . import draw, glyphs

NORMAL, OVER, DOWN, DISABLED = range(4)


class Look:
    """Colours of one button in one state."""

    def __init__(self, pal, state, on=False, accent=None):
        self.state = state
        self.on = on
        accent = accent or pal.colour("centre")
        self.accent = accent
        icon = pal.colour("icon")
        if on:
            content = accent
        else:
            content = icon
        if state == OVER:
            content = draw.lighter(content, 0.35)
        elif state == DOWN:
            content = draw.darker(content, 0.18)
        elif state == DISABLED:
            content = pal.colour("icon-dim") if not on else draw.with_alpha(draw.grey(accent), 0.6)
        self.content = content
        face = pal.colour("button-face")
        if state == OVER:
            face = pal.colour("button-face-over")
        elif state == DOWN:
            face = pal.colour("button-face-down")
        if on and state != DISABLED:
            face = draw.mix(face, accent, 0.16)
        if state == DISABLED:
            face = draw.with_alpha(face, 0.55)
        self.face = face
        edge = pal.colour("button-edge")
        if on and state != DISABLED:
            edge = draw.mix(edge, accent, 0.55)
        elif state == OVER:
            edge = draw.lighter(edge, 0.12)
        elif state == DISABLED:
            edge = draw.with_alpha(edge, 0.5)
        self.edge = edge
        # Pressed content sits half a pixel lower.
        self.dy = 0.5 if state == DOWN else 0.0


def pill(c, pal, x, y, w, h, look, radius=None, glow=False):
    """A filled, outlined button face."""
    r = h / 2.0 if radius is None else radius
    if glow and look.on and look.state != DISABLED:
        draw.blurred_layer(c, x, y, w, h, 3.0, lambda lc: draw.fill_rounded(
            lc, x + 1, y + 1, w - 2, h - 2, r, draw.with_alpha(look.accent, 0.35)))
    draw.fill_rounded(c, x, y, w, h, r, look.face)
    if look.state != DOWN:
        # 1 px highlight along the top edge.
        c.save()
        draw.rounded_rect(c, x + 1, y + 1, w - 2, h - 2, max(0.0, r - 1))
        c.clip()
        c.rectangle(x, y + 1, w, 1)
        draw.source(c, draw.with_alpha(draw.lighter(look.face, 0.25), 0.55))
        c.fill()
        c.restore()
    draw.stroke_rounded(c, x, y, w, h, r, look.edge)


def ghost(c, pal, x, y, w, h, look, radius=8.0):
    """A face that only appears under the mouse and while pressed (header buttons)."""
    if look.state == OVER:
        draw.fill_rounded(c, x, y, w, h, radius, draw.with_alpha(pal.colour("button-face-over"), 0.9))
    elif look.state == DOWN:
        draw.fill_rounded(c, x, y, w, h, radius, pal.colour("button-face-down"))
    if look.on and look.state != DISABLED:
        draw.soft_radial(c, x + w / 2, y + h / 2, w * 0.5, h * 0.5,
                         draw.with_alpha(look.accent, 0.16))


def label_text(c, pal, text, cx, cy, look, size=None, weight=None, tracking=None):
    size = size or pal.type("button-size")
    weight = weight or "SemiBold"
    tracking = pal.type("label-tracking") if tracking is None else tracking
    draw.draw_text(c, text, cx, cy + look.dy, weight, size, look.content, align="centre",
                   valign="middle", tracking=tracking)


def register(book):
    pal = book.palette
    reverb, delay, centre = pal.colour("reverb"), pal.colour("delay"), pal.colour("centre")
    neutral = pal.colour("value")

    # ---- header -------------------------------------------------------------------------
    def logo(c, column, row):
        # Rows 0-2 power on (normal, over, down), 3-5 power off.
        w, h = pal.frame("plugin-logo")
        state = row % 3
        off = row >= 3
        _logo(c, pal, w, h, state, off)
    book.sheet("plugin-logo", logo)

    def undo_redo(mirror):
        def frame(c, column, row):
            # Rows: normal, over, down, disabled.
            w, h = pal.frame("undo-button")
            look = Look(pal, row)
            ghost(c, pal, 2, 2, w - 4, h - 4, look)
            glyphs.undo_arrow(c, w / 2 - (1 if not mirror else -1), h / 2 + look.dy, 9.0,
                              look.content, 1.75, mirror)
        return frame
    book.sheet("undo-button", undo_redo(False))
    book.sheet("redo-button", undo_redo(True))

    def preset_step(direction):
        def frame(c, column, row):
            w, h = pal.frame("prev-preset-button")
            look = Look(pal, row)
            ghost(c, pal, 5, 5, w - 10, h - 10, look, radius=7)
            glyphs.chevron(c, w / 2, h / 2 + look.dy, 5.5, direction, look.content, 1.75)
        return frame
    book.sheet("prev-preset-button", preset_step("left"))
    book.sheet("next-preset-button", preset_step("right"))

    def save(c, column, row):
        # Row 0: highlighted (unsaved changes); rows 1-3 normal, over, down.
        w, h = pal.frame("save-button")
        state = [NORMAL, NORMAL, OVER, DOWN][row]
        look = Look(pal, state, on=row == 0, accent=neutral)
        ghost(c, pal, 2, 2, w - 4, h - 4, look)
        glyphs.save_tray(c, 17, h / 2 + look.dy, 12, look.content, 1.6)
        draw.draw_text(c, "SAVE", 30, h / 2 + look.dy, "SemiBold", pal.type("button-size"),
                       look.content, valign="middle", tracking=pal.type("label-tracking"))
    book.sheet("save-button", save)

    def help_toggle(c, column, row):
        # Rows 0-2 tooltips on, 3-5 off.
        w, h = pal.frame("tooltip-button")
        look = Look(pal, row % 3, on=row < 3, accent=neutral)
        ghost(c, pal, 2, 2, w - 4, h - 4, look)
        glyphs.question(c, w / 2, h / 2 + look.dy, 8.5, look.content, 1.6)
    book.sheet("tooltip-button", help_toggle)

    def power_button(c, column, row):
        # Rows 0-2 power off (normal, over, down), 3-5 power on.
        w, h = pal.frame("bypass-button")
        on = row >= 3
        look = Look(pal, row % 3, on=on, accent=neutral)
        pill(c, pal, 4, 6, w - 8, h - 12, look)
        icon_colour = look.content
        if on:
            # The glyph carries both accents: the product's two halves.
            _power_gradient(c, pal, 24, h / 2 + look.dy, 6.0, 1.8, look.state)
        else:
            glyphs.power(c, 24, h / 2 + look.dy, 6.0, icon_colour, 1.8)
        draw.draw_text(c, "ON" if on else "OFF", 54, h / 2 + look.dy, "SemiBold",
                       pal.type("button-size"), look.content if not on else pal.colour("title"),
                       align="centre", valign="middle", tracking=pal.type("label-tracking"))
    book.sheet("bypass-button", power_button)

    # ---- module headers -------------------------------------------------------------------
    for name, accent in (("reverb-bypass", reverb), ("delay-bypass", delay)):
        def module_power(c, column, row, accent=accent, name=name):
            # Rows 0-2 module on, 3-5 module off.
            w, h = pal.frame(name)
            on = row < 3
            look = Look(pal, row % 3, on=on, accent=accent)
            if on:
                draw.soft_radial(c, w / 2, h / 2, w / 2, h / 2, draw.with_alpha(accent, 0.28))
            glyphs.power(c, w / 2, h / 2 + 0.5 + look.dy, 5.0, look.content, 1.6)
        book.sheet(name, module_power)

    for name, text, accent in (("reverb-label", "REVERB", reverb), ("delay-label", "DELAY", delay)):
        def header(c, column, row, text=text, accent=accent, name=name):
            # Row 0 active, row 1 inactive.
            w, h = pal.frame(name)
            colour = accent if row == 0 else pal.colour("label-dim")
            draw.draw_text(c, text, 4, h / 2, "Bold", 12.0, colour, valign="middle", tracking=2.2)
        book.sheet(name, header)

    for name, direction in (("ind-prev-mode", "left"), ("ind-next-mode", "right")):
        def step(c, column, row, direction=direction, name=name):
            w, h = pal.frame(name)
            colour = [pal.colour("icon"), pal.colour("title"), pal.colour("value", 0.7)][row]
            glyphs.chevron(c, w / 2, h / 2 + (0.5 if row == 2 else 0), 5.0, direction, colour, 2.0)
        book.sheet(name, step)

    def hamburger(c, column, row):
        # Rows: normal, over, open (pressed), disabled.
        w, h = pal.frame("hamburger-icon")
        colour = [pal.colour("label"), pal.colour("title"), pal.colour("value"),
                  pal.colour("label-dim")][row]
        glyphs.lines(c, 1, 2, w - 2, h - 4, colour, 1.5)
    book.sheet("hamburger-icon", hamburger)

    # ---- reverb controls ------------------------------------------------------------------
    def pre_delay_sync(c, column, row):
        # Rows 0-2 sync off, 3-5 sync on.
        w, h = pal.frame("pre-delay-sync-button")
        look = Look(pal, row % 3, on=row >= 3, accent=reverb)
        pill(c, pal, 0, 0, w, h, look)
        label_text(c, pal, "SYNC", w / 2, h / 2, look, size=8.5)
    book.sheet("pre-delay-sync-button", pre_delay_sync)

    def reset(c, column, row):
        w, h = pal.frame("overload-reset-button")
        look = Look(pal, row, on=True, accent=pal.colour("warning"))
        pill(c, pal, 0, 0, w, h, look, glow=False)
        glyphs.warning(c, 12, h / 2 + look.dy, 9, look.content, 1.3)
        draw.draw_text(c, "RESET", 20, h / 2 + look.dy, "SemiBold", 8.5, look.content,
                       valign="middle", tracking=1.0)
    book.sheet("overload-reset-button", reset)

    # ---- centre controls ------------------------------------------------------------------
    def mix_lock(c, column, row):
        # Rows 0-2 unlocked, 3-5 locked.
        w, h = pal.frame("mix-lock-button")
        locked = row >= 3
        look = Look(pal, row % 3, on=locked, accent=centre)
        if locked and look.state != DISABLED:
            draw.soft_radial(c, w / 2, h / 2 + 2, w / 2, h / 2, draw.with_alpha(centre, 0.22))
        glyphs.padlock(c, w / 2, h / 2 + 2 + look.dy, 12, look.content, 1.5, locked)
    book.sheet("mix-lock-button", mix_lock)

    routes = {"routing-01": (reverb, delay), "routing-02": (delay, reverb)}
    for name, (first, second) in routes.items():
        def series(c, column, row, first=first, second=second, name=name):
            # Row 0 selected; rows 1-3 unselected normal, over, down.
            w, h = pal.frame(name)
            selected = row == 0
            _route_series(c, pal, w, h, first, second, selected, row)
        book.sheet(name, series)

    def parallel(c, column, row):
        w, h = pal.frame("routing-03")
        _route_parallel(c, pal, w, h, row == 0, row)
    book.sheet("routing-03", parallel)

    def filter_handle(c, column, row):
        w, h = pal.frame("filter-slider-handle")
        _fader_cap(c, pal, w / 2, 17.0, 14.0, 26.0, delay)
    book.image("filter-slider-handle", lambda c: filter_handle(c, 0, 0))

    def blend_handle(c):
        w, h = pal.frame("blend-slider-handle")
        _round_handle(c, pal, w / 2, h / 2, 10.5, centre)
    book.image("blend-slider-handle", blend_handle)

    # ---- delay controls -------------------------------------------------------------------
    def pong(c, column, row):
        # Rows 0-2 ping-pong on, 3-5 off (the editor gives the on state rows 0-2).
        w, h = pal.frame("pong-button")
        on = row < 3
        look = Look(pal, row % 3, on=on, accent=delay)
        pill(c, pal, 0.0, 0.0, w, h, look)
        label_text(c, pal, "PING-PONG", w / 2, h / 2, look, size=7.5, tracking=0.8)
    book.sheet("pong-button", pong)

    segments = (("sync-bpm", "BPM", "left"), ("sync-sync", "SYNC", "middle"),
                ("sync-ms", "MS", "right"))
    for name, text, position in segments:
        def segment(c, column, row, name=name, text=text, position=position):
            # Row 0 selected; rows 1-3 unselected normal, over, down.
            w, h = pal.frame(name)
            selected = row == 0
            state = NORMAL if selected else [NORMAL, NORMAL, OVER, DOWN][row]
            look = Look(pal, state, on=selected, accent=delay)
            _segment(c, pal, w, h, position, look)
            label_text(c, pal, text, w / 2 + (0.5 if position == "left" else 0), h / 2, look,
                       size=8.5, tracking=0.9)
        book.sheet(name, segment)

    def tap(c, column, row):
        # Row 0 normal and over; row 1 pressed (flashes in the accent).
        w, h = pal.frame("tap-tempo-button")
        look = Look(pal, DOWN if row == 1 else NORMAL, on=row == 1, accent=delay)
        pill(c, pal, 0, 0, w, h, look, glow=True)
        label_text(c, pal, "TAP", w / 2, h / 2, look, size=9.0)
    book.sheet("tap-tempo-button", tap)

    # ---- credit screen ----------------------------------------------------------------------
    credit_buttons = (("pdf-button", "USER GUIDE", glyphs.document),
                      ("update-button", "VERSION HISTORY", glyphs.history),
                      ("support-button", "SUPPORT", glyphs.speech))
    for name, text, glyph in credit_buttons:
        def credit(c, column, row, name=name, text=text, glyph=glyph):
            w, h = pal.frame(name)
            look = Look(pal, row, accent=neutral)
            pill(c, pal, 0, 0, w, h, look)
            tw, _ = draw.text_size(c, text, "SemiBold", 10.5, tracking=1.2)
            total = 14 + 9 + tw - 1.2
            x = (w - total) / 2
            glyph(c, x + 7, h / 2 + look.dy, 13, look.content, 1.5)
            draw.draw_text(c, text, x + 23, h / 2 + look.dy, "SemiBold", 10.5, look.content,
                           valign="middle", tracking=1.2)
        book.sheet(name, credit)

    scales = (("gui-size-xs", "50%"), ("gui-size-s", "80%"), ("gui-size-default", "100%"),
              ("gui-size-l", "120%"), ("gui-size-xl", "150%"))
    for name, text in scales:
        def scale_button(c, column, row, name=name, text=text):
            # Row 0 normal; row 1 the current size (also shown under the mouse); row 2 pressed.
            w, h = pal.frame(name)
            current = row == 1
            look = Look(pal, [NORMAL, OVER, DOWN][row], on=current, accent=neutral)
            if row >= 1:
                draw.fill_rounded(c, 0, 0, w, h, h / 2, look.face)
                draw.stroke_rounded(c, 0, 0, w, h, h / 2, look.edge)
            colour = pal.colour("label") if row == 0 else pal.colour("title")
            draw.draw_text(c, text, w / 2, h / 2 + look.dy, "SemiBold", 10.0, colour,
                           align="centre", valign="middle", tracking=0.6)
        book.sheet(name, scale_button)

    def close(c, column, row):
        w, h = pal.frame("close-button")
        look = Look(pal, row)
        ghost(c, pal, 0, 0, w, h, look, radius=w / 2)
        glyphs.cross(c, w / 2, h / 2 + look.dy, 5.5, look.content, 1.75)
    book.sheet("close-button", close)

    # ---- dialogs and browser ----------------------------------------------------------------
    def dialog_button(name, text, kind):
        def frame(c, column, row):
            # Rows: normal, over, down, and disabled for four-row sheets.
            w, h = pal.frame(name)
            state = row
            if kind == "primary":
                look = Look(pal, state, on=True, accent=centre)
            elif kind == "danger":
                look = Look(pal, state, on=True, accent=pal.colour("warning"))
            else:
                look = Look(pal, state)
            pill(c, pal, 0.5, 0.5, w - 1, h - 1, look, radius=8)
            label_text(c, pal, text, w / 2, h / 2, look, size=10.5, tracking=1.2)
        return frame
    book.sheet("cancel-button", dialog_button("cancel-button", "CANCEL", "plain"))
    book.sheet("delete-button", dialog_button("delete-button", "DELETE", "danger"))
    book.sheet("save-new-button", dialog_button("save-new-button", "SAVE NEW", "primary"))
    book.sheet("overwrite-button", dialog_button("overwrite-button", "OVERWRITE", "plain"))
    book.sheet("ok-button", dialog_button("ok-button", "OK", "primary"))

    def collapse(c, column, row):
        # Rows 0-2 collapsed (pointing right), 3-5 expanded (pointing down).
        w, h = pal.frame("preset-collapse")
        look = Look(pal, row % 3)
        glyphs.chevron(c, w / 2, h / 2 + look.dy, 4.0, "right" if row < 3 else "down",
                       look.content, 1.6)
    book.sheet("preset-collapse", collapse)

    def trash(c, column, row):
        w, h = pal.frame("trash-button")
        look = Look(pal, row, on=row > 0, accent=pal.colour("warning"))
        if row > 0:
            ghost(c, pal, 2, 2, w - 4, h - 4, Look(pal, row), radius=6)
        glyphs.trash(c, w / 2, h / 2 + look.dy, 13, look.content, 1.4)
    book.sheet("trash-button", trash)

    def dev_menu(c):
        w, h = pal.frame("dev_menu")
        draw.fill_rounded(c, 0, 0, w, h, 6, pal.colour("button-face"))
        draw.stroke_rounded(c, 0, 0, w, h, 6, pal.colour("button-edge"))
        glyphs.dots(c, w / 2, h / 2, 12, pal.colour("icon"))
    book.image("dev_menu", dev_menu)


# ----------------------------------------------------------------------------- pieces

def _logo(c, pal, w, h, state, off):
    reverb, delay = pal.colour("reverb"), pal.colour("delay")
    title = pal.colour("title")
    if off:
        reverb, delay = draw.with_alpha(draw.grey(reverb), 0.55), draw.with_alpha(draw.grey(delay), 0.55)
        title = pal.colour("label-dim")
    if state == 1:
        reverb, delay, title = (draw.lighter(reverb, 0.2), draw.lighter(delay, 0.2),
                                draw.lighter(title, 0.3) if not off else pal.colour("label"))
    elif state == 2:
        reverb, delay, title = draw.darker(reverb, 0.15), draw.darker(delay, 0.15), draw.darker(title, 0.15)
    dy = 0.5 if state == 2 else 0.0
    _mark(c, 15, h / 2 + dy, 11.0, reverb, delay, glow=not off)
    draw.draw_text(c, "HALVANE", 34, h / 2 + dy, "Bold", 17.0, title, valign="middle", tracking=3.2)


def _mark(c, cx, cy, r, left, right, glow=True):
    """The product mark: a ring split into a reverb half and a delay half, offset like vanes."""
    def half(pc, a0, a1, ox):
        pc.new_path()
        pc.arc(cx + ox, cy, r, a0, a1)
    if glow:
        draw.soft_radial(c, cx, cy, r * 1.9, r * 1.9, draw.with_alpha(draw.mix(left, right, 0.5), 0.14))
    c.save()
    c.set_line_width(2.4)
    c.set_line_cap(1)
    half(c, math.radians(100), math.radians(260), -1.6)
    draw.source(c, left)
    c.stroke()
    half(c, math.radians(-80), math.radians(80), 1.6)
    draw.source(c, right)
    c.stroke()
    # The inner echo: a smaller arc on each side.
    c.set_line_width(1.6)
    c.new_path()
    c.arc(cx - 1.6, cy, r * 0.52, math.radians(110), math.radians(250))
    draw.source(c, draw.with_alpha(left, 0.75))
    c.stroke()
    c.new_path()
    c.arc(cx + 1.6, cy, r * 0.52, math.radians(-70), math.radians(70))
    draw.source(c, draw.with_alpha(right, 0.75))
    c.stroke()
    c.restore()


def _power_gradient(c, pal, cx, cy, r, width, state):
    import cairo
    reverb, delay = pal.colour("reverb"), pal.colour("delay")
    if state == OVER:
        reverb, delay = draw.lighter(reverb, 0.25), draw.lighter(delay, 0.25)
    elif state == DOWN:
        reverb, delay = draw.darker(reverb, 0.15), draw.darker(delay, 0.15)
    draw.soft_radial(c, cx, cy, r * 2.2, r * 2.2, draw.with_alpha(draw.mix(reverb, delay, 0.5), 0.2))
    g = cairo.LinearGradient(cx - r, cy, cx + r, cy)
    g.add_color_stop_rgba(0, *reverb)
    g.add_color_stop_rgba(1, *delay)
    c.save()
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    c.set_line_width(width)
    gap = math.radians(50)
    c.arc(cx, cy, r, -math.pi / 2 + gap, -math.pi / 2 - gap + 2 * math.pi)
    c.set_source(g)
    c.stroke()
    c.move_to(cx, cy - r * 1.25)
    c.line_to(cx, cy - r * 0.2)
    c.set_source(g)
    c.stroke()
    c.restore()


def _route_dot(c, x, y, r, colour):
    c.arc(x, y, r, 0, 2 * math.pi)
    draw.source(c, colour)
    c.fill()


def _route_colours(pal, first, second, selected, row):
    if selected:
        return first, second, pal.colour("title")
    dim = 0.5 if row == 1 else (0.75 if row == 2 else 0.4)
    line = pal.colour("icon") if row == 2 else pal.colour("icon-dim")
    return draw.with_alpha(first, dim), draw.with_alpha(second, dim), line


def _route_series(c, pal, w, h, first, second, selected, row):
    """Series routing: the first module on top flowing into the second below."""
    a, b, line = _route_colours(pal, first, second, selected, row)
    if selected:
        draw.soft_radial(c, w / 2, h / 2, w / 2, h / 2, draw.with_alpha(pal.colour("centre"), 0.28))
    cx = w / 2 + (0.5 if row == 3 else 0)
    top, bottom = 4.0, h - 4.0
    c.save()
    c.set_line_width(1.3)
    c.set_line_cap(1)
    c.set_line_join(1)
    draw.source(c, line)
    c.move_to(cx, top + 3.2)
    c.line_to(cx, bottom - 3.6)
    c.stroke()
    c.move_to(cx - 2.0, bottom - 5.4)
    c.line_to(cx, bottom - 3.4)
    c.line_to(cx + 2.0, bottom - 5.4)
    c.stroke()
    c.restore()
    _route_dot(c, cx, top, 2.6, a)
    _route_dot(c, cx, bottom, 2.6, b)


def _route_parallel(c, pal, w, h, selected, row):
    """Parallel routing: both modules side by side, joined below."""
    reverb, delay = pal.colour("reverb"), pal.colour("delay")
    a, b, line = _route_colours(pal, reverb, delay, selected, row)
    if selected:
        draw.soft_radial(c, w / 2, h / 2, w / 2, h / 2, draw.with_alpha(pal.colour("centre"), 0.28))
    dx = 0.5 if row == 3 else 0
    left, right, top, bottom = 4.5 + dx, w - 4.5 + dx, 3.5, h - 2.5
    c.save()
    c.set_line_width(1.3)
    c.set_line_cap(1)
    c.set_line_join(1)
    draw.source(c, line)
    c.move_to(left, top + 3)
    c.line_to(left, bottom - 2)
    c.curve_to(left, bottom, w / 2 + dx, bottom, w / 2 + dx, bottom)
    c.curve_to(w / 2 + dx, bottom, right, bottom, right, bottom - 2)
    c.line_to(right, top + 3)
    c.stroke()
    c.restore()
    _route_dot(c, left, top, 2.4, a)
    _route_dot(c, right, top, 2.4, b)


def _segment(c, pal, w, h, position, look):
    r = 6.0
    c.save()
    c.new_path()
    # Only the outer corners of the control are round.
    left_r = r if position == "left" else 0.0
    right_r = r if position == "right" else 0.0
    x0, y0, x1, y1 = 0.0, 0.0, float(w), float(h)
    c.move_to(x0 + left_r, y0)
    c.line_to(x1 - right_r, y0)
    if right_r:
        c.arc(x1 - right_r, y0 + right_r, right_r, -math.pi / 2, 0)
        c.arc(x1 - right_r, y1 - right_r, right_r, 0, math.pi / 2)
    else:
        c.line_to(x1, y0)
        c.line_to(x1, y1)
    c.line_to(x0 + left_r, y1)
    if left_r:
        c.arc(x0 + left_r, y1 - left_r, left_r, math.pi / 2, math.pi)
        c.arc(x0 + left_r, y0 + left_r, left_r, math.pi, 1.5 * math.pi)
    else:
        c.line_to(x0, y1)
        c.line_to(x0, y0)
    c.close_path()
    face = look.face if look.on or look.state != NORMAL else pal.colour("well")
    draw.source(c, face)
    c.fill()
    edge = pal.colour("button-edge")
    draw.source(c, edge)
    c.set_line_width(1.0)
    # Outline: top and bottom always; the left edge only on the first segment; the right edge
    # on every segment (it is the divider to the next one).
    c.new_path()
    c.move_to(x0 + (left_r if left_r else 0), y0 + 0.5)
    c.line_to(x1 - (right_r if right_r else 0), y0 + 0.5)
    c.move_to(x0 + (left_r if left_r else 0), y1 - 0.5)
    c.line_to(x1 - (right_r if right_r else 0), y1 - 0.5)
    c.stroke()
    if left_r:
        c.new_path()
        c.arc(x0 + left_r, y0 + left_r, left_r - 0.5, math.pi, 1.5 * math.pi)
        c.stroke()
        c.new_path()
        c.arc(x0 + left_r, y1 - left_r, left_r - 0.5, math.pi / 2, math.pi)
        c.stroke()
        c.move_to(x0 + 0.5, y0 + left_r)
        c.line_to(x0 + 0.5, y1 - left_r)
        c.stroke()
    if right_r:
        c.new_path()
        c.arc(x1 - right_r, y0 + right_r, right_r - 0.5, -math.pi / 2, 0)
        c.stroke()
        c.new_path()
        c.arc(x1 - right_r, y1 - right_r, right_r - 0.5, 0, math.pi / 2)
        c.stroke()
        c.move_to(x1 - 0.5, y0 + right_r)
        c.line_to(x1 - 0.5, y1 - right_r)
        c.stroke()
    else:
        c.move_to(x1 - 0.5, y0 + 1)
        c.line_to(x1 - 0.5, y1 - 1)
        c.stroke()
    if look.on:
        # Accent underline of the selected segment.
        c.rectangle(x0 + 6, y1 - 3, x1 - x0 - 12, 1.5)
        draw.source(c, draw.with_alpha(look.accent, 0.9))
        c.fill()
    c.restore()


def _fader_cap(c, pal, cx, cy, w, h, accent):
    x, y = cx - w / 2, cy - h / 2
    draw.blurred_layer(c, x, y, w, h, 2.0, lambda lc: draw.fill_rounded(
        lc, x, y + 1.5, w, h, 4, draw.with_alpha(pal.colour("knob-shadow"), 0.9)))
    draw.rounded_rect(c, x, y, w, h, 4)
    c.set_source(draw.vertical_gradient(y, y + h, [(0, pal.colour("knob-body-top")),
                                                   (1, pal.colour("knob-body-bottom"))]))
    c.fill()
    draw.stroke_rounded(c, x, y, w, h, 4, pal.colour("knob-rim"))
    c.save()
    c.set_line_cap(1)
    c.set_line_width(2.0)
    c.move_to(cx, y + 5)
    c.line_to(cx, y + h - 5)
    draw.source(c, accent)
    c.stroke()
    c.restore()


def _round_handle(c, pal, cx, cy, r, accent):
    draw.blurred_layer(c, cx - r, cy - r, 2 * r, 2 * r, 2.0, lambda lc: (
        lc.arc(cx, cy + 1.5, r, 0, 2 * math.pi),
        draw.source(lc, draw.with_alpha(pal.colour("knob-shadow"), 0.9)), lc.fill()))
    c.arc(cx, cy, r, 0, 2 * math.pi)
    c.set_source(draw.vertical_gradient(cy - r, cy + r, [(0, pal.colour("knob-body-top")),
                                                         (1, pal.colour("knob-body-bottom"))]))
    c.fill()
    c.arc(cx, cy, r - 0.5, 0, 2 * math.pi)
    c.set_line_width(1.0)
    draw.source(c, pal.colour("knob-rim"))
    c.stroke()
    c.arc(cx, cy, r * 0.36, 0, 2 * math.pi)
    draw.source(c, accent)
    c.fill()
