"""The 48 mode icons (24 reverb, 24 delay) and the eight placeholder icons "mode-icon-01".."08".

One line-icon family: every icon is drawn with the same round-capped stroke (the palette's
icon stroke, 2 px at 1x) inside a 40 x 40 box centred in its 56 x 56 frame. Row 0 is the lit
icon in the section's accent with a soft glow (the module is active); row 1 the dim icon (the
module is off or the power is off), as the module display shows them.
"""

import math

import cairo

from . import draw

BOX = 40.0


class Pen:
    """Strokes shapes in the 40 x 40 icon box."""

    def __init__(self, c, width):
        self.c = c
        self.width = width

    def _stroke(self):
        self.c.set_line_width(self.width)
        self.c.stroke()

    def line(self, x1, y1, x2, y2):
        self.c.move_to(x1, y1)
        self.c.line_to(x2, y2)
        self._stroke()

    def poly(self, points, close=False):
        self.c.move_to(*points[0])
        for p in points[1:]:
            self.c.line_to(*p)
        if close:
            self.c.close_path()
        self._stroke()

    def circle(self, cx, cy, r):
        self.c.new_sub_path()
        self.c.arc(cx, cy, r, 0, draw.TAU)
        self._stroke()

    def arc(self, cx, cy, r, a0, a1):
        """Arc in degrees, clockwise from 3 o'clock."""
        self.c.new_sub_path()
        self.c.arc(cx, cy, r, math.radians(a0), math.radians(a1))
        self._stroke()

    def ellipse(self, cx, cy, rx, ry, a0=0.0, a1=360.0):
        self.c.save()
        self.c.translate(cx, cy)
        self.c.scale(rx, ry)
        self.c.new_sub_path()
        self.c.arc(0, 0, 1, math.radians(a0), math.radians(a1))
        self.c.restore()
        self._stroke()

    def rect(self, x, y, w, h, r=0.0):
        draw.rounded_rect(self.c, x, y, w, h, r)
        self._stroke()

    def dot(self, x, y, r=1.7):
        self.c.new_sub_path()
        self.c.arc(x, y, r, 0, draw.TAU)
        self.c.fill()

    def curve(self, points):
        """A smooth curve through the points (Catmull-Rom)."""
        c = self.c
        c.move_to(*points[0])
        for i in range(len(points) - 1):
            p0 = points[max(0, i - 1)]
            p1, p2 = points[i], points[i + 1]
            p3 = points[min(len(points) - 1, i + 2)]
            c.curve_to(p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6,
                       p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6, p2[0], p2[1])
        self._stroke()

    def wave(self, x0, x1, cy, amp, cycles, phase=0.0, shape="sine", steps=None, envelope=None):
        """A waveform from x0 to x1 around cy."""
        n = steps or max(24, int(cycles * 24))
        pts = []
        for i in range(n + 1):
            t = i / n
            a = cycles * t + phase
            if shape == "sine":
                v = math.sin(a * draw.TAU)
            elif shape == "tri":
                f = a % 1.0
                v = 4 * f - 1 if f < 0.5 else 3 - 4 * f
            else:
                raise ValueError(shape)
            if envelope:
                v *= envelope(t)
            pts.append((x0 + (x1 - x0) * t, cy - amp * v))
        self.poly(pts)


# ----------------------------------------------------------------------------- reverb icons

def verb_ambiance(p):
    p.curve([(6, 14), (12, 11), (18, 14), (24, 17), (30, 14), (34, 12)])
    p.curve([(4, 21), (10, 18), (16, 21), (22, 24), (28, 21), (36, 18)])
    p.curve([(8, 28), (14, 25), (20, 28), (26, 31), (32, 28)])


def verb_arena(p):
    p.ellipse(20, 20, 16, 10)
    p.ellipse(20, 20, 9, 5)
    p.line(4, 20, 4, 25)
    p.line(36, 20, 36, 25)
    p.ellipse(20, 25, 16, 10, 0, 180)


def verb_bathroom(p):
    p.poly([(5, 19), (35, 19)])
    p.poly([(7, 19), (8, 27), (12, 31), (28, 31), (32, 27), (33, 19)])
    p.poly([(11, 19), (11, 9), (14, 6), (18, 6), (20, 9)])
    p.dot(20, 13, 1.5)
    p.line(13, 31, 12, 34)
    p.line(27, 31, 28, 34)


