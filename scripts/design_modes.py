#!/usr/bin/env python3
"""Writes the mode content of the full edition from the designs below.

Usage: design_modes.py [--check] [--output-dir resources]

Every reverb mode is an algorithm description for the algorithmic reverb (folder Algorithms/)
plus a background preset (folder Reverb/); every delay mode a background preset (folder Delay/);
both mode indexes list them; the spaces that reverb modes play as impulse responses go into the
renderer's configuration (impulse-responses/impulse-responses.json). The files are the readable sources the build packs into the mode
archive; this script is how they are made, so edit the designs here and run it again. With
--check nothing is written: the script fails when a file differs from what it would write.
"""

import argparse
import math
import os
import sys

RATE = 48000.0  # the rate the delay lengths are chosen for (whole, mutually prime samples)

# The decay knob's plain value from its normalised position (0.2 .. 75 s, 4 s at 40 %).
DECAY = "(0.2 + 74.8 * pow(reverbDecayTime, 3.252043))"


def ms(samples):
    """Milliseconds of a delay of `samples` at 48 kHz, as written in the descriptions."""
    return round(samples * 1000.0 / RATE, 3)


def spread_lengths(targets_ms, taken=()):
    """Delay lengths in samples near the targets (ms), pairwise coprime (with each other and
    with `taken`), chosen so the loops (two samples longer) fall evenly on the residues modulo
    4 and 8: otherwise many loops would be in phase at a quarter or an eighth of the sample rate
    and ring there."""
    chosen = []
    for target in targets_ms:
        centre = int(round(target * RATE / 1000.0))
        best = None
        for distance in range(0, 2000):
            for candidate in (centre + distance, centre - distance):
                if candidate < 8 or any(math.gcd(candidate, other) != 1 for other in chosen + list(taken)):
                    continue
                loop8 = (candidate + 2) % 8
                if sum(1 for c in chosen if (c + 2) % 8 == loop8) >= (len(targets_ms) + 3) // 4:
                    continue
                loop4 = (candidate + 2) % 4
                if sum(1 for c in chosen if (c + 2) % 4 == loop4) >= (len(targets_ms) + 1) // 2:
                    continue
                best = candidate
                break
            if best is not None:
                break
        chosen.append(best)
    return chosen


def fmt(value):
    text = f"{value:.6f}".rstrip("0").rstrip(".")
    return text if text not in ("", "-0") else "0"


class Xml:
    """A tiny indenting XML writer."""

    def __init__(self):
        self.lines = ['<?xml version="1.0" encoding="UTF-8"?>']
        self.depth = 0

    def comment(self, text):
        lines = text.strip("\n").split("\n")
        if len(lines) == 1:
            self.lines.append("  " * self.depth + f"<!-- {lines[0]} -->")
        else:
            self.lines.append("  " * self.depth + "<!-- " + lines[0])
            for line in lines[1:]:
                self.lines.append("  " * self.depth + ("     " + line if line else ""))
            self.lines[-1] += " -->"

    def open(self, element, **attributes):
        self.lines.append("  " * self.depth + f"<{element}{self._attributes(attributes)}>")
        self.depth += 1

    def close(self, element):
        self.depth -= 1
        self.lines.append("  " * self.depth + f"</{element}>")

    def leaf(self, element, **attributes):
        self.lines.append("  " * self.depth + f"<{element}{self._attributes(attributes)}/>")

    def text(self):
        return "\n".join(self.lines) + "\n"

    @staticmethod
    def _attributes(attributes):
        out = ""
        for key, value in attributes.items():
            key = key.rstrip("_")
            value = str(value).replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;")
            value = value.replace("&amp;#8734;", "&#8734;")
            out += f' {key}="{value}"'
        return out


# ---------------------------------------------------------------------------------------------
# Algorithm descriptions

def loop_decay(shortening):
    """Expression: the decay the loop gains aim at: the knob's, shorter below 2 s by up to
    `shortening` (its share at 0.5 s), where the early sound would otherwise lengthen the
    measured decay of the middle octaves."""
    if not shortening:
        return DECAY
    return f"({DECAY} * (1 - {fmt(shortening)} * max(0, min(1, (2 - {DECAY}) / 1.5))))"


def decay_gain(seconds, shortening=0.0):
    """Expression: the gain that loses 60 dB in the decay time over `seconds` of loop."""
    return f"pow(10, -3 * {fmt(seconds)} / {loop_decay(shortening)})"


def colour(source):
    """Expression: a colour knob's plain value (-1 .. 1) from its normalised position."""
    return f"(2 * {source} - 1)"


def log_cutoff(expression):
    """Expression: a cutoff in Hz as the normalised position of a 20 Hz .. 20 kHz log range."""
    return f"(log(max(20, min(20000, {expression})) / 20) / log(1000))"


def put_value(x, name, value):
    if isinstance(value, str):
        lo, hi = FIELD_WINDOWS[name]
        x.open("Value", name=name)
        x.leaf("ConfigurableParamMapper", sourceId=value, min=lo, max=hi)
        x.close("Value")
    else:
        x.leaf("Value", name=name, value=fmt(value))


# The plain window a mapped field's expression (0 .. 1) is scaled into.
FIELD_WINDOWS = {
    "feedbackGain": ("0", "1"),
    "preFeedbackGain": ("0", "1"),
    "feedforwardGain": ("0", "1"),
    "inputGain": ("0", "1"),
    "outputGain": ("0", "1"),
    "lpfCutoff": ("20", "20000"),
    "lfoDepthMS": ("0", "100"),
    "filterNodeGain": ("-24", "24"),
    "filterNodeCutoff": ("20", "20000"),
}


def delay_node(x, channel, samples, **f):
    """A Delay node `samples` long (at 48 kHz) on one channel ("Left", "Mid", "Right")."""
    attributes = {"type": "Delay", "delayChannel": channel, "filterType": f.get("filter", "Off")}
    if f.get("post_lpf"):
        attributes["outputPostLPF"] = "1"
    if not f.get("ff_post_feedback", True):
        attributes["feedforwardPostFeedback"] = "0"
    if f.get("lfo"):
        attributes["lfoShape"] = f["lfo"][0]
    x.open("Node", **attributes)
    put_value(x, "delayLengthMS", ms(samples))
    for key, name in (("input", "inputGain"), ("pre", "preFeedbackGain"), ("fb", "feedbackGain"),
                      ("ff", "feedforwardGain"), ("output", "outputGain"), ("cutoff", "lpfCutoff")):
        if key in f and f[key] is not None:
            put_value(x, name, f[key])
    if f.get("lfo"):
        put_value(x, "lfoPeriodMS", f["lfo"][1])
        put_value(x, "lfoDepthMS", f["lfo"][2])
    x.close("Node")


def allpass(x, channel, samples, gain, lfo=None):
    """A Schroeder all-pass diffuser: feedback g, feed-forward -g, no damping."""
    delay_node(x, channel, samples, fb=gain, ff=-gain, lfo=lfo)


def hf_cutoff(seconds, hf_ratio, colour_source="reverbColor"):
    """Expression: the damping cutoff (Hz, 20 .. 20000) of a loop `seconds` long whose 8 kHz
    decay time is `hf_ratio` times the decay time (analogue one-pole approximation); "Reverb Hi
    Color" lengthens (+1: ratio x 2, up to none) or shortens (-1: ratio / 2) it."""
    ratio = f"min(0.98, {hf_ratio} * pow(2, {colour(colour_source)}))"
    loss = f"(6 * {fmt(seconds)} / {DECAY} * (1 / {ratio} - 1))"   # in bels
    wanted = f"8000 / pow(max(0.000001, pow(10, {loss}) - 1), 0.5)"
    # The 2 kHz octave must keep its decay time: at most 5 % of the loop's loss at 2.4 kHz.
    lowest = f"2400 / pow(max(0.000001, pow(10, 0.3 * {fmt(seconds)} / {DECAY}) - 1), 0.5)"
    # Away from the neutral colour the bound moves with it (an octave and a half either way), so
    # "Reverb Hi Color" darkens or opens the decay of the upper mids too.
    return f"max(20, min(20000, max({wanted}, {lowest} * pow(2, 1.5 * {colour(colour_source)}))))"


