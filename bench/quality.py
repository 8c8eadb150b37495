#!/usr/bin/python3
"""Quality of ffmpeg's aresample (its default filter and a high-quality
setting of its own resampler) on the measures that tep's `resample` is held
to.

    bench/quality.py

tep's headerless files hold at most 16 bits, whose own floor is -96 dB, so
tep's figures come from its tests, which drive the effect on 32-bit samples
and print them ("figure:" lines of tests/test_effects_resample).  This
script measures ffmpeg the same way, on headerless signed 32-bit files:
  passband   largest deviation (dB) of a tone's amplitude over 1 % ... 90 % of
             the lower Nyquist frequency, 44100 -> 48000 and 48000 -> 8000
  alias      peak (dBFS) left of a full-scale 6 kHz tone at 48000 -> 8000
  THD+N      1 kHz tone at -1 dBFS through 44100 -> 48000 -> 44100 (dB)
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

FULL = 2.0**31
FF_HQ = "filter_size=256:phase_shift=14:cutoff=0.97"


def tone(frames, freq, rate, amp):
    return np.rint(amp * np.sin(2 * np.pi * freq * np.arange(frames) / rate))


def convert(tool, x, rin, rout, tmp):
    src, dst = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
    x.astype("<i4").tofile(src)
    opts = "aresample=%d" % rout + (":" + tool[1] if len(tool) > 1 else "")
    cmd = ["ffmpeg", "-loglevel", "error", "-y", "-f", "s32le", "-ar", str(rin), "-ac", "1",
           "-i", src, "-af", opts, "-f", "s32le", dst]
    subprocess.run(cmd, check=True)
    return np.fromfile(dst, dtype="<i4").astype(np.float64)


def fit(y, freq, rate):
    """Amplitude of the tone and RMS of the rest, over the middle 3/4."""
    n = len(y)
    seg = slice(n // 8, n - n // 8)
    t = np.arange(n)[seg] / rate
    basis = np.stack([np.sin(2 * np.pi * freq * t), np.cos(2 * np.pi * freq * t), np.ones_like(t)], 1)
    coef, *_ = np.linalg.lstsq(basis, y[seg], rcond=None)
    rest = y[seg] - basis @ coef
    return np.hypot(coef[0], coef[1]), np.sqrt(np.mean(rest**2))


def measure(tool, tmp):
    dev = 0.0
    for rin, rout in ((44100, 48000), (48000, 8000)):
        nyq = min(rin, rout) / 2
        for part in (0.01, 0.1, 0.3, 0.5, 0.7, 0.8, 0.9):
            amp = 0.5 * FULL
            y = convert(tool, tone(rin // 2, part * nyq, rin, amp), rin, rout, tmp)
            a, _ = fit(y, part * nyq, rout)
            dev = max(dev, abs(20 * np.log10(a / amp)))
    y = convert(tool, tone(48000, 6000, 48000, FULL - 1), 48000, 8000, tmp)
    alias = 20 * np.log10(max(np.max(np.abs(y[500:-500])), 1) / FULL)
    amp = FULL * 10 ** (-1 / 20)
    there = convert(tool, tone(44100, 1000, 44100, amp), 44100, 48000, tmp)
    back = convert(tool, there, 48000, 44100, tmp)
    a, rest = fit(back, 1000, 44100)
    return dev, alias, 20 * np.log10(rest / a)


tools = [
    ("ffmpeg aresample (default)", ["ffmpeg"]),
    ("ffmpeg aresample " + FF_HQ, ["ffmpeg", FF_HQ]),
]
print("| resampler | passband deviation (dB) | 6 kHz at 48000->8000 (dBFS) | THD+N 1 kHz 44.1->48->44.1 (dB) |")
print("|---|---|---|---|")
with tempfile.TemporaryDirectory() as tmp:
    for name, tool in tools:
        dev, alias, thdn = measure(tool, tmp)
        print("| %s | %.4f | %.1f | %.1f |" % (name, dev, alias, thdn))