def verb_bloom(p):
    for i in range(6):
        a = math.radians(i * 60 - 90)
        cx, cy = 20 + 8.5 * math.cos(a), 20 + 8.5 * math.sin(a)
        p.circle(cx, cy, 5.2)
    p.dot(20, 20, 2.6)


def verb_cathedral(p):
    p.poly([(9, 36), (9, 17), (20, 4), (31, 17), (31, 36)])
    p.line(5, 36, 35, 36)
    p.circle(20, 17, 4)
    p.poly([(15, 36), (15, 27), (20, 23), (25, 27), (25, 36)])


def verb_choralchamber(p):
    for x, y in ((10, 18), (20, 13), (30, 18)):
        p.circle(x, y, 3.6)
        p.arc(x, y + 13, 7, 200, 340)


def verb_diamond(p):
    p.poly([(10, 8), (30, 8), (36, 16), (20, 34), (4, 16)], close=True)
    p.line(4, 16, 36, 16)
    p.poly([(14, 8), (12, 16), (20, 34), (28, 16), (26, 8)])


def verb_digitalroom(p):
    p.poly([(20, 4), (35, 12), (35, 28), (20, 36), (5, 28), (5, 12)], close=True)
    p.poly([(5, 12), (20, 20), (35, 12)])
    p.line(20, 20, 20, 36)
    for x, y in ((12, 23), (12, 29), (28, 23), (28, 29)):
        p.dot(x, y, 1.4)


def verb_dome(p):
    p.arc(20, 28, 14, 180, 360)
    p.line(4, 28, 36, 28)
    p.line(6, 34, 34, 34)
    p.line(20, 14, 20, 7)
    p.dot(20, 5, 1.7)
    p.line(12, 28, 12, 34)
    p.line(28, 28, 28, 34)


def verb_drumroom(p):
    p.ellipse(20, 19, 13, 5)
    p.line(7, 19, 7, 30)
    p.line(33, 19, 33, 30)
    p.ellipse(20, 30, 13, 5, 0, 180)
    p.line(9, 4, 19, 15)
    p.line(31, 4, 21, 15)


def verb_echochamber(p):
    p.rect(4, 4, 32, 32, 3)
    p.rect(10, 10, 20, 20, 2)
    p.rect(16, 16, 8, 8, 1)


def verb_goldhall(p):
    p.poly([(4, 14), (20, 5), (36, 14)], close=True)
    for x in (9, 16, 24, 31):
        p.line(x, 18, x, 31)
    p.line(4, 35, 36, 35)


def verb_hallway(p):
    p.rect(4, 4, 32, 32, 2)
    p.rect(14, 13, 12, 14, 1)
    p.line(5, 5, 14, 13)
    p.line(35, 5, 26, 13)
    p.line(5, 35, 14, 27)
    p.line(35, 35, 26, 27)


def verb_hollywood(p):
    pts = []
    for i in range(10):
        a = math.radians(-90 + i * 36)
        r = 15 if i % 2 == 0 else 6.5
        pts.append((20 + r * math.cos(a), 21 + r * math.sin(a)))
    p.poly(pts, close=True)


def verb_metallic(p):
    pts = [(20 + 16 * math.cos(math.radians(a)), 20 + 16 * math.sin(math.radians(a)))
           for a in range(-90, 270, 60)]
    p.poly(pts, close=True)
    p.circle(20, 20, 6.5)


def verb_newyork(p):
    p.poly([(4, 36), (4, 22), (10, 22), (10, 14), (16, 14), (16, 6), (19, 2), (22, 6), (22, 36)])
    p.poly([(22, 18), (29, 18), (29, 26), (36, 26), (36, 36)])
    p.line(2, 36, 38, 36)


def verb_plate(p):
    p.rect(5, 8, 30, 24, 2)
    for x, y in ((9, 12), (31, 12), (9, 28), (31, 28)):
        p.dot(x, y, 1.6)
    p.wave(11, 29, 20, 3.5, 1.5)


def verb_purechamber(p):
    p.circle(20, 20, 4)
    p.arc(20, 20, 10, -60, 60)
    p.arc(20, 20, 10, 120, 240)
    p.arc(20, 20, 16, -50, 50)
    p.arc(20, 20, 16, 130, 230)


