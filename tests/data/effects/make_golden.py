#!/usr/bin/python3
# make_golden.py - writes the expected outputs of the filter, tremolo and
# statistics effects for one fixed 32-bit test signal.  This is a separate
# model of the arithmetic (IEEE doubles, the same libm), written from the
# description of the effects and not from the program, so that the C++ tests
# compare two independent implementations.  Run it from this directory:
#
#     /usr/bin/python3 make_golden.py
#
# Files (all samples signed 32-bit little-endian, headerless):
#   signal.s32            the input: 1000 samples at 8000 Hz
#   band_1000_500.s32     band 1000 500
#   band_n_1000_500.s32   band -n 1000 500 (peak gain above 1: clamped)
#   band_300.s32          band 300 (width 150)
#   lowp_1000.s32         lowp 1000
#   highp_1000.s32        highp 1000
#   lowp_1000_2.s32       lowp 1000 2 (second order)
#   highp_777.7_2.s32     highp 777.7 2
#   vibro_30_0.3.s32      vibro 30 0.3
#   vibro_7.s32           vibro 7 (default depth 0.5)
#   band_1234.567_321.1.s32, band_n_1234.567_321.1.s32, lowp_1234.567.s32,
#   highp_777.7.s32, vibro_3.2_0.37.s32
#                         arguments a 32-bit float cannot hold exactly
#   stat_signal.txt       the stat report of the signal (standard error)
#   stat_signal_hint.txt  its type hint (standard output)
#   stat_third16*.txt     the same for a third of the signal cut to 16 bits,
#                         as it travels through a 16-bit file
import math
import struct

RATE = 8000
INT_MIN = -2**31
INT_MAX = 2**31 - 1


def f32(v):
    """A value stored in a 32-bit float."""
    return struct.unpack('<f', struct.pack('<f', v))[0]


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - 2**32 if v >= 2**31 else v


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def trunc_clamped(y):
    """Truncation toward zero, held within the 32-bit sample range."""
    if y >= INT_MAX:
        return INT_MAX
    if y <= INT_MIN:
        return INT_MIN
    return int(y)


def make_signal():
    out = []
    seed = 12345
    for n in range(1000):
        seed = (seed * 1103515245 + 12345) % 2**31
        noise = (seed >> 8) % 2000001 - 1000000
        v = (0.55 * math.sin(2 * math.pi * 1000 * n / RATE)
             + 0.3 * math.sin(2 * math.pi * 3100 * n / RATE + 0.3)) * 2**31 + noise * 37
        out.append(max(INT_MIN, min(INT_MAX, int(v))))
    # A loud constant stretch, the extremes, and a quiet stretch with small
    # odd values whose low bits matter to the truncations.
    for i in range(400, 460):
        out[i] = 30000 * 65536
    out[500] = INT_MIN
    out[501] = INT_MAX
    out[502] = INT_MIN
    for i in range(600, 640):
        out[i] = (i * 7919) % 300001 - 150000
    return out


def band(x, center, width=None, noise=False):
    center_hz = f32(center)
    width_hz = f32(center_hz / 2) if width is None else f32(width)
    r = RATE
    fb2 = math.exp(-6.283185307179586 * width_hz / r)
    fb1 = (-4 * fb2 / (1 + fb2)) * math.cos(6.283185307179586 * center_hz / r)
    if noise:
        in_coef = math.sqrt(((1 + fb2) ** 2 - fb1 ** 2) * (1 - fb2) / (1 + fb2))
    else:
        in_coef = (1 - fb2) * math.sqrt(1 - fb1 ** 2 / (4 * fb2))
    y1 = y2 = 0.0
    out = []
    for s in x:
        y = in_coef * s - fb1 * y1 - fb2 * y2
        y2 = y1
        y1 = y
        out.append(trunc_clamped(y))
    return out


def pass_filter(x, f, high, order=1):
    """A Butterworth section of the given order made with the bilinear
    transform, its frequency pre-warped (-3 dB at f, unity gain in the pass
    band); at or above half the rate the low-pass passes everything and the
    high-pass nothing, at or below 0 Hz the other way round.  Direct form:
    y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 on the full 32-bit samples,
    rounded to the nearest integer (halves to even) and held within the
    32-bit range."""
    f = f32(f)
    if f <= 0 or 2 * f >= RATE:
        through = (f <= 0) == high
        b = [1.0 if through else 0.0, 0.0, 0.0]
        a = [0.0, 0.0]
    else:
        k = math.tan(math.pi * f / RATE)
        if order == 1:
            b0 = 1 / (1 + k) if high else k / (1 + k)
            b = [b0, -b0 if high else b0, 0.0]
            a = [(k - 1) / (k + 1), 0.0]
        else:
            d = 1 + math.sqrt(2) * k + k * k
            b0 = 1 / d if high else k * k / d
            b = [b0, -2 * b0 if high else 2 * b0, b0]
            a = [2 * (k * k - 1) / d, (1 - math.sqrt(2) * k + k * k) / d]
    x1 = x2 = y1 = y2 = 0.0
    out = []
    for s in x:
        y = b[0] * s + b[1] * x1 + b[2] * x2 - a[0] * y1 - a[1] * y2
        x2, x1 = x1, float(s)
        y2, y1 = y1, y
        out.append(INT_MAX if y >= INT_MAX else INT_MIN if y <= INT_MIN else round(y))
    return out