def damping_loss_db(cutoff, frequency):
    """Expression: the loss in dB at `frequency` of the reverb's one-pole damping filter at
    `cutoff` Hz (its coefficient as the reverb computes it, at 48 kHz)."""
    c = f"(2 * (cos(2 * pi() * {cutoff} / 48000) - 1))"
    a = f"(1 - ({c} + pow({c} * {c} - 4 * {c}, 0.5)) / 2)"
    cos_f = fmt(math.cos(2 * math.pi * frequency / RATE))
    return f"(4.342945 * log((1 - 2 * {a} * {cos_f} + {a} * {a}) / ((1 - {a}) * (1 - {a}))))"


def tank(x, lines, *, coupling=-0.5, feedforward=0.0, output=1.0, hf_ratio=0.5, width=0.0, comment=None,
         reference_hz=1100.0, shortening=0.0):
    """A feedback delay network: `lines` Delay nodes (samples, channel, lfo, damped) in a
    Parallel Group whose own feedback, fed to every line, makes the loop matrix
    I - 2/N (a Householder reflection) times each line's decay gain. A damped line's gain is
    raised by its filter's loss at `reference_hz`, so the middle octaves decay in the set time."""
    if comment:
        x.comment(comment)
    x.open("Node", type="Group", routing="Parallel", filterType="Off", feedforwardPostFeedback="0")
    put_value(x, "feedbackGain", coupling)
    put_value(x, "feedbackWidth", width)
    if feedforward:
        put_value(x, "feedforwardGain", feedforward)
    put_value(x, "outputGain", output)
    for samples, channel, lfo, damped in lines:
        seconds = (samples + 2) / RATE   # the loop is two samples longer than the delay
        f = dict(lfo=lfo, post_lpf=True)
        if damped:
            cutoff = hf_cutoff(seconds, hf_ratio)
            gain = f"pow(10, (-60 * {fmt(seconds)} / {loop_decay(shortening)} + {damping_loss_db(cutoff, reference_hz)}) / 20)"
            f["filter"] = "DampingLPF"
            f["cutoff"] = log_cutoff(cutoff)
        else:
            gain = decay_gain(seconds, shortening)
        f["fb"] = f["output"] = gain
        delay_node(x, channel, samples, **f)
    x.close("Node")


def diffusion_network(x, lengths, decay_seconds, output=1.0):
    """A small feedback delay network on the mono sum that turns every input sample into a
    dense, quickly decaying burst: `lengths` undamped delays in a Householder loop, each losing
    60 dB in `decay_seconds`."""
    n = len(lengths)
    x.open("Node", type="Group", routing="Parallel", filterType="Off")
    put_value(x, "feedbackGain", -2.0 / n)
    put_value(x, "feedbackWidth", 0.0)
    put_value(x, "outputGain", output)
    for samples in lengths:
        gain = 10.0 ** (-3.0 * (samples + 2) / RATE / decay_seconds)
        delay_node(x, "Mid", samples, fb=round(gain, 5), output=round(gain, 5))
    x.close("Node")


def write_network(path, name, build, comment):
    x = Xml()
    x.comment(comment)
    x.open("Algorithm", name=name)
    build(x)
    x.close("Algorithm")
    return x.text()


def early_level(gain):
    """Expression: an early part's gain, lowered below a decay time of 2 s as (decay / 2) ^ 0.75.
    In a room, the absorption that shortens the decay weakens the reflections too; without it
    the early sound would outweigh a short tail."""
    return f"{fmt(gain)} * min(1, pow({DECAY} / 2, 0.75))"


def balanced_sides(lengths):
    """Left and right channels for the lines, each side taking short and long ones alike."""
    order = sorted(range(len(lengths)), key=lambda i: lengths[i])
    pattern = ["Left", "Right", "Right", "Left"]
    sides = [None] * len(lengths)
    for rank, i in enumerate(order):
        sides[i] = pattern[rank % 4]
    return sides


class ReverbDesign:
    """One reverb mode: its name, icon and category, the algorithm's network and the settings
    its background preset gives the reverb module."""

    def __init__(self, name, key, category, **d):
        self.name, self.key, self.category = name, key, category
        self.icon = d.pop("icon", "verb-" + key)
        self.algo = d.pop("algo", key)
        self.d = d

    def get(self, key, default=None):
        return self.d.get(key, default)


def diffuser_lengths(targets_ms, taken=()):
    """Lengths for near-all-pass diffusers: coprime with each other and with `taken`."""
    return spread_lengths(targets_ms, taken)


def network_comment(d):
    lengths = spread_lengths(d.get("lines"))
    damped = d.get("damped", "all")
    damped_text = "all damped" if damped == "all" else f"the {damped} longest damped"
    taps = d.get("er") or ()
    chains = d.get("output_diffusers")
    parts = [f"{d.get('algorithm_name', d.name)}: {d.get('summary', '').strip()}",
             "",
             "Written by scripts/design_modes.py (edit the design there). Signal flow:"]
    if taps:
        combs = sum(1 for tap in taps if len(tap) > 3)
        kind = ("damped taps" if not combs else "short damped combs (taps that recirculate)" if combs == len(taps)
                else f"damped taps ({combs} recirculating as short combs)")
        parts.append(f"- early reflections: {len(taps)} {kind} from {ms(taps[0][0]):g} to {ms(taps[-1][0]):g} ms;")
    diffusers = d.get("input_diffusers", [(331, 0.6, 4000), (241, 0.6, 4000)])
    if d.get("stages"):
        parts.append("- a swell: delayed copies of the input with rising levels feed the network;")
    parts.append(f"- {len(diffusers)} input diffuser(s) on the mono sum (near all-passes with damping);")
    parts.append(f"- a feedback delay network of {len(lengths)} modulated lines, {ms(min(lengths)):g} to {ms(max(lengths)):g} ms,"
                 f" {damped_text}; the group's feedback of -0.5 feeds minus a quarter of all lines'")
    parts.append("  outputs to every line, which with each line's own feedback makes the loop matrix a Householder")
    parts.append("  reflection (lossless mixing) times the lines' decay gains;")
    if chains:
        parts.append(f"- {chains[0]} modulated diffusers per side after the network.")
    parts += ["",
              "Mappings: each line loses 60 dB in \"reverbDecayTime\" (its gain pow(10, -3 loop / decay), raised",
              "by its damping filter's loss at the reference frequency); damping cutoffs give the 8 kHz",
              "octave a decay of a set share of the decay time, which \"reverbColor\" (Hi Color) doubles or",
              "halves; \"reverbDepth\" sets the late level from -30 dB (0 %) to the full level (100 %);",
              "\"reverbMod\" (Low Color) drives the closing low shelf from -9 to +9 dB; below a decay of",
              "2 s the early parts come down as (decay / 2) ^ 0.75."]
    return "\n".join(parts)