def verb_radial(p):
    p.circle(20, 20, 5)
    for i in range(8):
        a = math.radians(i * 45)
        p.line(20 + 9.5 * math.cos(a), 20 + 9.5 * math.sin(a),
               20 + 16 * math.cos(a), 20 + 16 * math.sin(a))


def verb_room(p):
    p.rect(4, 7, 32, 28, 2)
    p.rect(10, 18, 9, 17, 1)
    p.dot(17, 27, 1.2)
    p.rect(24, 14, 7, 7, 1)


def verb_studioroom(p):
    p.rect(14, 3, 12, 19, 6)
    p.arc(20, 15, 10, 0, 180)
    p.line(20, 25, 20, 33)
    p.line(13, 36, 27, 36)
    p.line(14, 10, 26, 10)


def verb_vintagehall(p):
    for x in (4, 16, 28):
        p.poly([(x, 34), (x, 18)])
        p.arc(x + 4, 18, 4, 180, 360)
        p.poly([(x + 8, 18), (x + 8, 34)])
    p.line(2, 34, 38, 34)
    p.line(2, 9, 38, 9)


def verb_vintageplate(p):
    p.rect(4, 9, 32, 22, 2)
    pts = []
    for i in range(13):
        pts.append((9 + i * 22 / 12.0, 15 if i % 2 == 0 else 25))
    p.poly(pts)


def verb_vocalplate(p):
    p.rect(8, 4, 10, 16, 5)
    p.arc(13, 13, 8, 0, 180)
    p.line(13, 21, 13, 27)
    p.line(8, 28, 18, 28)
    p.arc(22, 12, 6, -45, 45)
    p.arc(22, 12, 11, -45, 45)
    p.line(4, 34, 36, 34)


# ----------------------------------------------------------------------------- delay icons

def delay_analogchorus(p):
    p.wave(4, 36, 20, 8, 1.5)
    p.wave(4, 36, 20, 8, 1.5, phase=0.18)


def delay_brightdigital(p):
    p.poly([(4, 30), (4, 18), (13, 18), (13, 30), (22, 30), (22, 18), (28, 18)])
    p.line(33, 4, 33, 14)
    p.line(28, 9, 38, 9)
    p.line(29.5, 5.5, 36.5, 12.5)
    p.line(36.5, 5.5, 29.5, 12.5)


def delay_colorfulmod(p):
    p.wave(4, 36, 24, 9, 2.5, envelope=lambda t: 0.35 + 0.65 * math.sin(math.pi * t))
    p.circle(20, 6, 3)


def delay_crunchy(p):
    p.poly([(3, 22), (8, 10), (11, 28), (15, 6), (19, 33), (23, 8), (26, 27), (30, 13), (33, 24),
            (37, 18)])


def delay_deepphase(p):
    pts = []
    for i in range(73):
        a = math.radians(i * 10)
        r = 2 + 14 * i / 72
        pts.append((20 + r * math.cos(a), 20 + r * math.sin(a)))
    p.poly(pts)


def delay_detuned(p):
    p.wave(4, 36, 20, 10, 1.0)
    p.wave(4, 36, 20, 7, 1.5)


def delay_dirty(p):
    p.wave(4, 36, 20, 9, 1.5)
    for x, y in ((8, 8), (15, 31), (24, 9), (31, 33), (35, 7), (5, 30)):
        p.dot(x, y, 1.5)


def _staircase(p, steps):
    pts = []
    n = steps
    w = 32.0 / n
    for i in range(n):
        v = math.sin((i + 0.5) / n * draw.TAU)
        y = 20 - 12 * v
        pts.append((4 + i * w, y))
        pts.append((4 + (i + 1) * w, y))
    p.poly(pts)


def delay_downsamplex2(p):
    _staircase(p, 10)


def delay_downsamplex4(p):
    _staircase(p, 5)


def delay_hifi(p):
    p.poly([(5, 15), (11, 15), (19, 8), (19, 32), (11, 25), (5, 25)], close=True)
    p.arc(20, 20, 8, -50, 50)
    p.arc(20, 20, 13, -50, 50)
    p.arc(20, 20, 18, -45, 45)


def delay_lofi(p):
    p.arc(20, 21, 13, 180, 360)
    p.rect(4, 21, 7, 12, 3)
    p.rect(29, 21, 7, 12, 3)


