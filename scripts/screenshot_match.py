#!/usr/bin/env python3
"""Which frames of the Linux capture whole screenshots of the show equal.

screenshot_match.py HASHES SHOT.rgb:SECONDS...

HASHES is quandrel-capture's --hashes file (a frame number at 60 frames a
second and the FNV-1a hash of its pixel words, a line each). Each screenshot
is 320x240 raw RGB (convert shot.png -depth 8 rgb:shot.rgb) with the time at
which it was taken, counted from outside (from the window's appearance), so
known only up to the show's start-up: the song's start follows it by a
second or more.

A screenshot equals a frame when its pixels hash the same. It counts as
identical at its song time when the frame's time less the screenshot's time
lies within TOLERANCE seconds of the median of those differences: the song
time of every identical screenshot is then its own, up to the latency of the
screenshot itself. The frame found and the frames equal to it just before and
after (the song did not move between them) are printed; a screenshot equal to
no frame is checked for the picture displaced by 368 pixels.

Prints one line a screenshot, then "identical N of M".
"""
import statistics
import sys

WIDTH, HEIGHT = 320, 240
FPS = 60
TOLERANCE = 1.0
SHIFT = 368


def frame_hash(words):
    h = 0xCBF29CE484222325
    for word in words:
        h ^= word
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def main():
    frames = {}
    with open(sys.argv[1]) as hashes:
        for line in hashes:
            number, value = line.split()
            frames.setdefault(int(value, 16), []).append(int(number))
    found = []
    for argument in sys.argv[2:]:
        path, seconds = argument.rsplit(":", 1)
        seconds = float(seconds)
        with open(path, "rb") as shot:
            raw = shot.read()
        if len(raw) != WIDTH * HEIGHT * 3:
            found.append((path, seconds, None, "not a 320x240 picture"))
            continue
        words = [(raw[k] << 16) | (raw[k + 1] << 8) | raw[k + 2] for k in range(0, len(raw), 3)]
        equal = frames.get(frame_hash(words), [])
        if equal:
            best = min(equal, key=lambda n: abs(n / FPS - seconds))
            run = [n for n in equal if abs(n - best) <= 2]
            found.append((path, seconds, best, f"frames {min(run)}-{max(run)}"))
            continue
        shifted = [frames.get(frame_hash(words[s:] + words[:s])) for s in (SHIFT, -SHIFT)]
        note = "no frame equal to it"
        if any(shifted):
            note += f" (but equal to one displaced by {SHIFT} pixels)"
        found.append((path, seconds, None, note))
    offsets = [best / FPS - seconds for _, seconds, best, _ in found if best is not None]
    middle = statistics.median(offsets) if offsets else 0.0
    identical = 0
    for path, seconds, best, note in found:
        if best is not None:
            offset = best / FPS - seconds
            if abs(offset - middle) <= TOLERANCE:
                identical += 1
            else:
                note += f", {offset - middle:+.2f} s from the others' song time"
        print(f"{path} at {seconds:.2f} s: {note}")
    print(f"identical {identical} of {len(found)} (song time {middle:+.2f} s from the window's)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
