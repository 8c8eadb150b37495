#!/usr/bin/python3
"""Quality and time of tep's `resample` beside ffmpeg's aresample (its
default resampler only) and, where it is installed, libsamplerate's best
converter (SRC_SINC_BEST_QUALITY, called through ctypes as a black box).

    bench/quality.py [build-dir] [--time 16-bit-stereo.sw]

Every signal is 32-bit: tep reads and writes 32-bit WAV, ffmpeg headerless
signed 32-bit, libsamplerate floats.  For each rate pair and resampler:
  alias     the highest level (dBFS) in the output's spectrum left by
            full-scale tones between the output's Nyquist frequency and the
            input's (0.1 % above the first to 99 % of the second), where
            all of them should be removed; numpy's FFT of the middle of the
            output through a Kaiser window (beta 20)
  ripple    the largest deviation (dB) of a tone's level over 1 % ... 90 %
            of the output's Nyquist frequency (to 85 % for tep's -f, whose
            band kept ends there when lowering)
With --time, the conversion of that file (stereo, 16-bit, taken as 48000 Hz)
to 44100 Hz: user + system time of tep and ffmpeg, 3 runs each (the best),
and of libsamplerate's conversion of the same frames alone.
"""
import ctypes
import ctypes.util
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np
import soundfile as sf

FULL = 2.0**31
PAIRS = ((48000, 44100), (96000, 44100), (44100, 8000))


def tone(frames, freq, rate, amp):
    return np.rint(amp * np.sin(2 * np.pi * freq * np.arange(frames) / rate))


def tep_convert(tep, args):
    def run(x, rin, rout, tmp):
        src, dst = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
        sf.write(src, x.astype(np.int32), rin, subtype="PCM_32")
        subprocess.run([tep, src, "-r", str(rout), "-l", dst, "resample"] + args, check=True)
        return sf.read(dst, dtype="int32")[0].astype(np.float64)
    return run


def ffmpeg_convert(x, rin, rout, tmp):
    src, dst = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
    x.astype("<i4").tofile(src)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "s32le", "-ar", str(rin), "-ac", "1",
                    "-i", src, "-af", "aresample=%d" % rout, "-f", "s32le", dst], check=True)
    return np.fromfile(dst, dtype="<i4").astype(np.float64)


class SrcData(ctypes.Structure):
    _fields_ = [("data_in", ctypes.POINTER(ctypes.c_float)),
                ("data_out", ctypes.POINTER(ctypes.c_float)),
                ("input_frames", ctypes.c_long), ("output_frames", ctypes.c_long),
                ("input_frames_used", ctypes.c_long), ("output_frames_gen", ctypes.c_long),
                ("end_of_input", ctypes.c_int), ("src_ratio", ctypes.c_double)]


def load_src():
    for name in (ctypes.util.find_library("samplerate"), "libsamplerate.so.0"):
        try:
            return ctypes.CDLL(name) if name else None
        except OSError:
            pass
    return None


SRC = load_src()