def delay_mellowdigital(p):
    pts = [(4, 26)]
    for i, x in enumerate((8, 16, 24, 32)):
        y = 12 if i % 2 == 0 else 26
        pts.append((x, y))
    p.curve([(4, 26), (7, 13), (12, 12), (17, 25), (22, 27), (27, 14), (32, 12), (36, 24)])


def delay_microshifter(p):
    p.line(13, 34, 13, 8)
    p.poly([(7, 14), (13, 7), (19, 14)])
    p.line(27, 6, 27, 32)
    p.poly([(21, 26), (27, 33), (33, 26)])


def delay_moderndigital(p):
    for i, h in enumerate((26, 19, 13, 8, 4)):
        x = 6 + i * 7
        p.line(x, 33, x, 33 - h)
    p.line(3, 36, 37, 36)


def delay_moderntape(p):
    p.rect(3, 8, 34, 24, 3)
    p.circle(13, 18, 4)
    p.circle(27, 18, 4)
    p.poly([(10, 32), (13, 27), (27, 27), (30, 32)])


def delay_oldradio(p):
    p.rect(4, 14, 32, 22, 4)
    p.line(10, 14, 28, 4)
    p.circle(14, 25, 5.5)
    p.line(25, 21, 31, 21)
    p.line(25, 25, 31, 25)
    p.line(25, 29, 31, 29)


def delay_oldtape(p):
    p.circle(11, 14, 8)
    p.circle(29, 14, 8)
    p.dot(11, 14, 1.8)
    p.dot(29, 14, 1.8)
    p.poly([(3, 14), (5, 33), (35, 33), (37, 14)])


def delay_reverse(p):
    for i, h in enumerate((4, 8, 13, 19)):
        x = 17 + i * 6
        p.line(x, 20 - h / 2, x, 20 + h / 2)
    p.poly([(12, 12), (4, 20), (12, 28)])
    p.line(4, 20, 13, 20)


def delay_scrambler(p):
    p.poly([(4, 11), (12, 11), (24, 29), (34, 29)])
    p.poly([(4, 29), (12, 29), (24, 11), (34, 11)])
    p.poly([(30, 7), (34, 11), (30, 15)])
    p.poly([(30, 25), (34, 29), (30, 33)])


def delay_spinphase(p):
    p.arc(20, 20, 13, 200, 330)
    p.arc(20, 20, 13, 20, 150)
    a = math.radians(330)
    x, y = 20 + 13 * math.cos(a), 20 + 13 * math.sin(a)
    p.poly([(x - 6, y - 1), (x, y), (x + 1, y - 6)])
    a = math.radians(150)
    x, y = 20 + 13 * math.cos(a), 20 + 13 * math.sin(a)
    p.poly([(x + 6, y + 1), (x, y), (x - 1, y + 6)])
    p.dot(20, 20, 2.2)


def delay_tape(p):
    p.circle(20, 20, 15)
    p.circle(20, 20, 4)
    for i in range(3):
        a = math.radians(-90 + i * 120)
        p.line(20 + 6.5 * math.cos(a), 20 + 6.5 * math.sin(a),
               20 + 12 * math.cos(a), 20 + 12 * math.sin(a))


def delay_telephone(p):
    p.curve([(9, 6), (5, 10), (6, 20), (14, 30), (24, 35), (31, 34), (34, 30)])
    p.poly([(9, 6), (15, 12), (12, 16)])
    p.poly([(34, 30), (28, 24), (24, 27)])
    p.arc(26, 14, 6, -90, 0)
    p.arc(26, 14, 11, -90, 0)


def delay_timetravel(p):
    p.arc(20, 21, 14, -30, 250)
    a = math.radians(-30)
    x, y = 20 + 14 * math.cos(a), 21 + 14 * math.sin(a)
    p.poly([(x - 1, y - 7), (x, y), (x + 6, y - 2)])
    p.poly([(20, 12), (20, 21), (26, 25)])


def delay_walkietalkie(p):
    p.rect(10, 12, 20, 26, 4)
    p.line(14, 12, 14, 2)
    p.line(15, 18, 25, 18)
    p.line(15, 22, 25, 22)
    p.line(15, 26, 25, 26)
    p.circle(20, 32, 2)