def reverb_network(design):
    """The algorithm description of a reverb mode (see the README of this folder for the
    building blocks)."""
    d = design
    x = Xml()
    x.comment(network_comment(d))
    x.open("Algorithm", name=d.get("algorithm_name", d.name))
    x.open("Node", type="Group", routing="Series")
    x.open("Node", type="Group", routing="Parallel")

    taps = d.get("er")
    if taps:
        x.comment("Early reflections: damped taps, each on one side")
        x.open("Node", type="Group", routing="Parallel")
        put_value(x, "outputGain", early_level(d.get("er_gain", 0.5)))
        for samples, side, gain, *feedback in taps:  # a tap with a feedback recirculates: a short comb
            delay_node(x, side, samples, output=gain, fb=feedback[0] if feedback else None, filter="DampingLPF",
                       cutoff=d.get("er_cutoff", 8000), post_lpf=True)
        x.close("Node")

    x.comment("Late reverberation: diffusion, the feedback delay network, one diffusion chain per side")
    x.open("Node", type="Group", routing="Series")
    late = d.get("late_gain", 0.5)
    put_value(x, "outputGain", f"{fmt(late)} * pow(10, 1.5 * (reverbDepth - 1))")
    for stage in d.get("stages", ()):
        stage(x, d)
    taken = []
    for samples, gain, cutoff in d.get("input_diffusers", [(331, 0.6, 4000), (241, 0.6, 4000)]):
        delay_node(x, "Mid", samples, fb=gain, ff=-gain, filter="DampingLPF", cutoff=cutoff, post_lpf=True)
        taken.append(samples)

    lengths = spread_lengths(d.get("lines"), taken)
    sides = balanced_sides(lengths)
    damped = d.get("damped", "all")
    longest = sorted(lengths)[-damped:] if isinstance(damped, int) else lengths
    depth, period = d.get("lfo", (12, 1500))
    lines = []
    for i, samples in enumerate(lengths):
        shape = "RandomLinear" if i % 3 == 2 else "Sine"
        lines.append((samples, sides[i], (shape, round(period * (0.75 + 0.5 * ((i * 5) % 8) / 7)), depth + (i % 3) * 2),
                      samples in longest))
    tank(x, lines, feedforward=early_level(d.get("feedforward", 0.5)), hf_ratio=d.get("hf", 0.5), output=d.get("tank_gain", 1.0),
         reference_hz=d.get("reference_hz", 1100.0 if damped != "all" else 1250.0), shortening=d.get("shortening", 0.0))

    chains = d.get("output_diffusers")
    if chains:
        count, gain, cutoff = chains
        targets = d.get("output_lengths", (3.1, 4.9, 6.8, 9.4, 12.7, 3.4, 5.3, 7.3, 10.1, 13.6))
        half = len(targets) // 2
        lengths = diffuser_lengths(targets[:count] + targets[half:half + count], taken + lengths)
        depth, period = d.get("diffuser_lfo", (6, 450))
        x.open("Node", type="Group", routing="Parallel")
        for side, chain in (("Left", lengths[:count]), ("Right", lengths[count:])):
            x.open("Node", type="Group", routing="Series")
            for i, samples in enumerate(chain):
                lfo = ("RandomLinear" if i % 2 else "Sine", period + 67 * i + (37 if side == "Right" else 0), depth)
                delay_node(x, side, samples, fb=gain, ff=-gain, filter="DampingLPF", cutoff=cutoff, post_lpf=True, lfo=lfo)
            x.close("Node")
        x.close("Node")
    x.close("Node")
    x.close("Node")

    x.comment('"Reverb Low Color": a low shelf of -9 to +9 dB')
    x.open("Node", type="Filter", filterNodeType="Low Shelf")
    put_value(x, "filterNodeCutoff", d.get("low_hz", 250))
    bias = d.get("low_bias_db", 0.0)
    put_value(x, "filterNodeGain", f"(({fmt(bias)} + 9 * {colour('reverbMod')}) + 24) / 48")
    x.close("Node")
    x.close("Node")
    x.close("Algorithm")
    return x.text()


# ---------------------------------------------------------------------------------------------
# Reverb modes

def geometry_taps(size, source, listener, count, max_ms, absorption=0.1):
    """Early reflections of a shoebox room for an algorithmic mode: the `count` loudest
    reflections within `max_ms`, as (samples, side, gain)."""
    import room_acoustics
    room = room_acoustics.Room(size, [(absorption,) * 3] * 3, source, listener)
    return [(max(8, int(round(delay * RATE))), side, round(gain, 3))
            for delay, side, gain in room.strongest_reflections(count, max_ms / 1000.0)]


def swell_stage(taps):
    """A stage before the tank that feeds it delayed copies of the input with rising levels,
    so the reverberation swells instead of starting at once: (ms, gain) pairs plus the input
    itself at gain `taps[0]`."""
    def build(x, d):
        x.open("Node", type="Group", routing="Parallel")
        for ms_delay, gain in taps:
            delay_node(x, "Mid", int(round(ms_delay * RATE / 1000.0)), output=gain)
        x.close("Node")
    return build


HALL_LINES = (90, 100, 110, 120, 130, 142, 155, 170)
MID_LINES = (45, 51, 57, 63, 70, 77, 85, 94)
ROOM_LINES = (28, 32, 37, 42, 47, 53, 59, 66)
PLATE_LINES = (22, 26, 30, 35, 40, 46, 52, 60)

def room(size, walls, floor, source, listener, seconds, mixing, seed, scatter=0.15, spacing=0.3, aim=50.0, diffuse_db=0.0):
    """A space rendered as an impulse response: its geometry and the part of its sound the
    response holds (see render_impulse_responses.py)."""
    return {"seconds": seconds, "fadeSeconds": round(seconds * 0.4, 3), "mixingSeconds": mixing, "diffuseDb": diffuse_db,
            "seed": seed, "room": {"size": list(size), "absorption": [list(walls), list(walls), list(floor)],
                                   "source": list(source), "listener": list(listener), "spacing": spacing, "aim": aim,
                                   "scatter": scatter}}


HALL_LINES = (90, 100, 110, 120, 130, 142, 155, 170)
BIG_LINES = (100, 112, 124, 136, 150, 165, 180, 196)
MID_LINES = (45, 51, 57, 63, 70, 77, 85, 94)
ROOM_LINES = (28, 32, 37, 42, 47, 53, 59, 66)
SMALL_LINES = (19, 22, 25, 29, 33, 37, 42, 47)
PLATE_LINES = (22, 26, 30, 35, 40, 46, 52, 60)

