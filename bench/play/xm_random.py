#!/usr/bin/python3
"""Writes small random XM modules, the same ones for the same seed.

    xm_random.py SEED OUT.xm [--channels N] [--rows N] [--patterns N]

A module holds a few short samples (looped forward, ping-pong or not at all,
with their own volume, pan, finetune and relative note) in instruments with
and without volume and panning envelopes (sustain, loops, fadeout, auto-
vibrato), and patterns whose cells mix notes, key-offs, instrument numbers
with and without notes, the volume column's commands and the effects (note
delays, portamentos, vibrato, tremolo, tremor, retrigs, offsets, pattern
loops and breaks, global volume). The speed and tempo stay as the header
sets them, so that a tick's place in time is known. The tracker name is
"FastTracker v2.00", as FastTracker 2 writes it.
"""
import argparse
import math
import random
import struct


def sample_data(rng):
    """Signed 8-bit values of one short waveform, and its loop."""
    period = rng.choice([16, 32, 50, 64, 100])
    cycles = rng.choice([2, 4, 8, 30])
    shape = rng.choice(["sine", "square", "saw", "tri"])
    values = []
    for i in range(period * cycles):
        phase = (i % period) / period
        if shape == "sine":
            v = math.sin(2 * math.pi * phase)
        elif shape == "square":
            v = 1.0 if phase < 0.5 else -1.0
        elif shape == "saw":
            v = 2 * phase - 1
        else:
            v = 4 * phase - 1 if phase < 0.5 else 3 - 4 * phase
        values.append(int(round(v * rng.choice([60, 100, 120]))))
    loop = rng.choice([0, 1, 1, 2])  # none, forward, ping-pong
    loop_start = period * rng.randrange(cycles // 2 + 1) if loop else 0
    loop_length = len(values) - loop_start if loop else 0
    return values, loop, loop_start, loop_length


def sample_bytes(rng):
    values, loop, loop_start, loop_length = sample_data(rng)
    header = struct.pack("<IIIBbBBbB22s", len(values), loop_start, loop_length,
                         rng.choice([64, 64, 48, 32, 16]), rng.choice([0, 0, 12, -20, 37, -128, 127]),
                         loop, rng.choice([128, 128, 0, 64, 200, 255]),
                         rng.choice([0, 0, 0, 12, -12, 5]), 0, b"")
    deltas, old = bytearray(), 0
    for v in values:
        deltas.append((v - old) & 0xFF)
        old = v
    return header, bytes(deltas)


def envelope(rng):
    """Points, sustain, loop start, loop end and the type bits of one envelope."""
    count = rng.randrange(2, 7)
    x, points = 0, []
    for i in range(count):
        points.append((x, rng.randrange(0, 65)))
        x += rng.randrange(1, 12)
    kind = 1
    sustain = rng.randrange(count)
    if rng.random() < 0.5:
        kind |= 2
    start = rng.randrange(count)
    end = rng.randrange(start, count)
    if rng.random() < 0.4:
        kind |= 4
    if rng.random() < 0.25:
        kind = 0  # there, but off
    return points, sustain, start, end, kind


def instrument_bytes(rng, sample_count):
    samples = [sample_bytes(rng) for _ in range(sample_count)]
    keymap = bytes(rng.randrange(sample_count) if sample_count > 1 and n >= 48 else 0
                   for n in range(96))
    vol = envelope(rng) if rng.random() < 0.6 else ([(0, 64)], 0, 0, 0, 0)
    pan = envelope(rng) if rng.random() < 0.3 else ([(0, 32)], 0, 0, 0, 0)
    def points(env):
        flat = b"".join(struct.pack("<HH", px, py) for px, py in env[0])
        return flat.ljust(48, b"\0")
    body = struct.pack("<22sBH", b"", 0, sample_count)
    body += struct.pack("<I", 40) + keymap + points(vol) + points(pan)
    body += struct.pack("<BBBBBBBBBBBBBBHH", len(vol[0]), len(pan[0]), vol[1], vol[2], vol[3],
                        pan[1], pan[2], pan[3], vol[4], pan[4], rng.randrange(4),
                        rng.choice([0, 0, 10]), rng.choice([0, 0, 4, 15]),
                        rng.choice([0, 8, 30]), rng.choice([0, 0, 200, 1000, 4000]), 0)
    header = struct.pack("<I", 263) + body
    header = header.ljust(263, b"\0")
    return header + b"".join(h for h, _ in samples) + b"".join(d for _, d in samples)


EFFECTS = [  # (effect, parameter maker, weight)
    (0x0, lambda r: r.choice([0x37, 0x47, 0xC0, 0x03]), 3),
    (0x1, lambda r: r.choice([0, 2, 8, 0x20]), 3),
    (0x2, lambda r: r.choice([0, 2, 8, 0x20]), 3),
    (0x3, lambda r: r.choice([0, 4, 16, 0x40]), 5),
    (0x4, lambda r: r.choice([0, 0x46, 0x84, 0x2F]), 3),
    (0x5, lambda r: r.choice([0, 0x02, 0x20]), 2),
    (0x6, lambda r: r.choice([0, 0x02, 0x20]), 2),
    (0x7, lambda r: r.choice([0, 0x48, 0x8F]), 3),
    (0x8, lambda r: r.randrange(256), 2),
    (0x9, lambda r: r.choice([0, 1, 2, 8]), 2),
    (0xA, lambda r: r.choice([0, 0x04, 0x40, 0x0F, 0x11]), 4),
    (0xB, lambda r: r.randrange(3), 1),
    (0xC, lambda r: r.choice([0, 16, 32, 64, 80]), 4),
    (0xD, lambda r: r.choice([0, 1, 5, 0x10]), 1),
    (0xE, lambda r: r.choice([0x12, 0x24, 0x33, 0x41, 0x57, 0x60, 0x62, 0x80 | r.randrange(16),
                              0x92, 0x90, 0xA4, 0xB4, 0xA0, 0xC0, 0xC2, 0xD2, 0xD4, 0xD0,
                              0xE1, 0x10, 0x20]), 8),
    (0x10, lambda r: r.choice([0, 16, 40, 64]), 2),
    (0x11, lambda r: r.choice([0x01, 0x10, 0x04, 0]), 2),
    (0x14, lambda r: r.choice([0, 2, 4]), 2),
    (0x15, lambda r: r.choice([0, 4, 20]), 2),
    (0x19, lambda r: r.choice([0x10, 0x02, 0x80, 0]), 2),
    (0x1B, lambda r: r.choice([0x13, 0x52, 0x83, 0]), 2),
    (0x1D, lambda r: r.choice([0x11, 0x23, 0]), 2),
    (0x21, lambda r: r.choice([0x12, 0x24, 0x10]), 1),
]


def volume_column(rng):
    kind = rng.randrange(12)
    if kind < 5:
        return 0
    if kind < 8:
        return 0x10 + rng.randrange(65)
    return (rng.randrange(6, 16) << 4) | rng.randrange(16)


def cell(rng, instruments):
    note = 0
    roll = rng.random()
    if roll < 0.35:
        note = rng.randrange(30, 80)
    elif roll < 0.42:
        note = 97  # key-off
    instrument = 0
    if rng.random() < (0.6 if note else 0.12):
        instrument = rng.randrange(1, instruments + 1)
    volume = volume_column(rng)
    effect, parameter = 0, 0
    if rng.random() < 0.45:
        total = sum(w for _, _, w in EFFECTS)
        pick = rng.uniform(0, total)
        for e, maker, w in EFFECTS:
            pick -= w
            if pick <= 0:
                effect, parameter = e, maker(rng)
                break
    return bytes([note, instrument, volume, effect, parameter])


def module(seed, channels=2, rows=16, patterns=2):
    rng = random.Random(seed)
    instruments = rng.randrange(2, 5)
    order = [rng.randrange(patterns) for _ in range(rng.randrange(2, 4))]
    out = bytearray()
    out += b"Extended Module: " + f"random {seed}".encode().ljust(20, b"\0") + b"\x1a"
    out += b"FastTracker v2.00".ljust(20, b" ") + struct.pack("<H", 0x0104)
    out += struct.pack("<IHHHHHHHH", 276, len(order), 0, channels, patterns, instruments, 1, 6,
                       125)
    out += bytes(order).ljust(256, b"\0")
    for _ in range(patterns):
        data = b"".join(cell(rng, instruments) for _ in range(rows * channels))
        out += struct.pack("<IBHH", 9, 0, rows, len(data)) + data
    for _ in range(instruments):
        out += instrument_bytes(rng, rng.choice([1, 1, 2]))
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description="Writes a small random XM module.")
    parser.add_argument("seed", type=int)
    parser.add_argument("out")
    parser.add_argument("--channels", type=int, default=2)
    parser.add_argument("--rows", type=int, default=16)
    parser.add_argument("--patterns", type=int, default=2)
    a = parser.parse_args()
    with open(a.out, "wb") as f:
        f.write(module(a.seed, a.channels, a.rows, a.patterns))


if __name__ == "__main__":
    main()
