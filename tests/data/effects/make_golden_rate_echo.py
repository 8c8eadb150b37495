#!/usr/bin/python3
"""Expected outputs of the rate and echo effects, for the golden tests.

This is an independent model of the effects and of the program's block
loop, written from their description rather than from the C++ code.  It
was run once to make the files next to it; run it again only when the
intended behaviour changes:

    cd tests/data/effects && /usr/bin/python3 make_golden_rate_echo.py

Files written:
  signal.sw     the input: 3000 samples, headerless signed 16-bit little-endian
  rate.golden   one line per rate case: in-rate out-rate volume count fnv1a64
  echo.golden   one line per echo case: input-length volume count fnv1a64 args...
                (rate 8000, mono; the input is the first input-length samples)

A case's output is the headerless 16-bit file the program writes; count is
its number of samples and fnv1a64 the 64-bit FNV-1a hash of its bytes.
"""
import math
import struct

BLOCK = 512


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def make_signal(n):
    # Two sines and a little noise from a fixed linear congruential generator.
    out = []
    x = 12345
    for i in range(n):
        x = (x * 1103515245 + 12345) % (1 << 31)
        noise = (x >> 16) % 2001 - 1000
        v = 14000 * math.sin(i * 0.05) + 7000 * math.sin(i * 0.31 + 1.0) + noise
        out.append(max(-32768, min(32767, int(round(v)))))
    return out


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


# --- the block loop ---------------------------------------------------------

def apply_gain(s, gain):
    d = s * gain  # both exact in a double; one rounding, as in the program
    if d < -2147483647.0:
        d = -2147483647.0
    elif d > 2147483647.0:
        d = 2147483647.0
    return int(d)  # truncates toward zero


def run_loop(samples, effect, gain=None):
    """Blocks of up to 512 samples, unconsumed samples carried to the front
    of the next block; then drain while it fills whole blocks."""
    out = []
    pos = 0
    carried = []
    while True:
        want = BLOCK - len(carried)
        new = samples[pos:pos + want]
        pos += len(new)
        if not new:
            break
        if gain is not None:
            new = [apply_gain(s, gain) for s in new]
        block = carried + new
        carried = []
        while block:
            used, produced = effect.flow(block, BLOCK)
            if used == 0:
                carried = block
                break
            out += produced
            block = block[used:]
    got = effect.drain(BLOCK)
    out += got
    while len(got) == BLOCK:
        got = effect.drain(BLOCK)
        out += got
    return out


def to_s16le(samples):
    return b"".join(struct.pack("<h", s >> 16) for s in samples)


# --- rate -------------------------------------------------------------------