def lowp(x, f, order=1):
    return pass_filter(x, f, False, order)


def highp(x, f, order=1):
    return pass_filter(x, f, True, order)


def vibro_table(speed, depth=0.5):
    speed = f32(speed)
    depth = f32(depth)
    n = int(RATE / speed)
    high = int(depth * 128)
    low = int((1 - depth) * 128)
    return [int(high * (math.sin(i / n * 2 * 3.141592653589793) + 1) + 2 * low) for i in range(n)]


def vibro(x, speed, depth=0.5):
    table = vibro_table(speed, depth)
    return [wrap32(tdiv(s, 256) * table[i % len(table)]) for i, s in enumerate(x)]


def abs32(v):
    return wrap32(-v) if v < 0 else v


def halving(m, v):
    if m > 536870912 or v > 536870912:
        return tdiv(m, 2) + tdiv(v, 2)
    return tdiv(m + v, 2)


def stat(x):
    amp_low, amp_high = INT_MAX, INT_MIN
    step_low, step_high = INT_MAX, INT_MIN
    amp_avg = step_avg = prev = 0
    fresh = True
    quarters = [0, 0, 0, 0]
    for s in x:
        quarters[(s >> 30) + 2] += 1
        a = abs32(s)
        amp_low = min(amp_low, a)
        amp_high = max(amp_high, a)
        if fresh:
            fresh = False
            amp_avg = a
            step_avg = 0
        else:
            amp_avg = halving(amp_avg, a)
            d = abs32(wrap32(a - prev))
            step_low = min(step_low, d)
            step_high = max(step_high, d)
            step_avg = halving(step_avg, d)
        prev = a
    v = [amp_high >> 16, amp_low >> 16, amp_avg >> 16, step_high >> 16, step_low >> 16,
         step_avg >> 16]
    peak = max(-float(amp_low >> 16), float(amp_high >> 16))
    names = ["Maximum amplitude: ", "Minimum amplitude: ", "Mean    amplitude: ",
             "Maximum delta:     ", "Minimum delta:     ", "Mean    delta:     "]
    text = "".join("%s%.3f\n" % (nm, val / 32767.0) for nm, val in zip(names, v))
    text += "Volume adjustment: %.3f\n" % (32767.0 / peak)
    hint = ""
    if quarters[2] == 0 and quarters[3] == 0:
        text += "\nProbably text, not sound\n"
    else:
        r = f32((quarters[0] + quarters[3]) / (quarters[1] + quarters[2]))
        if r >= 3.0:
            hint = "\nTry: -t raw -b -u \n"  # the input style is signed here
        elif r > 0.3333333333333333:
            if r < 0.5 or r > 2.0:
                text += "\nCan't guess the type\n"
            else:
                hint = "\nTry: -t raw -b -U \n"
    return text, hint


def write_s32(name, values):
    with open(name, 'wb') as f:
        f.write(struct.pack('<%di' % len(values), *values))


def main():
    x = make_signal()
    write_s32('signal.s32', x)
    write_s32('band_1000_500.s32', band(x, 1000, 500))
    write_s32('band_n_1000_500.s32', band(x, 1000, 500, noise=True))
    write_s32('band_300.s32', band(x, 300))
    write_s32('lowp_1000.s32', lowp(x, 1000))
    write_s32('highp_1000.s32', highp(x, 1000))
    write_s32('vibro_30_0.3.s32', vibro(x, 30, 0.3))
    write_s32('vibro_7.s32', vibro(x, 7))
    # Arguments that a 32-bit float cannot hold exactly.
    write_s32('band_n_1234.567_321.1.s32', band(x, 1234.567, 321.1, noise=True))
    write_s32('band_1234.567_321.1.s32', band(x, 1234.567, 321.1))
    write_s32('lowp_1234.567.s32', lowp(x, 1234.567))
    write_s32('highp_777.7.s32', highp(x, 777.7))
    # The second-order sections.
    write_s32('lowp_1000_2.s32', lowp(x, 1000, 2))
    write_s32('highp_777.7_2.s32', highp(x, 777.7, 2))
    write_s32('vibro_3.2_0.37.s32', vibro(x, 3.2, 0.37))
    for name, data in (('stat_signal', x), ('stat_third16', [tdiv(s, 3) >> 16 << 16 for s in x])):
        text, hint = stat(data)
        with open(name + '.txt', 'w') as f:
            f.write(text)
        with open(name + '_hint.txt', 'w') as f:
            f.write(hint)


if __name__ == '__main__':
    main()