REVERB_MODES = [
    # Rooms: the rendered room gives the early sound, a compact network the tail.
    ReverbDesign("Room", "room", "Rooms", convolution_db=15, lines=ROOM_LINES, damped=2, hf=0.5, feedforward=0.0, output_diffusers=(3, 0.7, 2500), diffuser_lfo=(8, 450),
                 ir=room((6.5, 8.0, 3.0), (0.08, 0.12, 0.2), (0.12, 0.2, 0.3), (3.0, 6.2, 1.5), (3.5, 2.4, 1.4), 0.10, 0.035, 101),
                 summary="a medium room with plastered walls and a wooden floor."),
    ReverbDesign("Studio Room", "studioroom", "Rooms", convolution_db=15.5, lines=ROOM_LINES, damped=2, hf=0.4, feedforward=0.0,
                 output_diffusers=(3, 0.7, 5000), tone_hz=4000,
                 ir=room((7.0, 9.0, 3.3), (0.2, 0.35, 0.5), (0.25, 0.4, 0.55), (3.3, 6.8, 1.5), (3.8, 2.8, 1.3), 0.09, 0.03, 102,
                         scatter=0.3, diffuse_db=4.0),
                 summary="a treated recording room: controlled, dark early reflections, a smooth short tail."),
    ReverbDesign("Drum Room", "drumroom", "Rooms", convolution_db=16, lines=ROOM_LINES, damped=2, hf=0.6, feedforward=0.0, output_diffusers=(3, 0.7, 2500), diffuser_lfo=(8, 450),
                 ir=room((9.0, 11.0, 4.5), (0.05, 0.07, 0.1), (0.08, 0.1, 0.15), (4.2, 7.5, 1.0), (5.0, 3.0, 2.0), 0.12, 0.04, 103),
                 summary="a live room with hard walls for drums: punchy, bright early reflections."),
    ReverbDesign("Bathroom", "bathroom", "Rooms", convolution_db=17, lines=SMALL_LINES, damped=2, reference_hz=1100.0, hf=0.75, feedforward=0.0, output_diffusers=(3, 0.7, 2500), diffuser_lfo=(8, 450),
                 ir=room((2.4, 2.8, 2.5), (0.02, 0.03, 0.04), (0.02, 0.03, 0.05), (1.0, 2.0, 1.5), (1.4, 0.8, 1.6), 0.08, 0.015, 104),
                 summary="a small tiled room: dense, bright, hard reflections."),
    ReverbDesign("Hallway", "hallway", "Rooms", convolution_db=15, lines=ROOM_LINES, damped=2, hf=0.55, feedforward=0.0, output_diffusers=(3, 0.65, 2500), diffuser_lfo=(8, 450),
                 ir=room((1.9, 18.0, 2.7), (0.04, 0.06, 0.1), (0.06, 0.1, 0.15), (0.95, 13.0, 1.6), (0.9, 3.0, 1.6), 0.14, 0.06, 105,
                         scatter=0.08),
                 summary="a long, narrow corridor: flutter between its walls and late reflections from its end."),
    ReverbDesign("Ambiance", "ambiance", "Rooms", convolution_db=14.5, lines=SMALL_LINES, damped=2, reference_hz=1100.0, hf=0.45, feedforward=0.0, output_diffusers=(3, 0.7, 2500), diffuser_lfo=(8, 450),
                 late_gain=0.35,
                 ir=room((5.0, 6.0, 3.0), (0.1, 0.15, 0.2), (0.15, 0.2, 0.3), (2.2, 4.4, 1.5), (2.8, 1.8, 1.5), 0.07, 0.025, 106),
                 summary="room sound without an obvious tail: early reflections that place a source in a space."),
    ReverbDesign("Digital Room", "digitalroom", "Rooms", lines=ROOM_LINES, damped=2, reference_hz=1100.0, hf=0.65, feedforward=0.7,
                 output_diffusers=(4, 0.7, 9000), lfo=(8, 1200), input_diffusers=[(331, 0.6, 5000), (241, 0.6, 5000), (157, 0.6, 5000)],
                 er=geometry_taps((5.0, 6.0, 3.0), (2.0, 4.5, 1.5), (3.0, 1.5, 1.5), 6, 30.0), er_gain=0.15, er_cutoff=12000,
                 summary="a clean, bright algorithmic room in the manner of early digital reverbs."),
    # Chambers
    ReverbDesign("Pure Chamber", "purechamber", "Chambers", convolution_db=8, damped=4, reference_hz=1300.0, lines=HALL_LINES, hf=0.6, feedforward=0.0, output_diffusers=(4, 0.7, 2500), diffuser_lfo=(8, 450),
                 ir=room((6.0, 8.0, 4.5), (0.03, 0.04, 0.07), (0.04, 0.05, 0.09), (2.0, 6.5, 1.5), (4.2, 1.5, 1.5), 0.12, 0.04, 107),
                 summary="a concrete echo chamber: smooth, bright and dense."),
    ReverbDesign("Choral Chamber", "choralchamber", "Chambers", convolution_db=7, damped=4, reference_hz=1300.0, lines=HALL_LINES, hf=0.5, feedforward=0.0, output_diffusers=(4, 0.7, 2500), diffuser_lfo=(8, 450),
                 lfo=(14, 1900), low_hz=200,
                 ir=room((10.0, 14.0, 6.0), (0.05, 0.06, 0.1), (0.07, 0.08, 0.12), (5.0, 10.5, 1.8), (5.5, 3.5, 1.8), 0.15, 0.05, 108),
                 summary="a large stone chamber for voices: warm, slowly moving, generous."),
    ReverbDesign("Echo Chamber", "echochamber", "Chambers", convolution_db=8, damped=4, reference_hz=1300.0, lines=HALL_LINES, hf=0.45, feedforward=0.0, output_diffusers=(3, 0.65, 2500), diffuser_lfo=(8, 450),
                 tone_hz=3500, low_bias_db=-3.0,
                 ir=room((5.0, 7.0, 3.0), (0.02, 0.03, 0.05), (0.03, 0.04, 0.06), (1.0, 6.0, 1.2), (4.0, 1.0, 1.8), 0.12, 0.05, 109,
                         scatter=0.08),
                 summary="a vintage studio echo chamber: loudspeaker and microphone in opposite corners, mid-range focus."),
    # Halls
    ReverbDesign("Gold Hall", "goldhall", "Halls", algo="densehall", algorithm_name="Dense Hall", lines=HALL_LINES, hf=0.5, feedforward=0.5,
                 input_diffusers=[(331, 0.6, 4000)], output_diffusers=(2, 0.7, 2500), diffuser_lfo=(8, 450), reference_hz=1250.0,
                 er=[(341, "Left", 0.7), (467, "Right", 0.66), (557, "Left", 0.6), (631, "Right", 0.55), (733, "Left", 0.5),
                     (853, "Right", 0.46), (947, "Right", 0.42), (1151, "Left", 0.38), (1361, "Right", 0.3), (1523, "Left", 0.27),
                     (1747, "Right", 0.22)], er_gain=0.3,
                 summary="the reference concert hall, all algorithmic: warm early reflections, a slow, dense build-up."),
    ReverbDesign("Vintage Hall", "vintagehall", "Halls", damped=4, reference_hz=1300.0, lines=HALL_LINES, hf=0.4, feedforward=0.45, input_diffusers=[(331, 0.6, 4000)],
                 output_diffusers=(4, 0.7, 2500), diffuser_lfo=(8, 450), tone_hz=6000, lfo=(16, 1700),
                 er=[(389, "Right", 0.7), (541, "Left", 0.62), (709, "Left", 0.55), (887, "Right", 0.47), (1103, "Left", 0.4), (1289, "Right", 0.33)], er_gain=0.3, er_cutoff=6000,
                 chorus=dict(delay=4.0, depth=2.0, stereoPhase=90.0, lfoFreq0=0.31, lfoFreq1=0.47, lfoFreq2=0.73, outputGain=-9.54, mix=0.35),
                 summary="a 1980s digital hall: darker, chorused, gently grainy."),
    ReverbDesign("Hollywood", "hollywood", "Halls", convolution_db=6.5, damped=4, reference_hz=1300.0, lines=HALL_LINES, hf=0.55, feedforward=0.0, output_diffusers=(4, 0.7, 2500), diffuser_lfo=(8, 450),
                 lfo=(14, 1600),
                 ir=room((28.0, 36.0, 13.0), (0.1, 0.12, 0.18), (0.12, 0.14, 0.2), (14.0, 8.0, 2.0), (15.0, 24.0, 4.0), 0.16, 0.07, 110,
                         spacing=1.0),
                 summary="a film-scoring stage: wide, lush and even."),
    ReverbDesign("New York", "newyork", "Halls", convolution_db=6, input_diffusers=[(331, 0.6, 4000)], damped=4, reference_hz=1300.0, lines=BIG_LINES, hf=0.5, feedforward=0.0, output_diffusers=(4, 0.7, 2500), diffuser_lfo=(8, 450),
                 ir=room((26.0, 45.0, 20.0), (0.08, 0.1, 0.16), (0.12, 0.14, 0.2), (13.0, 8.0, 1.5), (14.0, 28.0, 2.5), 0.18, 0.08, 111),
                 summary="a classic shoebox concert hall: rich early reflections, a warm, long tail."),
    # Spaces
    ReverbDesign("Arena", "arena", "Spaces", convolution_db=4.5, input_diffusers=[(331, 0.6, 4000)], early_exponent=1.5, shortening=0.0, lines=BIG_LINES, hf=0.4, feedforward=0.0, output_diffusers=(4, 0.7, 2500), diffuser_lfo=(8, 450), tone_hz=4500,
                 ir=room((70.0, 90.0, 25.0), (0.2, 0.25, 0.35), (0.3, 0.35, 0.45), (35.0, 20.0, 2.0), (38.0, 55.0, 3.0), 0.26, 0.12, 112,
                         spacing=2.0),
                 summary="a sports arena: distant slap-backs, a huge, dark tail."),
    ReverbDesign("Cathedral", "cathedral", "Spaces", convolution_db=4, early_exponent=1.5, shortening=0.0, lines=BIG_LINES, hf=0.4, feedforward=0.0, output_diffusers=(4, 0.7, 2500), diffuser_lfo=(8, 450),
                 lfo=(14, 2000), low_hz=180,
                 ir=room((30.0, 80.0, 35.0), (0.04, 0.05, 0.1), (0.06, 0.08, 0.12), (15.0, 12.0, 1.8), (16.0, 45.0, 1.7), 0.25, 0.1, 113),
                 summary="a stone nave: long, dark, immense."),
    ReverbDesign("Dome", "dome", "Spaces", convolution_db=7, early_exponent=1.5, shortening=0.0, lines=BIG_LINES, hf=0.55, feedforward=0.0, output_diffusers=(3, 0.65, 2500), diffuser_lfo=(8, 450),
                 ir=room((30.0, 30.0, 30.0), (0.03, 0.04, 0.08), (0.04, 0.05, 0.09), (14.0, 12.0, 1.7), (16.0, 18.0, 1.7), 0.22, 0.1, 114,
                         scatter=0.06),
                 summary="under a great dome: focused echoes crossing the space, then a long bloom."),
    # Plates: no early reflections, dense at once.
    ReverbDesign("Plate", "plate", "Plates", lines=PLATE_LINES, damped=2, reference_hz=1300.0, hf=0.75, feedforward=0.8,
                 input_diffusers=[(331, 0.65, 7000)], output_diffusers=(6, 0.7, 9000), output_lengths=(2.3, 3.7, 5.1, 6.8, 9.4, 12.7, 2.6, 3.9, 5.5, 7.3, 10.1, 13.6), tone_hz=7000, lfo=(10, 1300),
                 summary="a bright steel plate: immediate, dense and shimmering."),
    ReverbDesign("Vintage Plate", "vintageplate", "Plates", lines=PLATE_LINES, damped=2, reference_hz=1300.0, hf=0.5, feedforward=0.8,
                 input_diffusers=[(331, 0.65, 5000)], output_diffusers=(6, 0.7, 6000), output_lengths=(2.3, 3.7, 5.1, 6.8, 9.4, 12.7, 2.6, 3.9, 5.5, 7.3, 10.1, 13.6), tone_hz=5000, lfo=(14, 1500), diffuser_lfo=(7, 380),
                 chorus=dict(delay=3.0, depth=1.2, stereoPhase=60.0, lfoFreq0=0.5, lfoFreq1=0.67, lfoFreq2=0.91, outputGain=-9.54, mix=0.25),
                 summary="an old plate with worn damping: darker, thicker, slightly chorused."),
    ReverbDesign("Vocal Plate", "vocalplate", "Plates", lines=PLATE_LINES, damped=2, reference_hz=1300.0, hf=0.65, feedforward=0.8,
                 input_diffusers=[(331, 0.65, 6000)], output_diffusers=(6, 0.7, 8000), output_lengths=(2.3, 3.7, 5.1, 6.8, 9.4, 12.7, 2.6, 3.9, 5.5, 7.3, 10.1, 13.6), tone_hz=6000, lfo=(12, 1400),
                 low_bias_db=-4.0, low_hz=300,
                 summary="a plate tuned for voices: lows held back, smooth highs, gentle movement."),
    # Special effects
    ReverbDesign("Bloom", "bloom", "Special Effects", damped=4, reference_hz=1300.0, lines=HALL_LINES, hf=0.5, feedforward=0.35, output_diffusers=(4, 0.7, 6000),
                 input_diffusers=[(331, 0.6, 5000), (241, 0.6, 5000)], lfo=(16, 2200), late_gain=0.4,
                 stages=[swell_stage([(1.0, 0.15), (45.0, 0.25), (90.0, 0.35), (135.0, 0.5), (180.0, 0.65), (225.0, 0.8), (270.0, 0.95)])],
                 summary="a reverberation that swells up over a third of a second before it decays."),
    ReverbDesign("Diamond", "diamond", "Special Effects", lines=PLATE_LINES, damped=2, reference_hz=1300.0, hf=0.9, feedforward=0.7,
                 input_diffusers=[(331, 0.65, 12000), (241, 0.6, 12000)], output_diffusers=(6, 0.7, 12000), output_lengths=(2.3, 3.7, 5.1, 6.8, 9.4, 12.7, 2.6, 3.9, 5.5, 7.3, 10.1, 13.6), tone_hz=8000, lfo=(20, 700), low_bias_db=-4.0,
                 chorus=dict(delay=2.0, depth=0.6, stereoPhase=120.0, lfoFreq0=2.3, lfoFreq1=3.1, lfoFreq2=4.7, outputGain=-9.54, mix=0.4),
                 summary="crystalline and glittering: highs that ring almost as long as the mids, a fast shimmer."),
    ReverbDesign("Metallic", "metallic", "Special Effects", lines=SMALL_LINES, damped=2, reference_hz=1300.0, hf=0.85, feedforward=0.6,
                 output_diffusers=(4, 0.7, 9000), lfo=(4, 900), tone_hz=6000,
                 # The early ring: one short comb per side at neighbouring pitches (about 340 and
                 # 314 Hz with the loop's own two samples), each losing 1.4 dB a pass, so it rings
                 # for some 130 ms before the tank takes over.
                 er=[(139, "Left", 1.0, 0.85), (151, "Right", 1.0, 0.85)], er_gain=0.5, er_cutoff=14000,
                 summary="a resonant metal box: a pitched early ring, then a bright, hard tail."),
    ReverbDesign("Radial", "radial", "Special Effects", input_diffusers=[(331, 0.6, 4000)], damped=4, reference_hz=1300.0, lines=HALL_LINES, hf=0.55, feedforward=0.6, output_diffusers=(4, 0.7, 7000),
                 lfo=(16, 1300),
                 er=[(384, "Left", 0.9), (768, "Right", 0.8), (1248, "Left", 0.7), (1776, "Right", 0.6), (2352, "Left", 0.5)], er_gain=0.2,
                 chorus=dict(delay=5.0, depth=3.0, stereoPhase=180.0, lfoFreq0=0.17, lfoFreq1=0.23, lfoFreq2=0.29, outputGain=-9.54, mix=0.4),
                 summary="reflections radiating outwards from side to side, then a wide, slowly turning tail."),
]


