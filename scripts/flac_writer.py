"""A small FLAC encoder (Python 3 standard library only): 16-bit PCM, independent channels,
fixed blocks of 4096 samples, fixed linear predictors of order 0 to 4 with partitioned Rice
coding. Lossless; about half the size of 16-bit PCM for decaying, noise-like signals such as
impulse responses. The output is an ordinary FLAC stream that any decoder reads."""

import hashlib

BLOCK_SIZE = 4096
BITS = 16


class BitWriter:
    def __init__(self):
        self.data = bytearray()
        self.accumulator = 0
        self.count = 0

    def write(self, value, bits):
        """Appends the low `bits` bits of `value`, most significant first."""
        if bits == 0:
            return
        self.accumulator = (self.accumulator << bits) | (value & ((1 << bits) - 1))
        self.count += bits
        while self.count >= 8:
            self.count -= 8
            self.data.append((self.accumulator >> self.count) & 0xFF)
        self.accumulator &= (1 << self.count) - 1

    def write_signed(self, value, bits):
        self.write(value & ((1 << bits) - 1), bits)

    def write_unary(self, zeros):
        """`zeros` zero bits followed by a one."""
        while zeros >= 32:
            self.write(0, 32)
            zeros -= 32
        self.write(1, zeros + 1)

    def align(self):
        if self.count:
            self.write(0, 8 - self.count)

    def bytes(self):
        return bytes(self.data)


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def utf8_number(value):
    """The frame number in FLAC's UTF-8-like coding."""
    if value < 0x80:
        return bytes([value])
    for length, limit in ((2, 0x800), (3, 0x10000), (4, 0x200000), (5, 0x4000000), (6, 0x80000000)):
        if value < limit:
            out = []
            for _ in range(length - 1):
                out.append(0x80 | (value & 0x3F))
                value >>= 6
            first = ((0xFF << (8 - length)) & 0xFF) | value
            return bytes([first] + out[::-1])
    raise ValueError("frame number too large")


def residuals(samples, order):
    if order == 0:
        return list(samples)
    s = samples
    if order == 1:
        return [s[i] - s[i - 1] for i in range(1, len(s))]
    if order == 2:
        return [s[i] - 2 * s[i - 1] + s[i - 2] for i in range(2, len(s))]
    if order == 3:
        return [s[i] - 3 * s[i - 1] + 3 * s[i - 2] - s[i - 3] for i in range(3, len(s))]
    return [s[i] - 4 * s[i - 1] + 6 * s[i - 2] - 4 * s[i - 3] + s[i - 4] for i in range(4, len(s))]


def rice_cost(folded, k):
    return sum((u >> k) for u in folded) + len(folded) * (k + 1)


def best_rice(folded):
    """(parameter, bits) of the cheapest Rice parameter for a partition."""
    if not folded:
        return 0, 0
    mean = sum(folded) / len(folded)
    guess = max(0, int(mean).bit_length() - 1)
    best = None
    for k in range(max(0, guess - 1), min(14, guess + 2) + 1):
        cost = rice_cost(folded, k)
        if best is None or cost < best[1]:
            best = (k, cost)
    return best


def encode_residual(writer, residual, block_size, order):
    folded = [(r << 1) if r >= 0 else ((-r << 1) - 1) for r in residual]
    best = None
    for partition_order in range(0, 7):
        if block_size % (1 << partition_order) or (block_size >> partition_order) <= order:
            break
        partitions = []
        size = block_size >> partition_order
        start = 0
        total = 0
        for p in range(1 << partition_order):
            count = size - (order if p == 0 else 0)
            part = folded[start:start + count]
            start += count
            k, cost = best_rice(part)
            partitions.append((k, part))
            total += 4 + cost
        if best is None or total < best[0]:
            best = (total, partition_order, partitions)
    _, partition_order, partitions = best
    writer.write(0, 2)  # Rice coding with 4-bit parameters
    writer.write(partition_order, 4)
    for k, part in partitions:
        writer.write(k, 4)
        for u in part:
            writer.write_unary(u >> k)
            writer.write(u & ((1 << k) - 1), k)


def encode_subframe(writer, samples):
    best_order, best_sum = 0, None
    for order in range(0, 5):
        if order >= len(samples):
            break
        total = sum(abs(r) for r in residuals(samples, order))
        if best_sum is None or total < best_sum:
            best_order, best_sum = order, total
    writer.write(0, 1)
    writer.write(0b001000 | best_order, 6)  # FIXED predictor
    writer.write(0, 1)                       # no wasted bits
    for i in range(best_order):
        writer.write_signed(samples[i], BITS)
    encode_residual(writer, residuals(samples, best_order), len(samples), best_order)


def encode(channels, sample_rate):
    """A FLAC file of 16-bit integer `channels` (lists of equal length) at `sample_rate`."""
    count = len(channels[0])
    frames = bytearray()
    for number, start in enumerate(range(0, count, BLOCK_SIZE)):
        size = min(BLOCK_SIZE, count - start)
        header = BitWriter()
        header.write(0b11111111111110, 14)
        header.write(0, 1)
        header.write(0, 1)                                   # fixed block size
        header.write(0b1100 if size == BLOCK_SIZE else 0b0111, 4)
        header.write({44100: 0b1001, 48000: 0b1010, 96000: 0b1011}.get(sample_rate, 0b0000), 4)
        header.write(len(channels) - 1, 4)                   # independent channels
        header.write(0b100, 3)                               # 16 bits per sample
        header.write(0, 1)
        for byte in utf8_number(number):
            header.write(byte, 8)
        if size != BLOCK_SIZE:
            header.write(size - 1, 16)
        head = header.bytes()
        body = BitWriter()
        for channel in channels:
            encode_subframe(body, channel[start:start + size])
        body.align()
        frame = head + bytes([crc8(head)]) + body.bytes()
        crc = crc16(frame)
        frames += frame + bytes([crc >> 8, crc & 0xFF])

    md5 = hashlib.md5()
    interleaved = bytearray()
    for i in range(count):
        for channel in channels:
            interleaved += (channel[i] & 0xFFFF).to_bytes(2, "little")
    md5.update(interleaved)

    info = BitWriter()
    info.write(BLOCK_SIZE, 16)
    info.write(BLOCK_SIZE, 16)
    info.write(0, 24)
    info.write(0, 24)
    info.write(sample_rate, 20)
    info.write(len(channels) - 1, 3)
    info.write(BITS - 1, 5)
    info.write(count, 36)
    streaminfo = info.bytes() + md5.digest()
    metadata = bytes([0x80, 0, 0, len(streaminfo)]) + streaminfo  # last block, STREAMINFO
    return b"fLaC" + metadata + bytes(frames)