REVERB_ICONS = {
    "verb-ambiance": verb_ambiance, "verb-arena": verb_arena, "verb-bathroom": verb_bathroom,
    "verb-bloom": verb_bloom, "verb-cathedral": verb_cathedral,
    "verb-choralchamber": verb_choralchamber, "verb-diamond": verb_diamond,
    "verb-digitalroom": verb_digitalroom, "verb-dome": verb_dome, "verb-drumroom": verb_drumroom,
    "verb-echochamber": verb_echochamber, "verb-goldhall": verb_goldhall,
    "verb-hallway": verb_hallway, "verb-hollywood": verb_hollywood, "verb-metallic": verb_metallic,
    "verb-newyork": verb_newyork, "verb-plate": verb_plate, "verb-purechamber": verb_purechamber,
    "verb-radial": verb_radial, "verb-room": verb_room, "verb-studioroom": verb_studioroom,
    "verb-vintagehall": verb_vintagehall, "verb-vintageplate": verb_vintageplate,
    "verb-vocalplate": verb_vocalplate,
}

DELAY_ICONS = {
    "delay-analogchorus": delay_analogchorus, "delay-brightdigital": delay_brightdigital,
    "delay-colorfulmod": delay_colorfulmod, "delay-crunchy": delay_crunchy,
    "delay-deepphase": delay_deepphase, "delay-detuned": delay_detuned, "delay-dirty": delay_dirty,
    "delay-downsamplex2": delay_downsamplex2, "delay-downsamplex4": delay_downsamplex4,
    "delay-hifi": delay_hifi, "delay-lofi": delay_lofi, "delay-mellowdigital": delay_mellowdigital,
    "delay-microshifter": delay_microshifter, "delay-moderndigital": delay_moderndigital,
    "delay-moderntape": delay_moderntape, "delay-oldradio": delay_oldradio,
    "delay-oldtape": delay_oldtape, "delay-reverse": delay_reverse,
    "delay-scrambler": delay_scrambler, "delay-spinphase": delay_spinphase,
    "delay-tape": delay_tape, "delay-telephone": delay_telephone,
    "delay-timetravel": delay_timetravel, "delay-walkietalkie": delay_walkietalkie,
}

# The placeholders the layout places before the module displays show their modes' icons.
PLACEHOLDERS = {
    "mode-icon-01": ("reverb", verb_goldhall), "mode-icon-02": ("reverb", verb_room),
    "mode-icon-03": ("reverb", verb_plate), "mode-icon-04": ("reverb", verb_cathedral),
    "mode-icon-05": ("delay", delay_tape), "mode-icon-06": ("delay", delay_moderndigital),
    "mode-icon-07": ("delay", delay_analogchorus), "mode-icon-08": ("delay", delay_lofi),
}


def draw_icon(c, pal, icon, accent, lit):
    w, h = pal.frame("mode-icon")
    width = pal.stroke("icon")

    def strokes(ic, colour):
        ic.save()
        ic.translate((w - BOX) / 2, (h - BOX) / 2)
        ic.set_line_cap(cairo.LINE_CAP_ROUND)
        ic.set_line_join(cairo.LINE_JOIN_ROUND)
        draw.source(ic, colour)
        icon(Pen(ic, width))
        ic.restore()

    if lit:
        draw.soft_radial(c, w / 2, h / 2, w / 2, h / 2, draw.with_alpha(accent, 0.10))
        draw.blurred_layer(c, 0, 0, w, h, 2.2, lambda lc: strokes(lc, draw.with_alpha(accent, 0.9)))
        strokes(c, draw.lighter(accent, 0.12))
    else:
        strokes(c, pal.colour("icon-dim"))


def register(book):
    pal = book.palette
    accents = {"reverb": pal.colour("reverb"), "delay": pal.colour("delay")}
    sets = [(name, "reverb", fn) for name, fn in REVERB_ICONS.items()]
    sets += [(name, "delay", fn) for name, fn in DELAY_ICONS.items()]
    sets += [(name, section, fn) for name, (section, fn) in PLACEHOLDERS.items()]
    for name, section, fn in sets:
        book.sheet(name, lambda c, column, row, fn=fn, section=section:
                   draw_icon(c, pal, fn, accents[section], lit=row == 0), key="mode-icon")