# Level trims in dB per mode, found by measuring every mode's loudness through the whole
# processor (bench/modes: halvane_mode_table --loudness) so modes play at the same loudness.
LEVEL_TRIMS = {
    "Ambiance": -2.91,
    "Analog Chorus": 5.34,
    "Arena": 3.02,
    "Bathroom": -5.63,
    "Bloom": -1.05,
    "Bright Digital": -0.17,
    "Cathedral": 3.32,
    "Choral Chamber": 2.19,
    "Colorful Mod": 3.89,
    "Crunchy": -3.26,
    "Deep Phase": -0.23,
    "Detuned": 1.14,
    "Diamond": -7.48,
    "Digital Room": -4.85,
    "Dirty": -6.7,
    "Dome": 2.7,
    "Downsample x2": 0.84,
    "Downsample x4": 0.57,
    "Drum Room": -3.88,
    "Echo Chamber": 3.0,
    "Gold Hall": 1.21,
    "Hallway": -3.54,
    "Hi-Fi": 0.82,
    "Hollywood": 2.3,
    "Lo-Fi": 0.68,
    "Mellow Digital": 1.98,
    "Metallic": -6.93,
    "Micro Shifter": 1.47,
    "Modern Digital": 1.18,
    "Modern Tape": 3.18,
    "New York": 2.89,
    "Old Radio": -1.84,
    "Old Tape": 2.23,
    "Plate": -7.87,
    "Pure Chamber": 2.14,
    "Radial": 4.31,
    "Reverse": 0.93,
    "Room": -3.77,
    "Scrambler": 1.89,
    "Spin Phase": -0.31,
    "Studio Room": -4.65,
    "Tape": 3.05,
    "Telephone": -0.69,
    "Time Travel": 3.32,
    "Vintage Hall": 5.67,
    "Vintage Plate": -3.06,
    "Vocal Plate": -6.28,
    "Walkie Talkie": -2.98,
}