class Rate:
    def __init__(self, in_rate, out_rate):
        g = math.gcd(in_rate, out_rate)
        self.in_step = out_rate // g
        self.out_step = in_rate // g
        self.primed = False
        self.in_pos = 0
        self.out_pos = 0
        self.held = 0

    def flow(self, ibuf, room):
        count = len(ibuf)
        st = {"consumed": 0, "last": 0}
        out = []

        def catch_up():
            # False when the input ran out (the call ends).
            while self.in_pos + self.in_step <= self.out_pos:
                st["last"] = ibuf[st["consumed"]] >> 16
                st["consumed"] += 1
                self.in_pos += self.in_step
                if st["consumed"] == count:
                    return False
            return True

        def finish():
            if st["consumed"] == 0 and out:
                # Nothing consumed: take the outputs back, they are made
                # again when the samples are offered again.
                self.out_pos -= len(out) * self.out_step
                del out[:]
            self.held = st["last"]
            return st["consumed"], out

        if not self.primed:
            out.append(ibuf[0])
            st["last"] = ibuf[0] >> 16
            st["consumed"] = 1
            self.primed = True
            self.out_pos += self.out_step
            if count == 1 or not catch_up():
                return finish()
        else:
            st["last"] = self.held
        limit = min(self.in_step * count // self.out_step, room)
        while len(out) < limit:
            nxt = trunc_div(ibuf[st["consumed"]], 65536)
            last = st["last"]
            value = last + (self.out_pos - self.in_pos) * (nxt - last) / self.in_step
            out.append(int(value) * 65536)
            self.out_pos += self.out_step
            if not catch_up():
                return finish()
            if self.out_pos == self.in_pos:
                self.out_pos = self.in_pos = 0
        return finish()

    def drain(self, room):
        return []


# --- echo -------------------------------------------------------------------

class Echo:
    TAIL_ROUNDS = 256
    TAIL_MAX = 1 << 26

    def __init__(self, args, rate):
        pairs = [(f32(float(args[i])), f32(float(args[i + 1])))
                 for i in range(0, len(args), 2)]
        self.att = [a for _, a in pairs]
        self.delay_len = [int(d * rate) for d, _ in pairs]
        self.line_len = max(self.delay_len)
        self.line = [0] * self.line_len
        self.recent = [8388607] * 3
        self.position = 0
        self.tail_left = min(self.TAIL_ROUNDS * self.line_len, self.TAIL_MAX)
        self.loud = None  # delay-line slots holding more than 10 units

    def step(self, x):
        y = x
        for a, d in zip(self.att, self.delay_len):
            k = (self.position + self.line_len - d) % self.line_len
            y = int(self.line[k] * a + y)
        y = max(-8388607, min(8388607, y))
        self.line[self.position] = y
        self.position = (self.position + 1) % self.line_len
        return y

    def flow(self, ibuf, room):
        n = min(len(ibuf), room)
        return n, [self.step(trunc_div(x, 256)) * 256 for x in ibuf[:n]]

    def drain(self, room):
        out = []
        if self.tail_left <= 0:
            return out
        if self.loud is None:
            self.loud = sum(1 for v in self.line if abs(v) > 10)
        while True:
            old = self.line[self.position]
            y = self.step(0)
            self.loud += (abs(y) > 10) - (abs(old) > 10)
            out.append(y * 256)
            self.tail_left -= 1
            self.recent = [y] + self.recent[:2]
            if len(out) == room or self.tail_left == 0:
                break
            # Silent: the last three outputs, and everything that can still
            # come back from the delay line.
            if sum(abs(v) for v in self.recent) <= 10 and self.loud == 0:
                break
        return out


RATE_CASES = [
    (8000, 44100, None), (44100, 8000, None), (44100, 48000, None), (48000, 44100, None),
    (16000, 8000, None), (22050, 22050, None), (11025, 8000, None),
    (100, 50000, None), (50000, 100, None), (49999, 50000, None), (50000, 49999, None),
    (8000, 44100, "0.7"), (44100, 11025, "0.7"), (8000, 11025, "1.9"),
]

ECHO_CASES = [
    (3000, None, ["0.05", "0.5"]),
    (3000, None, ["0.1", "0.3", "0.2", "0.25"]),
    (1000, None, ["0.3", "0.6"]),
    (3000, "0.7", ["0.01", "0.4", "0.023", "0.3", "0.0371", "0.2"]),
    (2000, None, ["0.02", "0.9", "0.03", "0.8"]),
]


def main():
    signal16 = make_signal(3000)
    with open("signal.sw", "wb") as f:
        f.write(b"".join(struct.pack("<h", v) for v in signal16))
    samples = [v << 16 for v in signal16]

    with open("rate.golden", "w") as f:
        for in_rate, out_rate, vol in RATE_CASES:
            gain = f32(float(vol)) if vol else None
            out = to_s16le(run_loop(samples, Rate(in_rate, out_rate), gain))
            f.write("%d %d %s %d %016x\n" % (in_rate, out_rate, vol or "-", len(out) // 2,
                                               fnv1a64(out)))

    with open("echo.golden", "w") as f:
        for length, vol, args in ECHO_CASES:
            gain = f32(float(vol)) if vol else None
            out = to_s16le(run_loop(samples[:length], Echo(args, 8000), gain))
            f.write("%d %s %d %016x %s\n" % (length, vol or "-", len(out) // 2, fnv1a64(out),
                                              " ".join(args)))


if __name__ == "__main__":
    main()
