#!/usr/bin/python3
"""Judges quandrel-play's ft2 replay against FastTracker 2 (ft2render), tick by tick.

    ft2_judge.py cases [MODULE.xm ...]   each module whole, against ft2render
    ft2_judge.py floor [MODULE.xm ...]   ft2render against itself without its
                                         volume ramps and with cubic interpolation
    ft2_judge.py solo MODULE.xm          each channel alone, ours and ft2render
    ft2_judge.py songs SECONDS MODULE.xm ...  ours and libopenmpt (openmpt123)
                                         against ft2render over the first
                                         SECONDS of each song: which is closer
    ft2_judge.py levels OUTDIR [MODULE.xm ...]  ft2render's per-tick levels of
                                         each module, for the tests (NAME.levels)

Without modules, `cases` and `floor` take the FastTracker 2 cases (the shared
xm-ft2 folder). Each module is rendered for one pass as ft2render plays it
(its --info), with linear interpolation on both sides; ours plays on past its
own end for as long (--loop --seconds), so that a pass that ends early shows
as ticks that differ. The judge is ft2render's judge/sharp.py: per tick and
side the level within 3 dB and the pitch within 30 cents on 90 % of ticks.
It prints one line a module (agree or not, the worst side's shares, the pass
lengths) and the count that agree.

Environment: FT2RENDER (the ft2render executable), FT2RENDER_DIR (its source
folder, for judge/sharp.py; default ../shared/ft2render beside the repo),
PLAYER (quandrel-play; default build/tools/play/quandrel-play), XM_FT2_DIR
(default ../shared/xm-ft2), OURS_ARGS (more options for quandrel-play),
REF_ARGS (more for ft2render).
"""
import glob
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SHARED = os.path.join(os.path.dirname(ROOT), "shared")
FT2RENDER = os.environ.get("FT2RENDER", "ft2render")
FT2RENDER_DIR = os.environ.get("FT2RENDER_DIR", os.path.join(SHARED, "ft2render"))
PLAYER = os.environ.get("PLAYER", os.path.join(ROOT, "build", "tools", "play", "quandrel-play"))
XM_FT2_DIR = os.environ.get("XM_FT2_DIR", os.path.join(SHARED, "xm-ft2"))
OURS_ARGS = os.environ.get("OURS_ARGS", "").split()
REF_ARGS = os.environ.get("REF_ARGS", "").split()
RATE = 44100


def run(args):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {done.stderr.strip()}")
    return done.stdout


def ft2_info(module):
    return json.loads(run([FT2RENDER, module, "--info", "--seconds", "120"]))


def ft2_render(module, seconds, out, extra=()):
    run([FT2RENDER, module, "--seconds", f"{seconds:.3f}", "--interp", "linear", *REF_ARGS,
         *extra, "--out", out])


def ours_render(module, seconds, out, extra=()):
    run([PLAYER, "--replay", "ft2", "--interpolation", "linear", "--loop", "--seconds",
         f"{seconds:.3f}", "--force", *OURS_ARGS, *extra, "-o", out, module])


def ours_seconds(module):
    out = run([PLAYER, "--replay", "ft2", "--info", "--json", module])
    return float(json.loads(out.splitlines()[0]).get("seconds", 0.0))


def judge(candidate, reference, bpm):
    tick = RATE * 2.5 / bpm
    out = run(["/usr/bin/python3", os.path.join(FT2RENDER_DIR, "judge", "sharp.py"), candidate,
               reference, f"{tick:.3f}"])
    return json.loads(out)


def worst(result):
    return min(result["L"]["lvl_ok"], result["R"]["lvl_ok"]), min(result["L"]["pitch_ok"],
                                                                   result["R"]["pitch_ok"])


def modules_of(args):
    return args if args else sorted(glob.glob(os.path.join(XM_FT2_DIR, "*.xm")))


def cases(args, tmp):
    agree = 0
    modules = modules_of(args)
    for module in modules:
        name = os.path.splitext(os.path.basename(module))[0]
        info = ft2_info(module)
        seconds = min(max(float(info["seconds"]), 0.1), 30.0)
        ref, ours = os.path.join(tmp, "ref.raw"), os.path.join(tmp, "ours.raw")
        ft2_render(module, seconds, ref)
        ours_render(module, seconds, ours)
        result = judge(ours, ref, info["bpm"])
        level, pitch = worst(result)
        mine = ours_seconds(module)
        agree += result["agree"]
        print(f"{'agree' if result['agree'] else 'DIFFER'}  {name:26s} level {level:.3f} "
              f"pitch {pitch:.3f}  pass ft2 {seconds:.3f} s ours {mine:.3f} s", flush=True)
    print(f"{agree} of {len(modules)} agree per tick")


