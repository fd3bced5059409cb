#!/usr/bin/env python3
"""Renders the product's impulse responses of real-sounding spaces as FLAC files.

Usage: render_impulse_responses.py --config CONFIG.json --output-dir DIR

Each response is the sound of one room heard by a pair of directional microphones, without
the direct sound (the plug-in mixes the dry signal itself):
- early reflections from the room's geometry: every specular reflection of a shoebox room
  (image sources), delayed and scaled by its path, filtered per band by the absorption of the
  walls it met and the air it crossed, and picked up by each microphone with its own delay and
  cardioid sensitivity;
- a dense diffuse field that takes over from the single reflections after the mixing time:
  independent Gaussian noise per microphone (decorrelated channels), split
  into three bands that decay with the room's own reverberation times (Eyring's formula with
  air absorption), at the statistical level of the room's reverberant field, building up
  quadratically until the mixing time as the reflections multiply.
The product's modes play these responses for the early part of a space and hand the late part
to the algorithmic reverb, whose decay follows the decay knob; a response therefore ends after
`seconds` with a raised-cosine fade over its last `fadeSeconds`. Responses are normalised to a
peak of -1 dBFS and written as 16-bit FLAC (flac_writer.py). The same configuration always
renders the same bytes.

Configuration (JSON):
  sampleRate        samples per second of every file
  crossoverHz       [low/mid, mid/high] band edges in Hz
  impulseResponses  list of {file, seconds, fadeSeconds, mixingSeconds, diffuseDb, seed,
                    room: {size, absorption, source, listener, spacing, aim, scatter}}
                    (see room_acoustics.Room for the room's fields)

Files in DIR that the configuration does not name are removed; files whose bytes would not
change are left untouched.
"""

import argparse
import json
import math
import os
import random
import sys

from build_outputs import write_if_changed
import flac_writer
import room_acoustics

PEAK = 10.0 ** (-1.0 / 20.0)


def one_pole(frequency, rate):
    return 1.0 - math.exp(-2.0 * math.pi * frequency / rate)


def split_bands(signal, crossovers, rate):
    """Three complementary bands (low, mid, high) that sum to the input exactly."""
    a_low, a_high = one_pole(crossovers[0], rate), one_pole(crossovers[1], rate)
    low_state = mid_state = 0.0
    bands = ([0.0] * len(signal), [0.0] * len(signal), [0.0] * len(signal))
    for i, x in enumerate(signal):
        low_state += a_low * (x - low_state)
        rest = x - low_state
        mid_state += a_high * (rest - mid_state)
        bands[0][i] = low_state
        bands[1][i] = mid_state
        bands[2][i] = rest - mid_state
    return bands


def add_impulse(buffer, position, gain):
    """A fractionally delayed impulse (linear interpolation between the two nearest samples)."""
    whole = int(math.floor(position))
    fraction = position - whole
    if 0 <= whole < len(buffer):
        buffer[whole] += gain * (1.0 - fraction)
    if 0 <= whole + 1 < len(buffer):
        buffer[whole + 1] += gain * fraction


