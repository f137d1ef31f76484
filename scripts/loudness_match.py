#!/usr/bin/env python3
"""Whether a recording's loudness follows a reference WAV's.

loudness_match.py REFERENCE.wav RECORDING.wav

Both are 16-bit stereo WAVs. Each becomes a loudness envelope (the RMS of every
second); the recording's is slid against the reference's by up to 20 s
(it may start early, or late) and the best Pearson correlation is taken.
Prints the correlation and the lag; exit status 0 when the recording is not
silent and the correlation is at least 0.9.

Also counts the dropouts: stretches of 50 ms where the recording is silent
while the reference, placed at the lag found, is loud for a second on either
side. More than MAX_DROPOUT_SECONDS of them fails too.
"""
import array
import math
import sys
import wave

WINDOW_SECONDS = 1.0
MAX_LAG_SECONDS = 20.0
MIN_CORRELATION = 0.9
DROPOUT_WINDOW_SECONDS = 0.05
SILENT_RMS = 30.0
LOUD_RMS = 300.0
MAX_DROPOUT_SECONDS = 1.0


def envelope(path, window_seconds=WINDOW_SECONDS):
    with wave.open(path, "rb") as wav:
        if wav.getsampwidth() != 2:
            raise SystemExit(f"{path}: not 16-bit")
        channels = wav.getnchannels()
        rate = wav.getframerate()
        samples = array.array("h", wav.readframes(wav.getnframes()))
    if sys.byteorder != "little":
        samples.byteswap()
    step = int(rate * window_seconds) * channels
    return [
        math.sqrt(sum(s * s for s in samples[i : i + step]) / step)
        for i in range(0, len(samples) - step + 1, step)
    ]


def correlation(a, b):
    n = min(len(a), len(b))
    if n < 10:
        return -1.0
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    va = sum((x - ma) ** 2 for x in a)
    vb = sum((y - mb) ** 2 for y in b)
    return cov / math.sqrt(va * vb) if va > 0 and vb > 0 else -1.0


def main():
    reference = envelope(sys.argv[1])
    recording = envelope(sys.argv[2])
    if not recording or max(recording) < 100:
        print("the recording is silent")
        return 1
    max_lag = int(MAX_LAG_SECONDS / WINDOW_SECONDS)
    best, best_lag = -1.0, 0
    for lag in range(-max_lag, max_lag + 1):
        shifted = recording[lag:] if lag >= 0 else [0.0] * -lag + recording
        c = correlation(reference, shifted)
        if c > best:
            best, best_lag = c, lag
    dropouts = dropout_seconds(sys.argv[1], sys.argv[2], best_lag * WINDOW_SECONDS)
    print(
        f"loudness correlation {best:.3f} at a lag of {best_lag * WINDOW_SECONDS:.1f} s, "
        f"{dropouts:.2f} s of dropouts"
    )
    return 0 if best >= MIN_CORRELATION and dropouts <= MAX_DROPOUT_SECONDS else 1


def dropout_seconds(reference_path, recording_path, lag_seconds):
    reference = envelope(reference_path, DROPOUT_WINDOW_SECONDS)
    recording = envelope(recording_path, DROPOUT_WINDOW_SECONDS)
    per_second = int(1.0 / DROPOUT_WINDOW_SECONDS)
    lag = int(round(lag_seconds / DROPOUT_WINDOW_SECONDS))
    silent = 0
    for i, level in enumerate(recording):
        j = i - lag
        if level >= SILENT_RMS or j - per_second < 0 or j + per_second >= len(reference):
            continue
        if min(reference[j - per_second : j + per_second + 1]) > LOUD_RMS:
            silent += 1
    return silent * DROPOUT_WINDOW_SECONDS


if __name__ == "__main__":
    sys.exit(main())
