"""Geometric room acoustics for the product's reverb content (Python 3 standard library only).

A shoebox room with frequency-dependent wall absorption in three bands (low, mid, high), a
source and a pair of directional microphones. The image-source method gives every specular
reflection (its delay, its level per band and its direction); Eyring's formula gives the decay
time per band of the diffuse field that follows. Used by render_impulse_responses.py for the
impulse responses and by design_modes.py for the early reflections of algorithmic modes.
"""

import math

SPEED_OF_SOUND = 343.0
BANDS = 3  # low, mid, high

# Air absorption per metre of travel and band (energy, as a gain factor): next to nothing in the
# lows, a few hundredths of a decibel per metre in the highs.
AIR_DB_PER_METRE = (0.0005, 0.003, 0.02)


class Room:
    """A rectangular room.

    size:       (x, y, z) in metres (x across, y front to back, z height)
    absorption: per wall pair (x walls, y walls, floor/ceiling) the energy absorbed per band,
                each a (low, mid, high) triple between 0 and 1
    source:     (x, y, z) of the sound source
    listener:   (x, y, z) of the centre of the microphone pair
    spacing:    distance of the two microphones in metres (along x)
    aim:        angle in degrees by which each cardioid microphone turns outwards from the front
                (the +y direction)
    scatter:    share of each reflection's energy that walls scatter into the diffuse field
                instead of reflecting it specularly, per order (grows with each bounce)
    """

    def __init__(self, size, absorption, source, listener, spacing=0.3, aim=50.0, scatter=0.15):
        self.size = size
        self.absorption = absorption
        self.source = source
        self.listener = listener
        self.spacing = spacing
        self.aim = aim
        self.scatter = scatter

    def volume(self):
        x, y, z = self.size
        return x * y * z

    def surfaces(self):
        """(area, absorption triple) of the three wall pairs."""
        x, y, z = self.size
        return ((2 * y * z, self.absorption[0]), (2 * x * z, self.absorption[1]), (2 * x * y, self.absorption[2]))

    def decay_times(self):
        """Eyring's reverberation time per band, with air absorption."""
        total = sum(area for area, _ in self.surfaces())
        times = []
        for band in range(BANDS):
            mean = sum(area * alpha[band] for area, alpha in self.surfaces()) / total
            air = 4.0 * AIR_DB_PER_METRE[band] * math.log(10.0) / 10.0  # energy attenuation constant m
            times.append(0.161 * self.volume() / (-total * math.log(1.0 - mean) + air * self.volume()))
        return times

    def microphones(self):
        """Position and facing direction (unit vector in the horizontal plane) of each microphone."""
        lx, ly, lz = self.listener
        half = self.spacing / 2.0
        aim = math.radians(self.aim)
        return (((lx - half, ly, lz), (-math.sin(aim), math.cos(aim), 0.0)),
                ((lx + half, ly, lz), (math.sin(aim), math.cos(aim), 0.0)))

    def direct_distance(self):
        return math.dist(self.source, self.listener)

    def reflections(self, max_seconds):
        """Every specular reflection arriving within `max_seconds` after the direct sound, as
        (delay seconds after the direct sound, [per microphone: (extra delay seconds, gain per
        band)], order). Gains are pressure gains relative to the direct sound at 1 m."""
        sx, sy, sz = self.source
        size = self.size
        reach = (self.direct_distance() + max_seconds * SPEED_OF_SOUND)
        limits = [int(reach / (2 * size[a])) + 1 for a in range(3)]
        direct = self.direct_distance()
        mics = self.microphones()
        reflect = [[math.sqrt(1.0 - a[band]) for band in range(BANDS)] for a in self.absorption]

        result = []
        for nx in range(-limits[0], limits[0] + 1):
            for px in (0, 1):
                ix = 2 * nx * size[0] + (sx if px == 0 else -sx)
                hits_x = abs(2 * nx - px) if px else abs(2 * nx)
                for ny in range(-limits[1], limits[1] + 1):
                    for py in (0, 1):
                        iy = 2 * ny * size[1] + (sy if py == 0 else -sy)
                        hits_y = abs(2 * ny - py) if py else abs(2 * ny)
                        for nz in range(-limits[2], limits[2] + 1):
                            for pz in (0, 1):
                                iz = 2 * nz * size[2] + (sz if pz == 0 else -sz)
                                hits_z = abs(2 * nz - pz) if pz else abs(2 * nz)
                                order = hits_x + hits_y + hits_z
                                if order == 0:
                                    continue
                                distance = math.dist((ix, iy, iz), self.listener)
                                delay = (distance - direct) / SPEED_OF_SOUND
                                if delay <= 0.0 or delay > max_seconds:
                                    continue
                                specular = (1.0 - self.scatter) ** (0.5 * order)
                                band_gain = []
                                for band in range(BANDS):
                                    g = (reflect[0][band] ** hits_x) * (reflect[1][band] ** hits_y) * (reflect[2][band] ** hits_z)
                                    g *= specular * 10.0 ** (-AIR_DB_PER_METRE[band] * distance / 20.0)
                                    band_gain.append(g)
                                per_mic = []
                                for position, facing in mics:
                                    d = math.dist((ix, iy, iz), position)
                                    v = ((ix - position[0]) / d, (iy - position[1]) / d, (iz - position[2]) / d)
                                    cardioid = 0.5 * (1.0 + v[0] * facing[0] + v[1] * facing[1])
                                    extra = (d - distance) / SPEED_OF_SOUND
                                    per_mic.append((extra, [g * cardioid / d for g in band_gain]))
                                result.append((delay, per_mic, order))
        result.sort(key=lambda r: r[0])
        return result

    def strongest_reflections(self, count, max_seconds, min_seconds=0.0):
        """The `count` loudest reflections (mid band) as (delay seconds, side, gain) with the
        side of the louder microphone and the gain relative to the loudest."""
        found = []
        for delay, per_mic, order in self.reflections(max_seconds):
            if delay < min_seconds:
                continue
            left, right = per_mic[0][1][1], per_mic[1][1][1]
            found.append((delay, "Left" if left >= right else "Right", max(left, right)))
        found.sort(key=lambda r: -r[2])
        chosen = sorted(found[:count])
        loudest = max((g for _, _, g in chosen), default=1.0)
        return [(delay, side, gain / loudest) for delay, side, gain in chosen]
