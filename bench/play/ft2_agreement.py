#!/usr/bin/python3
"""How closely two renders of a song agree, and which of two renders agrees
more closely with a third.

    ft2_agreement.py REFERENCE.wav A.wav [B.wav ...]
    ft2_agreement.py --sides REFERENCE.wav A.wav [B.wav ...]

Reads 16-bit stereo WAV files at one rate. For each it takes, every 100 ms,
the loudness (RMS of the two sides in dB, floored at -90) and a coarse
spectrum (energy in 12 octave-wide bands, in dB). Against the reference it
prints, for A (and B): the mean absolute difference of the loudness
envelopes in dB, the same for the spectra (averaged over the bands and the
windows where either side is above -60 dB), and the lengths in seconds.
Windows past the shorter file count as silence on its side.

Players mix at different overall levels (a gain of their own, unrelated to
how they play the song), which the loudness difference counts in full. So
it also prints the level (the median of the loudness differences, dB) and
the shape: the mean absolute loudness difference once that level is taken
out, which is what the replays themselves do differently; and the spectrum
shape, the spectrum difference with the same level taken out of every band.

With --sides each side (left, right) is compared on its own, as the
behaviour cases need (many play a faithful version on one side and a
reference on the other), and each render gets a verdict: it agrees with the
reference when, on both sides, the loudness shape is within 1.5 dB, the
spectrum shape within 3 dB, and its length within half a second (or 2 %).
The last line of each render reads "agrees: yes" or "agrees: no".
"""
import sys
import wave

import numpy as np

WINDOW_S = 0.1
FLOOR_DB = -90.0


def read(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 2:
            sys.exit(f"{path}: needs 16-bit stereo")
        rate = w.getframerate()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return rate, data.reshape(-1, 2).astype(np.float64) / 32768.0


LOUDNESS_SHAPE_AGREES_DB = 1.5
SPECTRUM_SHAPE_AGREES_DB = 3.0


def features(frames, rate, windows):
    n = int(rate * WINDOW_S)
    need = windows * n
    if len(frames) < need:
        frames = np.vstack([frames, np.zeros((need - len(frames), 2))])
    x = frames[:need].reshape(windows, n, 2)
    loud = 10 * np.log10(np.maximum(np.mean(x * x, axis=(1, 2)), 1e-9))
    mono = x.mean(axis=2) * np.hanning(n)
    power = np.abs(np.fft.rfft(mono, axis=1)) ** 2
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    edges = [0.0] + [20.0 * 2**k for k in range(11)] + [rate / 2 + 1]
    bands = np.stack(
        [power[:, (freqs >= lo) & (freqs < hi)].sum(axis=1) for lo, hi in zip(edges, edges[1:])],
        axis=1)
    spectrum = 10 * np.log10(np.maximum(bands / n, 1e-9))
    return np.maximum(loud, FLOOR_DB), np.maximum(spectrum, FLOOR_DB)


def compare(ref, other, rate):
    windows = int(max(len(ref), len(other)) / (rate * WINDOW_S)) + 1
    lr, sr = features(ref, rate, windows)
    lo, so = features(other, rate, windows)
    audible = (lr > -60) | (lo > -60)
    if not audible.any():
        return 0.0, 0.0, 0.0, 0.0, 0.0
    difference = (lo - lr)[audible]
    loud = float(np.mean(np.abs(difference)))
    spectrum = float(np.mean(np.abs(sr - so)[audible]))
    level = float(np.median(difference))
    shape = float(np.mean(np.abs(difference - level)))
    spectrum_shape = float(np.mean(np.abs(so - sr - level)[audible]))
    return loud, spectrum, level, shape, spectrum_shape


def side(frames, k):
    """One side as a stereo signal of that side twice."""
    return np.repeat(frames[:, k:k + 1], 2, axis=1)


def sides_main(paths):
    rate, ref = read(paths[0])
    print(f"reference {paths[0]}: {len(ref) / rate:.2f} s")
    for path in paths[1:]:
        r, other = read(path)
        if r != rate:
            sys.exit(f"{path}: rate {r}, the reference has {rate}")
        agrees = True
        for k, name in ((0, "left"), (1, "right")):
            loud, spectrum, level, shape, spectrum_shape = compare(side(ref, k), side(other, k),
                                                                   rate)
            agrees = agrees and shape <= LOUDNESS_SHAPE_AGREES_DB and \
                spectrum_shape <= SPECTRUM_SHAPE_AGREES_DB
            print(f"{path} {name}: loudness {loud:.2f} dB, spectrum {spectrum:.2f} dB, "
                  f"level {level:+.2f} dB, shape {shape:.2f} dB, "
                  f"spectrum shape {spectrum_shape:.2f} dB")
        apart = abs(len(other) - len(ref)) / rate
        agrees = agrees and (apart <= 0.5 or apart <= 0.02 * len(ref) / rate)
        print(f"{path}: {len(other) / rate:.2f} s, agrees: {'yes' if agrees else 'no'}")


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--sides":
        if len(sys.argv) < 4:
            sys.exit(__doc__)
        sides_main(sys.argv[2:])
        return
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rate, ref = read(sys.argv[1])
    print(f"reference {sys.argv[1]}: {len(ref) / rate:.2f} s")
    for path in sys.argv[2:]:
        r, other = read(path)
        if r != rate:
            sys.exit(f"{path}: rate {r}, the reference has {rate}")
        loud, spectrum, level, shape, spectrum_shape = compare(ref, other, rate)
        print(f"{path}: {len(other) / rate:.2f} s, loudness {loud:.2f} dB, spectrum {spectrum:.2f} dB, "
              f"level {level:+.2f} dB, shape {shape:.2f} dB, spectrum shape {spectrum_shape:.2f} dB")


if __name__ == "__main__":
    main()