def floor(args, tmp):
    modules = modules_of(args)
    counts = {"noramp": 0, "cubic": 0}
    for module in modules:
        name = os.path.splitext(os.path.basename(module))[0]
        info = ft2_info(module)
        seconds = min(max(float(info["seconds"]), 0.1), 30.0)
        ref = os.path.join(tmp, "ref.raw")
        ft2_render(module, seconds, ref)
        line = []
        for key, extra in (("noramp", ["--noramp"]), ("cubic", ["--interp", "cubic"])):
            other = os.path.join(tmp, key + ".raw")
            ft2_render(module, seconds, other, extra)
            ok = judge(other, ref, info["bpm"])["agree"]
            counts[key] += ok
            line.append(f"{key} {'agree' if ok else 'DIFFER'}")
        print(f"{name:26s} " + "  ".join(line), flush=True)
    print(f"ft2render without ramps: {counts['noramp']} of {len(modules)}; "
          f"cubic: {counts['cubic']} of {len(modules)}")


def solo(args, tmp):
    module = args[0]
    info = ft2_info(module)
    seconds = min(max(float(info["seconds"]), 0.1), 30.0)
    for k in range(1, info["channels"] + 1):
        ref, ours = os.path.join(tmp, "ref.raw"), os.path.join(tmp, "ours.raw")
        ft2_render(module, seconds, ref, ["--solo", str(k), "--mute-mode", "render"])
        ours_render(module, seconds, ours, ["--solo", str(k)])
        result = judge(ours, ref, info["bpm"])
        print(f"channel {k}: {json.dumps(result)}")


def levels(args, tmp):
    """NAME.levels: the pass in frames and the tick in frames on the first
    line, then each tick's level of the left and right side in tenths of a
    dB (RMS over the tick, floored at -90 dB), as ft2render plays it with
    linear interpolation."""
    import numpy as np
    out_dir = args[0]
    os.makedirs(out_dir, exist_ok=True)
    for module in modules_of(args[1:]):
        name = os.path.splitext(os.path.basename(module))[0]
        info = ft2_info(module)
        seconds = min(max(float(info["seconds"]), 0.1), 30.0)
        ref = os.path.join(tmp, "ref.raw")
        ft2_render(module, seconds, ref)
        a = np.fromfile(ref, dtype="<i2")
        a = a[:len(a) // 2 * 2].reshape(-1, 2).astype(float) / 32768
        tick = int(round(RATE * 2.5 / info["bpm"]))
        n = len(a) // tick
        x = a[:n * tick].reshape(n, tick, 2)
        db = np.maximum(10 * np.log10((x ** 2).mean(axis=1) + 1e-12), -90)
        with open(os.path.join(out_dir, name + ".levels"), "w") as f:
            f.write(f"{info['frames']} {tick}\n")
            for left, right in db:
                f.write(f"{int(round(left * 10))} {int(round(right * 10))}\n")


def songs(args, tmp):
    import wave
    limit = float(args[0])
    closer = 0
    modules = args[1:]
    for module in modules:
        name = os.path.splitext(os.path.basename(module))[0]
        try:
            info = ft2_info(module)
        except RuntimeError as error:
            print(f"skip  {name:32s} {error}".splitlines()[0], flush=True)
            continue
        seconds = min(max(float(info["seconds"]), 0.1), limit)
        ref, ours = os.path.join(tmp, "ref.raw"), os.path.join(tmp, "ours.raw")
        mpt_wav, mpt = os.path.join(tmp, "mpt.wav"), os.path.join(tmp, "mpt.raw")
        try:
            ft2_render(module, seconds, ref)
            ours_render(module, seconds, ours)
        except RuntimeError as error:
            print(f"skip  {name:32s} {error}".splitlines()[0], flush=True)
            continue
        run(["openmpt123", "--batch", "--quiet", "--samplerate", "44100", "--no-float", "--filter",
             "2", "--force", "--end-time", f"{seconds:.3f}", "-o", mpt_wav, module])
        with wave.open(mpt_wav, "rb") as w, open(mpt, "wb") as f:
            f.write(w.readframes(w.getnframes()))
        scores = []
        for candidate in (ours, mpt):
            result = judge(candidate, ref, info["bpm"])
            level, pitch = worst(result)
            scores.append((level + pitch) / 2)
        closer += scores[0] >= scores[1]
        print(f"{'ours' if scores[0] >= scores[1] else 'mpt '}  {name:32s} ours {scores[0]:.3f} "
              f"libopenmpt {scores[1]:.3f}", flush=True)
    print(f"ours is as close to ft2render as libopenmpt or closer on {closer} of {len(modules)}")


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        sys.exit(0 if len(sys.argv) >= 2 else 2)
    verbs = {"cases": cases, "floor": floor, "solo": solo, "levels": levels, "songs": songs}
    if sys.argv[1] not in verbs:
        sys.exit(f"ft2_judge.py: unknown verb {sys.argv[1]} (cases, floor, solo, songs or levels)")
    with tempfile.TemporaryDirectory() as tmp:
        verbs[sys.argv[1]](sys.argv[2:], tmp)


if __name__ == "__main__":
    main()