# ---------------------------------------------------------------------------------------------
# Background presets

GAIN_SKEW = "0.250858"  # makes a gain node's mapping linear in the expression (see Global preset)


def parameter(x, pid, value):
    x.leaf("Parameter", id=pid, value=value)


def mapped_parameter(x, pid, expression, lo, hi, skew=None):
    x.open("Parameter", id=pid)
    attributes = dict(sourceId=expression, min=lo, max=hi)
    if skew is not None:
        attributes["skew"] = skew
    x.leaf("ConfigurableParamMapper", **attributes)
    x.close("Parameter")


def mapped_gain(x, expression, top_db):
    """A gain node's "gain" as `expression` (0 .. 1) times the gain of `top_db`."""
    mapped_parameter(x, "gain", expression, "-&#8734;", fmt(top_db), GAIN_SKEW)


def db(value):
    return fmt(round(value, 2))


def reverb_preset(design):
    d = design
    x = Xml()
    lines = [f"{d.name}: " + d.get("summary", "").strip()]
    x.comment("\n".join(lines))
    x.open("BackgroundPreset", tag="Reverb")

    x.open("Processor", name="algorithmicGain")
    parameter(x, "gain", db(d.get("algorithmic_db", 0.0)))
    x.close("Processor")

    ir = impulse_response_file(d) if d.get("ir") else None
    x.open("Processor", name="convolutionGraph")
    parameter(x, "mute", "Off" if ir else "On")
    x.close("Processor")
    if not ir:
        x.open("Processor", name="convolutionGain")
        parameter(x, "gain", "-&#8734;")
        x.close("Processor")
    else:
        x.open("Processor", name="convolution")
        parameter(x, "impulseResponse", ir)
        x.close("Processor")
        x.open("Processor", name="convolutionGain")
        top = d.get("convolution_db", 0.0)
        mapped_gain(x, f"min(1, pow({DECAY} / 2, {fmt(d.get('early_exponent', 1.25))}))", top)
        x.close("Processor")

    x.open("Processor", name="reverbToneFilter")
    parameter(x, "cutoff", fmt(d.get("tone_hz", 5000)))
    mapped_parameter(x, "gain", "reverbColor", "-6", "6", "1")
    x.close("Processor")

    chorus = d.get("chorus")
    x.open("Processor", name="reverbChorus")
    parameter(x, "paramBypass", "Off" if chorus else "On")
    if chorus:
        for key in ("delay", "depth", "stereoPhase", "lfoFreq0", "lfoFreq1", "lfoFreq2", "outputGain"):
            if key in chorus:
                parameter(x, key, fmt(chorus[key]))
    x.close("Processor")
    x.open("Processor", name="reverbChorusDryWetMix")
    parameter(x, "paramWetMix", fmt(chorus["mix"] * 100.0) if chorus else "0")
    x.close("Processor")

    x.open("Processor", name="reverbGain")
    mapped_gain(x, "cos (pi (paramBlend) / 2)", d.get("output_db", 0.0) + LEVEL_TRIMS.get(d.name, 0.0))
    x.close("Processor")
    x.close("BackgroundPreset")
    return x.text()


def mode_index(modes, with_algorithms):
    x = Xml()
    x.open("ModeIndex")
    for m in modes:
        attributes = dict(name=m.name, xml=m.key + ".xml", icon=m.icon, category=m.category)
        if with_algorithms:
            attributes["algo"] = m.algo + ".xml"
        x.leaf("Mode", **attributes)
    x.close("ModeIndex")
    return x.text()


def impulse_response_file(design):
    return design.name + ".flac"


def impulse_response_config():
    """The renderer's configuration: one response per mode that plays one."""
    import json
    responses = []
    for m in REVERB_MODES:
        if m.get("ir"):
            responses.append(dict(file=impulse_response_file(m), **m.get("ir")))
    config = {"sampleRate": int(RATE), "crossoverHz": [500, 4000], "impulseResponses": responses}
    return json.dumps(config, indent=1) + "\n"


def reverb_files():
    files = {}
    for m in REVERB_MODES:
        files[f"modes/full/Algorithms/{m.algo}.xml"] = reverb_network(m)
        files[f"modes/full/Reverb/{m.key}.xml"] = reverb_preset(m)
    files["modes/full/modeindex_Reverb.xml"] = mode_index(REVERB_MODES, True)
    files["impulse-responses/impulse-responses.json"] = impulse_response_config()
    return files


# ---------------------------------------------------------------------------------------------
# Delay modes

# The echo node's feedback: the knob, at least -24 dB a repeat, where the forward gain (+24 dB at
# most) still lifts the first echo to the input's level.
FEEDBACK = "max(0.0630957, delayFeedback)"


class DelayDesign:
    """One delay mode: which effects of the echo chain run and how. Every preset sets every node
    it could leave behind from the mode before, so modes never depend on their order."""

    def __init__(self, name, key, category, family, summary, **d):
        self.name, self.key, self.category, self.family, self.summary = name, key, category, family, summary
        self.icon = d.pop("icon", "delay-" + key)
        self.d = d

    def get(self, key, default=None):
        return self.d.get(key, default)


def cutoff_follow(source, lowest, highest):
    """Expression: a loop filter that follows a cutoff knob within [lowest, highest] Hz."""
    return log_cutoff(f"max({fmt(lowest)}, min({fmt(highest)}, 20 * pow(1000, {source})))")