def render_channel(spec, room, reflections, channel, rate, crossovers, rng):
    length = int(round(spec["seconds"] * rate))
    mixing = spec.get("mixingSeconds", 0.05)
    decay = room.decay_times()

    # Early reflections, one buffer per band so each band keeps its own wall losses.
    # After the mixing time the reflections are too many to hear one by one: the specular ones
    # fade out over a second mixing time and the diffuse field carries the sound on.
    band_impulses = [[0.0] * length for _ in range(room_acoustics.BANDS)]
    for delay, per_mic, _ in reflections:
        if delay >= 2.0 * mixing:
            continue
        extra, gains = per_mic[channel]
        position = (delay + extra) * rate
        fade = 1.0 if delay <= mixing else math.cos(0.5 * math.pi * (delay - mixing) / mixing) ** 2
        for band in range(room_acoustics.BANDS):
            add_impulse(band_impulses[band], position, gains[band] * fade)

    # The diffuse field: energy per second 4 pi c / V relative to the direct sound at 1 m,
    # a third of it for a cardioid, decaying per band, growing in until the mixing time.
    level = math.sqrt(4.0 * math.pi * room_acoustics.SPEED_OF_SOUND / room.volume() / 3.0 / rate)
    level *= 10.0 ** (spec.get("diffuseDb", 0.0) / 20.0)
    first = reflections[0][0] if reflections else 0.0
    noise = [rng.gauss(0.0, 1.0) for _ in range(length)]
    noise_bands = split_bands(noise, crossovers, rate)

    out = [0.0] * length
    impulse_bands = [split_bands(b, crossovers, rate)[band] for band, b in enumerate(band_impulses)]
    for i in range(length):
        t = i / rate
        build = 0.0 if t < first else min(1.0, ((t - first) / max(1e-6, mixing - first)) ** 2)
        diffuse = 0.0
        for band in range(room_acoustics.BANDS):
            diffuse += noise_bands[band][i] * math.exp(-6.907755 * t / decay[band])
        out[i] = sum(impulse_bands[band][i] for band in range(room_acoustics.BANDS)) + level * build * diffuse

    fade = int(round(spec.get("fadeSeconds", 0.0) * rate))
    for k in range(fade):
        out[length - fade + k] *= 0.5 + 0.5 * math.cos(math.pi * (k + 1) / fade)
    return out


def render(spec, rate, crossovers):
    r = spec["room"]
    room = room_acoustics.Room(r["size"], r["absorption"], r["source"], r["listener"],
                               r.get("spacing", 0.3), r.get("aim", 50.0), r.get("scatter", 0.15))
    reflections = room.reflections(spec["seconds"])
    rng = random.Random(int(spec["seed"]))
    channels = [render_channel(spec, room, reflections, c, rate, crossovers, rng) for c in range(2)]
    peak = max(max(abs(v) for v in channel) for channel in channels)
    scale = PEAK * 32767.0 / peak if peak > 0.0 else 0.0
    pcm = [[max(-32768, min(32767, int(round(v * scale)))) for v in channel] for channel in channels]
    return flac_writer.encode(pcm, rate)


def validate(config):
    responses = config.get("impulseResponses", [])
    if not responses:
        raise ValueError("no impulse responses configured")
    names = set()
    for spec in responses:
        name = spec["file"]
        if not name.endswith(".flac") or "/" in name or name in names:
            raise ValueError(f"bad or repeated file name '{name}'")
        names.add(name)
        room = spec["room"]
        if spec["seconds"] <= 0 or len(room["size"]) != 3 or min(room["size"]) <= 0:
            raise ValueError(f"'{name}' needs a positive length and room size")
        if len(room["absorption"]) != 3 or any(len(a) != 3 or not all(0.0 < v < 1.0 for v in a) for a in room["absorption"]):
            raise ValueError(f"'{name}' needs three absorption triples between 0 and 1")
        for point in (room["source"], room["listener"]):
            if not all(0.0 < point[a] < room["size"][a] for a in range(3)):
                raise ValueError(f"'{name}' has a source or listener outside the room")
    return responses


def main():
    parser = argparse.ArgumentParser(description="Renders the impulse responses of the product's spaces.")
    parser.add_argument("--config", required=True)
    parser.add_argument("--output-dir", required=True)
    parser.add_argument("--only", help="render just this file (for listening tests)")
    args = parser.parse_args()

    try:
        with open(args.config, "r", encoding="utf-8") as f:
            config = json.load(f)
        responses = validate(config)
        rate = int(config["sampleRate"])
        crossovers = config["crossoverHz"]
    except (OSError, ValueError, KeyError, TypeError) as error:
        print(f"render_impulse_responses.py: error in {args.config}: {error}", file=sys.stderr)
        return 1

    os.makedirs(args.output_dir, exist_ok=True)
    wanted = set()
    for spec in responses:
        wanted.add(spec["file"])
        if args.only and spec["file"] != args.only:
            continue
        write_if_changed(os.path.join(args.output_dir, spec["file"]), render(spec, rate, crossovers))

    if not args.only:
        for name in os.listdir(args.output_dir):
            if (name.endswith(".wav") or name.endswith(".flac")) and name not in wanted:
                os.remove(os.path.join(args.output_dir, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
