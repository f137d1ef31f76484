#!/usr/bin/python3
"""Random modules, each channel alone, ours against FastTracker 2 (ft2render).

    ft2_random.py [--first SEED] [--count N] [--channels N] [--keep DIR] [--floor]
    ft2_random.py --minimise SEED OUT.xm [--channels N]

Writes module SEED.. SEED+N-1 with xm_random.py, renders each channel alone
with ft2render (--solo K --mute-mode render) and with quandrel-play (--solo K),
linear interpolation on both, for one pass as ft2render plays it (at most 20 s),
and judges them with ft2render's judge/sharp.py. A module agrees when every
channel does. It prints, for each module that does not, the seed and the first
channel and played row where they diverge (the first tick whose level differs by
more than 3 dB, else the first tick whose pitch differs), and at the end the
share that agree. --floor judges ft2render without its volume ramps against
ft2render instead of ours (the judge's floor). --keep DIR keeps the failing
modules. --minimise empties the cells of module SEED one field at a time,
keeping each change under which the module still differs from ft2render, writes
what is left to OUT.xm and prints its cells. Environment as for ft2_judge.py.
"""
import argparse
import contextlib
import io
import json
import os
import runpy
import shutil
import struct
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ft2_judge  # noqa: E402
import xm_random  # noqa: E402

SPEED = 6  # the modules keep the header's speed and tempo
BPM = 125
TICK = ft2_judge.RATE * 2.5 / BPM
MAX_SECONDS = 20.0


def sharp(candidate, reference):
    """ft2render's judge, run in this process."""
    path = os.path.join(ft2_judge.FT2RENDER_DIR, "judge", "sharp.py")
    saved = sys.argv
    sys.argv = [path, candidate, reference, f"{TICK:.3f}"]
    text = io.StringIO()
    try:
        with contextlib.redirect_stdout(text):
            runpy.run_path(path, run_name="__main__")
    finally:
        sys.argv = saved
    return json.loads(text.getvalue())


def tick_levels(path):
    a = np.fromfile(path, dtype="<i2")
    a = a[:len(a) // 2 * 2].reshape(-1, 2).astype(float) / 32768
    t = int(round(TICK))
    n = len(a) // t
    x = a[:n * t].reshape(n, t, 2)
    return np.maximum(10 * np.log10((x ** 2).mean(axis=1) + 1e-12), -90)


def first_parting(candidate, reference):
    """The first tick where the levels differ by more than 3 dB (after the
    overall gain), as the judge counts them; None when none does."""
    a, b = tick_levels(candidate), tick_levels(reference)
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    loud = (a > -50) | (b > -50)
    both = (a > -50) & (b > -50)
    first = None
    for side in (0, 1):
        off = float(np.median(a[both[:, side], side] - b[both[:, side], side])) \
            if both[:, side].any() else 0.0
        d = np.abs(a[:, side] - off - b[:, side])
        da = np.diff(a[:, side], prepend=a[0, side])
        db = np.diff(b[:, side], prepend=b[0, side])
        edge = ((da > 6) & (db > 6)) | ((da < -6) & (db < -6))
        bad = loud[:, side] & ~((d <= 3) & both[:, side]) & ~edge
        hits = np.nonzero(bad)[0]
        if len(hits) and (first is None or hits[0] < first):
            first = int(hits[0])
    return first


def judge_module(path, tmp, floor):
    info = ft2_judge.ft2_info(path)
    seconds = min(max(float(info["seconds"]), 0.1), MAX_SECONDS)
    ref, other = os.path.join(tmp, "ref.raw"), os.path.join(tmp, "other.raw")
    for k in range(1, info["channels"] + 1):
        solo = ["--solo", str(k), "--mute-mode", "render"]
        ft2_judge.ft2_render(path, seconds, ref, solo)
        if floor:
            ft2_judge.ft2_render(path, seconds, other, solo + ["--noramp"])
        else:
            ft2_judge.ours_render(path, seconds, other, ["--solo", str(k)])
        result = sharp(other, ref)
        if not result["agree"]:
            tick = first_parting(other, ref)
            where = f"row {tick // SPEED} tick {tick % SPEED}" if tick is not None else "pitch"
            return False, f"channel {k} {where}"
    return True, ""


def cell_offsets(data):
    """(offset, channels) of each pattern's cells in a module xm_random wrote."""
    channels, patterns = struct.unpack_from("<HH", data, 60 + 8)
    offset, found = 60 + 276, []
    for _ in range(patterns):
        _, _, rows, size = struct.unpack_from("<IBHH", data, offset)
        found.append((offset + 9, rows))
        offset += 9 + size
    return channels, found


def minimise(seed, out, channels):
    data = bytearray(xm_random.module(seed, channels=channels))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "random.xm")

        def differs(candidate):
            with open(path, "wb") as f:
                f.write(candidate)
            return not judge_module(path, tmp, False)[0]

        if not differs(data):
            sys.exit(f"module {seed} agrees: nothing to minimise")
        width, patterns = cell_offsets(data)
        fields = [(0, 5), (3, 5), (2, 3), (1, 2), (0, 1)]  # whole cell, effect, volume, instrument, note
        for start, end in fields:
            for base, rows in patterns:
                for i in reversed(range(rows * width)):
                    cell = base + 5 * i
                    if not any(data[cell + start:cell + end]):
                        continue
                    trial = bytearray(data)
                    trial[cell + start:cell + end] = bytes(end - start)
                    if differs(trial):
                        data = trial
        with open(out, "wb") as f:
            f.write(data)
        for n, (base, rows) in enumerate(patterns):
            for row in range(rows):
                cells = [data[base + 5 * (row * width + k):base + 5 * (row * width + k) + 5]
                         for k in range(width)]
                if any(any(c) for c in cells):
                    print(f"pattern {n} row {row:2d}: " +
                          " | ".join(" ".join(f"{b:02X}" for b in c) for c in cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--first", type=int, default=1)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--channels", type=int, default=2)
    parser.add_argument("--keep")
    parser.add_argument("--floor", action="store_true")
    parser.add_argument("--minimise", nargs=2, metavar=("SEED", "OUT"))
    a = parser.parse_args()
    if a.minimise:
        minimise(int(a.minimise[0]), a.minimise[1], a.channels)
        return
    agree = 0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "random.xm")
        for seed in range(a.first, a.first + a.count):
            with open(path, "wb") as f:
                f.write(xm_random.module(seed, channels=a.channels))
            ok, where = judge_module(path, tmp, a.floor)
            agree += ok
            if not ok:
                print(f"seed {seed}: {where}", flush=True)
                if a.keep:
                    os.makedirs(a.keep, exist_ok=True)
                    shutil.copy(path, os.path.join(a.keep, f"random-{seed}.xm"))
    print(f"{agree} of {a.count} modules agree on every channel "
          f"({100.0 * agree / max(a.count, 1):.1f} %)")


if __name__ == "__main__":
    main()