def delay_preset(m):
    x = Xml()
    x.comment(f"{m.name}: {m.summary.strip()}")
    x.open("BackgroundPreset", tag="Delay")

    reverse = m.get("reverse")        # None, or the level of the reversed path
    forward = m.get("forward", True)
    x.open("Processor", name="forwardGain")
    if forward:
        # The echo node writes its input scaled by the feedback: lifting the input by its inverse
        # keeps the first echo at the input's level whatever the feedback.
        mapped_gain(x, f"1 / {FEEDBACK} / 15.848932", 24.0)
    else:
        parameter(x, "gain", "-&#8734;")
    x.close("Processor")
    x.open("Processor", name="reverseGain")
    parameter(x, "gain", db(reverse) if reverse is not None else "-&#8734;")
    x.close("Processor")
    x.open("Processor", name="reverser")  # off unless heard: switched off, it costs nothing
    parameter(x, "paramBypass", "Off" if reverse is not None else "On")
    x.close("Processor")

    x.open("Processor", name="delay")
    mapped_parameter(x, "feedback", FEEDBACK if forward else "delayFeedback", "0", "1", "1")
    x.close("Processor")

    for node, knob, key, default_range in (("delay.lpf", "delayLPFCutoff", "loop_lpf", None), ("delay.hpf", "delayHPFCutoff", "loop_hpf", None)):
        x.open("Processor", name=node)
        loop = m.get(key)
        parameter(x, "bypass", "Off" if loop else "On")
        if loop:
            lowest, highest = loop
            parameter(x, "slope", "12")
            mapped_parameter(x, "cutoff", cutoff_follow(knob, lowest, highest), "20", "20000", "1")
        x.close("Processor")

    saturation = m.get("saturation")
    x.open("Processor", name="delaySaturation")
    parameter(x, "paramBypass", "Off" if saturation else "On")
    if saturation:
        kind, pre, shape, post, wet = saturation
        parameter(x, "type", kind)
        parameter(x, "pregain", db(pre))
        parameter(x, "shape", fmt(shape))
        parameter(x, "postgain", db(post))
        parameter(x, "wetMix", fmt(wet * 100.0))
    x.close("Processor")

    bands = m.get("eq", [])
    for i in range(3):
        x.open("Processor", name=f"delayEQBand[{i}]")
        if i < len(bands):
            kind, hz, q, gain_db = bands[i]
            parameter(x, "bypass", "Off")
            parameter(x, "type", kind)
            parameter(x, "cutoff", fmt(hz))
            parameter(x, "q", fmt(q))
            parameter(x, "gain", fmt(gain_db))
        else:
            parameter(x, "bypass", "On")
        x.close("Processor")

    chorus = m.get("chorus")
    x.open("Processor", name="delayChorus")
    parameter(x, "paramBypass", "Off" if chorus else "On")
    if chorus:
        for key in ("delay", "depth", "stereoPhase", "lfoFreq0", "lfoFreq1", "lfoFreq2"):
            parameter(x, key, fmt(chorus[key]))
        parameter(x, "outputGain", db(chorus.get("gain_db", -9.54)))
    x.close("Processor")

    phaser = m.get("phaser")
    x.open("Processor", name="delayPhaser")
    parameter(x, "paramBypass", "Off" if phaser else "On")
    if phaser:
        for key in ("lfoFreq", "minCutoff", "maxCutoff", "stereoPhase", "numStages", "feedback"):
            parameter(x, key, fmt(phaser[key]))
    x.close("Processor")

    down = m.get("downsample")
    x.open("Processor", name="downsampler")
    parameter(x, "paramBypass", "Off" if down else "On")
    if down:
        rate, down_mode, up_mode = down
        parameter(x, "targetSampleRate", fmt(rate))
        parameter(x, "downMode", down_mode)
        parameter(x, "upMode", up_mode)
    x.close("Processor")

    widener = m.get("widener")
    x.open("Processor", name="widenerGraph")
    parameter(x, "bypass", "Off" if widener else "On")
    x.close("Processor")
    if widener:
        x.open("Processor", name="widenerLevel")
        parameter(x, "gain", db(widener.get("level_db", -3.0)))
        x.close("Processor")
        for k, voice in enumerate(widener["voices"], start=1):
            semitones, cents, delay_ms, left_db, right_db = voice
            x.open("Processor", name=f"widenerPitch{k}")
            parameter(x, "delay", fmt(delay_ms))
            parameter(x, "shiftCoarse", str(semitones))
            parameter(x, "shiftFine", fmt(cents / 100.0))
            parameter(x, "grainSize", fmt(widener.get("grain", 0.75)))
            parameter(x, "crossFade", fmt(widener.get("fade_ms", 35.0)))
            x.close("Processor")
            x.open("Processor", name=f"widenerGain{k}")
            parameter(x, "gain0", db(left_db))
            parameter(x, "gain1", db(right_db))
            x.close("Processor")
        x.open("Processor", name="widenerLPF")
        lpf = widener.get("lpf")
        parameter(x, "bypass", "Off" if lpf else "On")
        if lpf:
            parameter(x, "cutoff", fmt(lpf))
        x.close("Processor")

    x.open("Processor", name="delayGain")
    mapped_gain(x, "sin (pi (paramBlend) / 2)", m.get("output_db", 0.0) + LEVEL_TRIMS.get(m.name, 0.0))
    x.close("Processor")
    x.close("BackgroundPreset")
    return x.text()


def delay_files():
    files = {f"modes/full/Delay/{m.key}.xml": delay_preset(m) for m in DELAY_MODES}
    files["modes/full/modeindex_Delay.xml"] = mode_index(DELAY_MODES, False)
    return files


def slow_chorus(depth_ms, rates, phase=90.0, delay_ms=0.0, gain_db=-9.54):
    return dict(delay=delay_ms, depth=depth_ms, stereoPhase=phase, lfoFreq0=rates[0], lfoFreq1=rates[1], lfoFreq2=rates[2],
                gain_db=gain_db)