def src_float(x, channels, rin, rout):
    """libsamplerate's best converter on float frames (interleaved)."""
    x = np.ascontiguousarray(x, dtype=np.float32)
    frames = len(x) // channels
    out = np.zeros((int(frames * rout / rin) + 16) * channels, dtype=np.float32)
    d = SrcData(x.ctypes.data_as(ctypes.POINTER(ctypes.c_float)),
                out.ctypes.data_as(ctypes.POINTER(ctypes.c_float)),
                frames, len(out) // channels, 0, 0, 1, rout / rin)
    err = SRC.src_simple(ctypes.byref(d), 0, channels)  # 0: SRC_SINC_BEST_QUALITY
    if err:
        raise RuntimeError("src_simple failed: %d" % err)
    return out[: d.output_frames_gen * channels]


def src_convert(x, rin, rout, tmp):
    return src_float(x / FULL, 1, rin, rout).astype(np.float64) * FULL


def spectrum_peak(y):
    m = y[len(y) // 8: len(y) - len(y) // 8]
    w = np.kaiser(len(m), 20)
    x = np.abs(np.fft.rfft(m * w)) * 2 / np.sum(w)
    return 20 * np.log10(max(x.max(), 1e-3) / FULL)


def level(y, freq, rate):
    n = len(y)
    seg = slice(n // 8, n - n // 8)
    t = np.arange(n)[seg] / rate
    basis = np.stack([np.sin(2 * np.pi * freq * t), np.cos(2 * np.pi * freq * t), np.ones_like(t)], 1)
    coef, *_ = np.linalg.lstsq(basis, y[seg], rcond=None)
    return np.hypot(coef[0], coef[1])


def measure(convert, rin, rout, tmp, edge):
    lo, hi = rout / 2, rin / 2
    alias = max(spectrum_peak(convert(tone(rin, f, rin, FULL - 1), rin, rout, tmp))
                for f in np.concatenate([lo * np.array([1.001, 1.003, 1.01, 1.02, 1.04]),
                                         np.linspace(lo, hi, 8)[1:-1], [0.99 * hi]]) if f < hi)
    ripple = 0.0
    for part in (p for p in (0.01, 0.1, 0.3, 0.5, 0.7, 0.8, 0.85, 0.9) if p <= edge):
        amp = 0.5 * FULL
        y = convert(tone(rin // 2, part * lo, rin, amp), rin, rout, tmp)
        ripple = max(ripple, abs(20 * np.log10(level(y, part * lo, rout) / amp)))
    return alias, ripple


def cpu_of(cmd):
    """User + system seconds of a child process (the best of 3 runs)."""
    best = None
    for _ in range(3):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(cmd, check=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = t if best is None else min(best, t)
    return best


def timing(tep, path, tmp):
    out = os.path.join(tmp, "t.sw")
    rows = [("tep resample", [tep, "-r", "48000", "-c", "2", path, "-r", "44100", out, "resample"]),
            ("tep resample -q", [tep, "-r", "48000", "-c", "2", path, "-r", "44100", out, "resample", "-q"]),
            ("ffmpeg aresample", ["ffmpeg", "-loglevel", "error", "-y", "-f", "s16le", "-ar", "48000",
                                  "-ac", "2", "-i", path, "-af", "aresample=44100", "-f", "s16le", out])]
    times = {name: cpu_of(cmd) for name, cmd in rows}
    ff = times["ffmpeg aresample"]
    print("\n| 48000 -> 44100, %d MB stereo 16-bit | CPU s (best of 3) | / ffmpeg |" %
          (os.path.getsize(path) // 1000000))
    print("|---|---:|---:|")
    for name, t in times.items():
        print("| %s | %.2f | %.2f |" % (name, t, t / ff))
    if SRC:
        x = np.fromfile(path, dtype="<i2").astype(np.float32) / 32768
        start = time.process_time()
        src_float(x, 2, 48000, 44100)
        t = time.process_time() - start
        print("| libsamplerate best (the conversion alone) | %.2f | %.2f |" % (t, t / ff))
        for name in ("tep resample", "tep resample -q"):
            print("| %s / libsamplerate best | | %.3f |" % (name, times[name] / t))


def main():
    args = sys.argv[1:]
    timed = None
    if "--time" in args:
        timed = args[args.index("--time") + 1]
        del args[args.index("--time"): args.index("--time") + 2]
    build = args[0] if args else "build"
    tep = os.path.realpath(os.path.join(build, "tep"))
    tools = [("tep resample", tep_convert(tep, []), 0.9),
             ("tep resample -q", tep_convert(tep, ["-q"]), 0.9),
             ("tep resample -f", tep_convert(tep, ["-f"]), 0.85),
             ("ffmpeg aresample (default)", ffmpeg_convert, 0.9)]
    if SRC:
        tools.append(("libsamplerate SINC_BEST", src_convert, 0.9))
    else:
        print("(libsamplerate not found: left out)")
    print("| resampler | " + " | ".join("%d -> %d alias (dBFS) / ripple (dB)" % p for p in PAIRS) + " |")
    print("|---|" + "---:|" * len(PAIRS))
    with tempfile.TemporaryDirectory() as tmp:
        for name, convert, edge in tools:
            cells = []
            for rin, rout in PAIRS:
                alias, ripple = measure(convert, rin, rout, tmp, edge)
                cells.append("%.1f / %.4f" % (alias, ripple))
            print("| %s | %s |" % (name, " | ".join(cells)), flush=True)
        if timed:
            timing(tep, os.path.realpath(timed), tmp)


main()
