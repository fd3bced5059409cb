#!/usr/bin/env python3
"""Renders the product's synthetic impulse responses as WAV files.

Usage: render_impulse_responses.py --config CONFIG.json --output-dir DIR

Each response is decorrelated stereo noise (one independent, seeded noise source per channel)
split into three bands at the configured crossover frequencies. Each band decays exponentially
with its own reverberation time (the time to fall by 60 dB), so the highs die away faster than
the lows as in a real room. A pre-delay of silence, a soft onset while the reflections build up
and a short fade at the end shape the response; it is then normalised to a peak of -1 dBFS and
written as 16-bit PCM. The same configuration always renders the same bytes.

Configuration (JSON):
  sampleRate       samples per second of every file
  crossoverHz      [low/mid, mid/high] band edges in Hz
  impulseResponses list of {file, seconds, decaySeconds: [low, mid, high], preDelayMs,
                   onsetMs, seed}

WAV files in DIR that the configuration does not name are removed; files whose bytes would
not change are left untouched.
"""

import argparse
import array
import io
import json
import math
import os
import random
import sys

import wave

from build_outputs import write_if_changed

PEAK = 10.0 ** (-1.0 / 20.0)
FADE_OUT_SECONDS = 0.05


def one_pole_coefficient(frequency, sample_rate):
    return 1.0 - math.exp(-2.0 * math.pi * frequency / sample_rate)


def render_channel(spec, sample_rate, crossovers, seed):
    """One channel: band-split noise, each band with its own exponential decay."""
    rng = random.Random(seed)
    total = int(round(spec["seconds"] * sample_rate))
    pre_delay = int(round(spec.get("preDelayMs", 0.0) * 0.001 * sample_rate))
    onset = max(1, int(round(spec.get("onsetMs", 1.0) * 0.001 * sample_rate)))
    fade = min(int(FADE_OUT_SECONDS * sample_rate), total // 4)

    # Per-sample gain factors giving a 60 dB fall over each band's decay time.
    decays = [10.0 ** (-3.0 / (t60 * sample_rate)) for t60 in spec["decaySeconds"]]
    a_low = one_pole_coefficient(crossovers[0], sample_rate)
    a_high = one_pole_coefficient(crossovers[1], sample_rate)

    out = [0.0] * total
    low_state = 0.0
    mid_state = 0.0
    env = [1.0, 1.0, 1.0]
    for n in range(pre_delay, total):
        x = rng.gauss(0.0, 1.0)
        low_state += a_low * (x - low_state)
        rest = x - low_state
        mid_state += a_high * (rest - mid_state)
        high = rest - mid_state
        y = low_state * env[0] + mid_state * env[1] + high * env[2]
        env[0] *= decays[0]
        env[1] *= decays[1]
        env[2] *= decays[2]

        k = n - pre_delay
        if k < onset:
            y *= 0.5 - 0.5 * math.cos(math.pi * k / onset)
        if n >= total - fade:
            y *= 0.5 + 0.5 * math.cos(math.pi * (n - (total - fade)) / fade)
        out[n] = y
    return out


def render(spec, sample_rate, crossovers):
    seed = int(spec["seed"])
    channels = [render_channel(spec, sample_rate, crossovers, seed * 2 + c) for c in range(2)]
    peak = max(max(abs(v) for v in channel) for channel in channels)
    scale = PEAK * 32767.0 / peak if peak > 0.0 else 0.0

    samples = array.array("h", [0] * (2 * len(channels[0])))
    for c, channel in enumerate(channels):
        for n, v in enumerate(channel):
            samples[2 * n + c] = max(-32768, min(32767, int(round(v * scale))))
    if sys.byteorder != "little":
        samples.byteswap()

    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(sample_rate)
        w.writeframes(samples.tobytes())
    return buffer.getvalue()


def validate(config):
    responses = config.get("impulseResponses", [])
    if not responses:
        raise ValueError("no impulse responses configured")
    names = set()
    for spec in responses:
        name = spec["file"]
        if not name.endswith(".wav") or "/" in name or name in names:
            raise ValueError(f"bad or repeated file name '{name}'")
        names.add(name)
        if spec["seconds"] <= 0 or len(spec["decaySeconds"]) != 3 or min(spec["decaySeconds"]) <= 0:
            raise ValueError(f"'{name}' needs a positive length and three positive decay times")
    return responses


def main():
    parser = argparse.ArgumentParser(description="Renders synthetic impulse responses.")
    parser.add_argument("--config", required=True)
    parser.add_argument("--output-dir", required=True)
    args = parser.parse_args()

    try:
        with open(args.config, "r", encoding="utf-8") as f:
            config = json.load(f)
        responses = validate(config)
        sample_rate = int(config["sampleRate"])
        crossovers = config["crossoverHz"]
    except (OSError, ValueError, KeyError, TypeError) as error:
        print(f"render_impulse_responses.py: error in {args.config}: {error}", file=sys.stderr)
        return 1

    os.makedirs(args.output_dir, exist_ok=True)
    wanted = set()
    for spec in responses:
        wanted.add(spec["file"])
        write_if_changed(os.path.join(args.output_dir, spec["file"]), render(spec, sample_rate, crossovers))

    for name in os.listdir(args.output_dir):
        if name.endswith(".wav") and name not in wanted:
            os.remove(os.path.join(args.output_dir, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