DELAY_MODES = [
    # Clean digital: the echo node alone; the loop stays open unless noted.
    DelayDesign("Hi-Fi", "hifi", "Digital", "clean",
                "every repeat an exact copy of the input; only the module's filters colour it."),
    DelayDesign("Modern Digital", "moderndigital", "Digital", "clean",
                "clean repeats that the cutoff knobs also filter inside the loop, so each repeat is a little darker and thinner.",
                loop_lpf=(1000, 18000), loop_hpf=(20, 600)),
    DelayDesign("Bright Digital", "brightdigital", "Digital", "clean",
                "crisp repeats: a high shelf of +4 dB from 5 kHz and a presence lift, the lows thinned inside the loop.",
                loop_hpf=(120, 1200), eq=[("High Shelf", 5000, 0.7, 4.0), ("Peak", 2500, 1.0, 2.0)], output_db=-1.0),
    DelayDesign("Mellow Digital", "mellowdigital", "Digital", "clean",
                "soft repeats: darkened inside the loop from 3.5 kHz down with the low-pass knob, warmth around 250 Hz.",
                loop_lpf=(800, 3500), eq=[("Peak", 250, 0.8, 2.0), ("High Shelf", 6000, 0.7, -4.0)], output_db=1.0),
    # Tape
    DelayDesign("Tape", "tape", "Tape", "tape",
                "a tape echo: soft tanh saturation, repeats darkening from 6 kHz and thinning below 70 Hz, gentle wow and flutter.",
                loop_lpf=(1500, 6000), loop_hpf=(70, 800), saturation=("Tanh", 4.0, 0.6, -2.0, 1.0),
                chorus=slow_chorus(0.5, (0.4, 0.9, 6.1), phase=30.0), output_db=0.5),
    DelayDesign("Modern Tape", "moderntape", "Tape", "tape",
                "a well-kept tape machine: light saturation, repeats open up to 10 kHz, barely any wow.",
                loop_lpf=(2500, 10000), loop_hpf=(40, 600), saturation=("Tanh", 2.0, 0.4, -1.0, 0.7),
                chorus=slow_chorus(0.25, (0.3, 0.7, 5.3), phase=20.0)),
    DelayDesign("Old Tape", "oldtape", "Tape", "tape",
                "a worn tape loop: hard-driven saturation, repeats falling dark from 3.5 kHz and thin below 150 Hz, deep wow and flutter.",
                loop_lpf=(900, 3500), loop_hpf=(150, 1000), saturation=("Tanh", 8.0, 0.85, -4.0, 1.0),
                eq=[("Peak", 1200, 0.7, 2.5)], chorus=slow_chorus(1.4, (0.35, 0.8, 7.3), phase=40.0), output_db=1.0),
    # Modulated
    DelayDesign("Analog Chorus", "analogchorus", "Modulation", "modulated",
                "a bucket-brigade echo: repeats darkened from 4.5 kHz, slight grit, a lush three-voice chorus.",
                loop_lpf=(1500, 4500), saturation=("Arctan", 2.0, 0.3, -1.0, 0.6),
                chorus=slow_chorus(2.5, (0.45, 0.62, 0.81), phase=90.0), output_db=0.5),
    DelayDesign("Colorful Mod", "colorfulmod", "Modulation", "modulated",
                "chorus and a slow phaser together: repeats that shimmer and swirl.",
                chorus=slow_chorus(1.6, (0.7, 1.1, 1.6), phase=120.0),
                phaser=dict(lfoFreq=0.2, minCutoff=300, maxCutoff=3000, stereoPhase=90, numStages=6, feedback=0.3)),
    DelayDesign("Deep Phase", "deepphase", "Modulation", "modulated",
                "a slow, deep phaser sweep with resonance over the repeats.",
                loop_lpf=(2000, 9000), phaser=dict(lfoFreq=0.12, minCutoff=150, maxCutoff=5000, stereoPhase=60, numStages=12, feedback=0.6)),
    DelayDesign("Spin Phase", "spinphase", "Modulation", "modulated",
                "a fast phaser with the two sides in opposite phase: the repeats spin around the head.",
                phaser=dict(lfoFreq=1.8, minCutoff=400, maxCutoff=4000, stereoPhase=180, numStages=8, feedback=0.45)),
    # Lo-fi
    DelayDesign("Lo-Fi", "lofi", "Lo-Fi", "lofi",
                "a cheap sampler's echo: 16 kHz sample-and-hold grit, band-limited 150 Hz to 5 kHz, a little clipping.",
                loop_lpf=(1200, 5000), loop_hpf=(150, 1200), saturation=("Cubic", 4.0, 0.5, -2.0, 1.0),
                downsample=(16000, "Nearest", "Linear"), output_db=1.5),
    DelayDesign("Dirty", "dirty", "Lo-Fi", "lofi",
                "repeats driven hard into a clipper: fuzzy, aggressive, mid-heavy.",
                loop_lpf=(1500, 7000), loop_hpf=(100, 1000), saturation=("Hard Clip", 12.0, 0.5, -2.0, 1.0),
                eq=[("Peak", 900, 0.8, 3.0)], output_db=-1.0),
    DelayDesign("Crunchy", "crunchy", "Lo-Fi", "lofi",
                "crunchy repeats: cubic saturation and 11 kHz sample-and-hold.",
                loop_lpf=(1500, 8000), saturation=("Cubic", 8.0, 0.8, -3.0, 1.0), downsample=(11025, "Nearest", "Nearest"),
                output_db=0.5),
    DelayDesign("Downsample x2", "downsamplex2", "Lo-Fi", "lofi",
                "each repeat resampled at 24 kHz (half of 48 kHz) without a filter: a fine aliasing shimmer.",
                downsample=(24000, "Nearest", "Nearest")),
    DelayDesign("Downsample x4", "downsamplex4", "Lo-Fi", "lofi",
                "each repeat resampled at 12 kHz (a quarter of 48 kHz) without a filter: metallic aliasing.",
                downsample=(12000, "Nearest", "Nearest"), output_db=0.5),
    DelayDesign("Old Radio", "oldradio", "Lo-Fi", "lofi",
                "a valve radio: 400 Hz to 3 kHz, warm saturation, a nasal resonance.",
                loop_lpf=(1200, 3000), loop_hpf=(400, 1500), saturation=("Tanh", 6.0, 0.7, -2.0, 1.0),
                eq=[("Peak", 1500, 1.5, 4.0), ("High Shelf", 3000, 0.7, -9.0), ("Low Shelf", 400, 0.7, -9.0)], output_db=4.0),
    DelayDesign("Telephone", "telephone", "Lo-Fi", "lofi",
                "a telephone line: 300 Hz to 3.4 kHz, steep, slightly clipped.",
                loop_lpf=(1500, 3400), loop_hpf=(300, 1200), saturation=("Hard Clip", 3.0, 0.8, -1.0, 1.0),
                eq=[("High Shelf", 3400, 0.7, -15.0), ("Low Shelf", 300, 0.7, -15.0), ("Peak", 1800, 1.2, 3.0)], output_db=5.0),
    DelayDesign("Walkie Talkie", "walkietalkie", "Lo-Fi", "lofi",
                "a handheld radio: 700 Hz to 2.5 kHz, hard clipped, 8 kHz sample-and-hold.",
                loop_lpf=(1200, 2500), loop_hpf=(700, 1500), saturation=("Hard Clip", 10.0, 0.6, -1.0, 1.0),
                eq=[("High Shelf", 2500, 0.7, -15.0), ("Low Shelf", 700, 0.7, -15.0), ("Peak", 1600, 1.5, 4.0)],
                downsample=(8000, "Nearest", "Linear"), output_db=5.0),
    # Pitch and time
    DelayDesign("Detuned", "detuned", "Pitch & Time", "pitch",
                "each repeat doubled into two voices 12 cents apart, one on each side.",
                widener=dict(voices=[(0, 12, 12.0, 0.0, -30.0), (0, -12, 17.0, -30.0, 0.0)], level_db=0.0)),
    DelayDesign("Micro Shifter", "microshifter", "Pitch & Time", "pitch",
                "the classic micro-pitch spread: voices 7 cents up and down with short, different delays.",
                widener=dict(voices=[(0, 7, 6.0, 0.0, -12.0), (0, -7, 9.0, -12.0, 0.0)], level_db=0.0, lpf=12000)),
    DelayDesign("Reverse", "reverse", "Pitch & Time", "time",
                "the input played backwards in chunks of the delay time; the feedback knob repeats the reversed chunks.",
                forward=False, reverse=0.0),
    DelayDesign("Scrambler", "scrambler", "Pitch & Time", "time",
                "forward echoes and reversed chunks together, slightly bit-crushed: a scrambled texture.",
                reverse=-3.0, downsample=(22050, "Nearest", "Lagrange"), loop_lpf=(1500, 9000), output_db=-2.0),
    DelayDesign("Time Travel", "timetravel", "Pitch & Time", "time",
                "reversed chunks and echoes pitched an octave down and a fifth up, with tape wobble (a low shelf keeps the octave-down grains from leaving an offset).",
                reverse=-2.0, chorus=slow_chorus(0.5, (0.3, 0.55, 4.0), phase=45.0),
                eq=[("Low Shelf", 40, 0.7, -24.0)],
                widener=dict(voices=[(-12, 0, 20.0, 0.0, -6.0), (7, 0, 30.0, -6.0, 0.0)], level_db=0.0, grain=0.8, fade_ms=45.0),
                output_db=-1.0),
]


# ---------------------------------------------------------------------------------------------

def all_files():
    files = {}
    files.update(reverb_files())
    files.update(delay_files())
    return files


def main():
    parser = argparse.ArgumentParser(description="Writes the mode content of the full edition.")
    parser.add_argument("--output-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources"),
                        help="the resources folder")
    parser.add_argument("--check", action="store_true", help="only compare; fail when a file differs")
    args = parser.parse_args()

    different = []
    for relative, text in sorted(all_files().items()):
        path = os.path.join(args.output_dir, relative)
        try:
            with open(path, "r", encoding="utf-8") as f:
                same = f.read() == text
        except OSError:
            same = False
        if same:
            continue
        different.append(relative)
        if not args.check:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    if args.check and different:
        print("design_modes.py: these mode files differ from their designs (run scripts/design_modes.py): "
              + ", ".join(different), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.exit(main())
