// High-resolution samples and rates: 24- and 32-bit integers, floats and
// A-law through the raw reader and writer (checked against numpy and
// ffmpeg), 24-bit values through the effects that keep them, and rate
// changes between the extreme rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "support.h"

namespace {

using tst::tempdir;

// Reads the bytes as host-order 32-bit words, which the tests treat as little-endian; size() / 4
// drops any trailing bytes that do not make a whole word.
std::vector<int32_t> from_s32le(const std::string& bytes) {
    std::vector<int32_t> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// The inverse of from_s32le: each value's four host-order bytes in turn, so an empty vector gives
// an empty string.
std::string s32le(const std::vector<int32_t>& v) {
    std::string s(v.size() * 4, '\0');
    std::memcpy(s.data(), v.data(), s.size());
    return s;
}

// Host-order (little-endian) 24-bit words of the upper 24 bits of each value.
std::string s24le(const std::vector<int32_t>& v) {
    std::string s;
    for (int32_t x : v) {
        // The unsigned shift keeps the sign bit as the top data bit instead of extending it and
        // drops the low 8 bits, so 0x7FFFFF00 becomes the bytes FF FF 7F and INT32_MIN becomes 00
        // 00 80.
        uint32_t u = static_cast<uint32_t>(x) >> 8;
        s += static_cast<char>(u & 0xFF);
        s += static_cast<char>((u >> 8) & 0xFF);
        s += static_cast<char>(u >> 16);
    }
    return s;
}

// The exact stderr line expected when reading held count floating-point samples; path must be
// spelled as it was passed to tep.
std::string held_warning(const std::string& path, int count) {
    return "Warning: " + path + ": " + std::to_string(count) +
           " floating-point samples beyond full scale were held at the limits (NaN read as 0)\n";
}

// For each kind: NAME.in (file bytes) reads as NAME.s32; NAME.src (32-bit
// samples) writes as NAME.back.  numpy computes them, ffmpeg decodes A-law;
// the script prints "NAME HELD" for the values reading must hold.
const char* const MAKE_CASES = R"PY(
import numpy as np, subprocess
d = DIR
rng = np.random.default_rng(5)
ints = np.concatenate([[0, 1, -1, 255, 256, -256, 2**31 - 1, -2**31, 2**31 - 256, -2**31 + 255,
                        0x12345678, -0x12345678], rng.integers(-2**31, 2**31, 300)]).astype(np.int64)

def put(name, data, samples, src, back, held=0):
    open(f'{d}/{name}.in', 'wb').write(bytes(data))
    np.asarray(samples, dtype='<i4').tofile(f'{d}/{name}.s32')
    np.asarray(src, dtype='<i4').tofile(f'{d}/{name}.src')
    open(f'{d}/{name}.back', 'wb').write(bytes(back))
    print(name, held)

def b24(v, order, signed):
    u = (v & 0xFFFFFF) ^ (0 if signed else 0x800000)
    cols = [u & 255, (u >> 8) & 255, u >> 16]
    if order == '>': cols.reverse()
    return np.stack(cols, axis=1).astype(np.uint8).tobytes()

def b32(v, order, signed):
    u = (v & 0xFFFFFFFF) ^ (0 if signed else 0x80000000)
    return u.astype(order + 'u4').tobytes()

for order, o in (('<', 'le'), ('>', 'be')):
    for signed, s in ((True, 's'), (False, 'u')):
        v24 = ints >> 8
        put(f'{s}24{o}', b24(v24, order, signed), v24 << 8, ints, b24(ints >> 8, order, signed))
        put(f'{s}32{o}', b32(ints, order, signed), ints, ints, b32(ints, order, signed))

    x = np.concatenate([[0.5, -1.0, 1.0, 2.0, np.nan, -3.0, 1e-10, 0.25, 0.99999994, -0.99999994,
                         np.inf, -np.inf, 2.0**-31, 2.0**-32, 3 * 2.0**-32, -2.0**-32,
                         1 - 2.0**-31, -1 - 2.0**-31, (2**31 - 0.5) / 2**31],
                        rng.uniform(-1, 1, 300)])
    for t, name, src in (('f4', 'f32', ints.astype(np.float32) * np.float32(2.0**-31)),
                         ('f8', 'f64', ints.astype(np.float64) / 2.0**31)):
        xs = x.astype(t)
        with np.errstate(invalid='ignore'):
            r = np.rint(xs.astype(np.float64) * 2.0**31)
            held = ~((r >= -2.0**31) & (r <= 2.0**31 - 1))
        r = np.where(np.isnan(r), 0, np.clip(np.nan_to_num(r), -2.0**31, 2.0**31 - 1))
        put(f'{name}{o}', xs.astype(order + t).tobytes(), r.astype(np.int64), ints,
            src.astype(order + t).tobytes(), int(held.sum()))

codes = bytes(range(256))
dec = subprocess.run(['ffmpeg', '-v', 'error', '-f', 'alaw', '-ar', '8000', '-ac', '1', '-i', '-',
                      '-f', 's16le', '-'], input=codes, capture_output=True, check=True).stdout
values = np.frombuffer(dec, '<i2').astype(np.int64) << 16
put('alaw', codes, values, values, codes)
)PY";

// Skipped without ffmpeg because the script decodes every A-law code through it, and check=True
// would otherwise fail the whole script.
TEST(HiresPython, RawSizesReadAndWriteAsNumpySays) {
    if (!tst::have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    tempdir d;
    std::string script = MAKE_CASES;
    // Only the first "DIR" is replaced, with the path as a quoted Python string literal.
    script.replace(script.find("DIR"), 3, "'" + d.path() + "'");
    auto made = tst::python(script);
    ASSERT_EQ(made.status, 0) << made.err;
    // Collects the script's "NAME HELD" lines: how many values reading that kind must hold at the
    // limits.
    std::map<std::string, int> held;
    {
        std::istringstream lines(made.out);
        std::string name;
        int n;
        while (lines >> name >> n) held[name] = n;
    }
    // Each kind's format options, applied to input when reading and to output when writing; every
    // "be" kind adds -x and the others use the host's little-endian order.
    const std::map<std::string, std::vector<std::string>> kinds = {
        {"s24le", {"-3", "-s"}},       {"s24be", {"-3", "-s", "-x"}}, {"u24le", {"-3", "-u"}},
        {"u24be", {"-3", "-u", "-x"}}, {"s32le", {"-l", "-s"}},       {"s32be", {"-l", "-s", "-x"}},
        {"u32le", {"-l", "-u"}},       {"u32be", {"-l", "-u", "-x"}}, {"f32le", {"-f", "-s"}},
        {"f32be", {"-f", "-u", "-x"}}, {"f64le", {"-d", "-s"}},       {"f64be", {"-d", "-s", "-x"}},
        {"alaw", {"-b", "-A"}},
    };
    // A kind the script did not print would read as 0 held values and be checked against files
    // that do not exist, so the counts must match first.
    ASSERT_EQ(held.size(), kinds.size()) << made.out;
    for (const auto& [name, opts] : kinds) {
        // Reading: the kind's .in bytes converted to signed 32-bit little-endian, compared value
        // by value with numpy's .s32.
        std::vector<std::string> args = {"-t", "raw", "-r", "8000"};
        args.insert(args.end(), opts.begin(), opts.end());
        args.insert(args.end(), {d / (name + ".in"), "-t", "raw", "-l", "-s", d / "out.s32"});
        auto r = tst::tep(args);
        EXPECT_EQ(r.status, 0) << name << r.err;
        // A warning is expected only for the kinds where the script counted held values, which can
        // only be the float kinds.
        EXPECT_EQ(r.err, held[name] ? held_warning(d / (name + ".in"), held[name]) : "") << name;
        EXPECT_EQ(from_s32le(tst::read_file(d / "out.s32")),
                  from_s32le(tst::read_file(d / (name + ".s32"))))
            << name;

        // Writing: the same 32-bit source through the kind's options, compared byte for byte with
        // the script's .back bytes.
        args = {"-t", "raw", "-r", "8000", "-l", "-s", d / (name + ".src"), "-t", "raw"};
        args.insert(args.end(), opts.begin(), opts.end());
        args.push_back(d / "out.back");
        r = tst::tep(args);
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_TRUE(tst::read_file(d / "out.back") == tst::read_file(d / (name + ".back"))) << name;
    }
    // Guards against a script whose float cases held nothing, which would leave the warning path
    // untested.
    EXPECT_GT(held["f32le"], 5); // the limits, NaN and the infinities were there
}

// The limits exactly, in the smallest files, and what is left of a value
// that the file cuts short.
TEST(Hires, LimitsAndCutValues) {
    tempdir d;
    // Each case: raw bytes, their options and the 32-bit samples expected; a final partial word
    // (one byte AA, or three bytes 01 02 03) yields no sample at all.
    struct {
        std::vector<std::string> opts;
        std::string bytes;
        std::vector<int32_t> read;
    } cases[] = {
        {{"-3", "-s"},
         std::string("\xFF\xFF\x7F\x00\x00\x80\x01\x00\x00\xAA", 10),
         {0x7FFFFF00, INT32_MIN, 256}},
        {{"-3", "-u"},
         std::string("\xFF\xFF\xFF\x00\x00\x00\x00\x00\x80", 9),
         {0x7FFFFF00, INT32_MIN, 0}},
        {{"-3", "-s", "-x"}, std::string("\x7F\xFF\xFF\x00\x00\x01", 6), {0x7FFFFF00, 256}},
        {{"-l", "-u"},
         std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x80\x01\x02\x03", 11),
         {INT32_MAX, 0}},
        {{"-f", "-s"},
         std::string("\x00\x00\x80\x3F\x00\x00\x80\xBF\x00\x00\xC0\x7F", 12),
         {INT32_MAX, INT32_MIN, 0}},
    };
    // Traces: -3 -u FF FF FF is 0xFFFFFF, flipped to 0x7FFFFF, then 0x7FFFFF00; -l -u 00 00 00 80
    // is 0x80000000, flipped to 0. The loop leaves d/"in" holding the last case's floats, which
    // the warning check below reads again.
    for (const auto& c : cases) {
        tst::write_file(d / "in", c.bytes);
        std::vector<std::string> args = {"-t", "raw", "-r", "8000"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.insert(args.end(), {d / "in", "-t", "raw", "-l", "-s", d / "out"});
        auto r = tst::tep(args);
        // The float case's two held values are 1.0 and the NaN 0x7FC00000.
        EXPECT_EQ(r.status, 0) << c.opts[0] << r.err;
        EXPECT_EQ(from_s32le(tst::read_file(d / "out")), c.read) << c.opts[0] << c.opts[1];
    }
    // 1.0 is one step beyond the largest sample; -1.0 is the smallest one.
    EXPECT_EQ(tst::tep({"-t", "raw", "-r", "8000", "-f", "-s", d / "in", "-t", "raw", "-l", "-s",
                        d / "out"})
                  .err,
              held_warning(d / "in", 2));
    // Writing: the upper bits, unrounded; floats divided by 2^31.
    tst::write_file(d / "in.s32", s32le({INT32_MAX, INT32_MIN, 0x000000FF, -1}));
    // Unsigned 24-bit output keeps only the upper bits with no rounding: 0x000000FF writes as
    // 0x800000 (00 00 80), and -1 stays just below zero as 0x7FFFFF (FF FF 7F).
    auto r = tst::tep(
        {"-t", "raw", "-r", "8000", "-l", "-s", d / "in.s32", "-t", "raw", "-3", "-u", d / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out"),
              std::string("\xFF\xFF\xFF\x00\x00\x00\x00\x00\x80\xFF\xFF\x7F", 12));
    // Big-endian floats: 0x33FF0000 is 255 × 2^-31 and 0xB0000000 is -2^-31.
    r = tst::tep({"-t", "raw", "-r", "8000", "-l", "-s", d / "in.s32", "-t", "raw", "-f", "-s",
                  "-x", d / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    // 2147483647 rounds to 2^31 in a float: 1.0; -1 is -2^-31.
    EXPECT_EQ(tst::read_file(d / "out"),
              std::string("\x3F\x80\x00\x00\xBF\x80\x00\x00\x33\xFF\x00\x00\xB0\x00\x00\x00", 16));
}

// Floats at the limits and on either side of them, in both byte orders:
// x * 2^31 rounded to nearest, ties to even; 2^31 - 0.5 and beyond are held
// at 2^31 - 1 (the tie would round up, out of range), -2^31 - 0.5 still
// rounds to -2^31, anything below is held there, NaN is 0; each value held
// is counted in the warning.
TEST(Hires, FloatLimitsOnBothSides) {
    // Samples are x × 2^31, so this scales each fraction back to its integer before rounding.
    const double two31 = 2147483648.0;
    const double nan = std::nan(""), inf = HUGE_VAL;
    // x is written to the file, read is the sample expected, and held says whether it counts
    // toward the warning.
    struct value {
        double x;
        int32_t read;
        bool held;
    };
    // Traces: 2147483646.5 ties to even 2147483646; 2147483647.5 would tie up to 2^31 and so is
    // held; -2147483648.5 ties to -2^31 and is not held; 2^-32 gives 0.5, which rounds to 0, and 3
    // × 2^-32 gives 1.5, which rounds to 2.
    const std::vector<value> doubles = {
        {1.0, INT32_MAX, true},
        {-1.0, INT32_MIN, false},
        {2147483647.5 / two31, INT32_MAX, true},
        {2147483647.25 / two31, INT32_MAX, false},
        {2147483646.5 / two31, 2147483646, false},
        {-2147483648.5 / two31, INT32_MIN, false},
        {-2147483648.75 / two31, INT32_MIN, true},
        {-2.0, INT32_MIN, true},
        {nan, 0, true},
        {inf, INT32_MAX, true},
        {-inf, INT32_MIN, true},
        {0.5, 1 << 30, false},
        {std::ldexp(1.0, -32), 0, false},
        {std::ldexp(3.0, -32), 2, false},
    };
    // As floats, 0.99999994 is 1 - 2^-24, giving 2^31 - 128 = 2147483520, and -1.0000001 is -(1 +
    // 2^-23), beyond -2^31 and held.
    const std::vector<value> floats = {
        {1.0, INT32_MAX, true},        {-1.0, INT32_MIN, false}, {0.99999994, 2147483520, false},
        {-1.0000001, INT32_MIN, true}, {nan, 0, true},           {-inf, INT32_MIN, true},
        {0.5, 1 << 30, false},
    };
    tempdir d;
    // All four pairings of width and byte order use the same values and expectations.
    for (bool wide : {false, true})
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(wide ? "64" : "32") +
                         (big ? " big-endian" : " little-endian"));
            std::string bytes;
            std::vector<int32_t> want;
            int held = 0;
            // The float list's values go through static_cast<float>, so each file holds the
            // nearest float to the double written here.
            for (const value& v : wide ? doubles : floats) {
                unsigned char b[8];
                const size_t n = wide ? 8 : 4;
                if (wide) {
                    std::memcpy(b, &v.x, 8);
                } else {
                    const float f = static_cast<float>(v.x);
                    std::memcpy(b, &f, 4);
                }
                if (big) std::reverse(b, b + n); // the host is little-endian
                bytes.append(reinterpret_cast<const char*>(b), n);
                want.push_back(v.read);
                held += v.held;
            }
            tst::write_file(d / "in", bytes);
            // -d reads 64-bit doubles and -f reads 32-bit floats.
            std::vector<std::string> args = {"-t", "raw", "-r", "8000", wide ? "-d" : "-f", "-s"};
            if (big) args.push_back("-x");
            args.insert(args.end(), {d / "in", "-t", "raw", "-l", "-s", d / "out"});
            auto r = tst::tep(args);
            EXPECT_EQ(r.status, 0);
            // Every list holds some values, so the warning is always expected: 7 for doubles and 4
            // for floats.
            EXPECT_EQ(r.err, held_warning(d / "in", held));
            EXPECT_EQ(from_s32le(tst::read_file(d / "out")), want);
        }
}

TEST(Hires, SizeNamesAndRefusals) {
    tempdir d;
    // Four 24-bit samples make two stereo frames at 96000 Hz.
    tst::write_file(d / "in", s24le({1 << 8, -(1 << 8), 0, 0x7FFFFF00}));
    auto r = tst::tep({"-V", "-t", "raw", "-r", "96000", "-3", "-s", "-c", "2", d / "in", "-t",
                       "raw", d / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Input file: using sample rate 96000\n\tsize 24-bit words, style signed "
                         "(2's complement), 2 channels"),
              std::string::npos)
        << r.err;
    // The raw output is given no size or style options, yet it must come back byte for byte equal
    // to the 24-bit input.
    EXPECT_EQ(tst::read_file(d / "out"), tst::read_file(d / "in"));
    // frames=2 is 12 bytes over 3 bytes × 2 channels, and 2 frames at 96000 Hz show as a duration
    // of 0.000.
    r = tst::tep({"-t", "raw", "-r", "96000", "-3", "-s", "-c", "2", "--info", d / "in"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "file=" + d / "in" +
                         "\ntype=raw\nrate=96000\nchannels=2\nsize=24-bit\nstyle=signed\n"
                         "frames=2\nduration=0.000\ncomment=\n");

    // Each refused pairing must fail with status 2 and the same message whether it is given for
    // the input or the output, and no output file may be left.
    struct {
        std::vector<std::string> opts;
        std::string message;
    } refused[] = {
        {{"-D", "-s"},
         "Sample size IEEE floats (-D) is not supported: use -f for 32-bit or -d "
         "for 64-bit floats\n"},
        {{"-3", "-U"}, "No U-Law support for 24-bit words\n"},
        {{"-w", "-A"}, "No A-Law support\n"},
        {{"-d", "-A"}, "No A-Law support for 64-bit floats\n"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = {"-t", "raw", "-r", "8000"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        // Reading direction: the pairing applies to the raw input.
        args.insert(args.end(), {d / "in", d / "out.sw"});
        r = tst::tep(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(tst::file_exists(d / "out.sw"));
        // Writing direction: the same file is read as sw, so the pairing applies only to the raw
        // output.
        args = {"-t", "sw", "-r", "8000", d / "in", "-t", "raw"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.push_back(d / "out.raw");
        r = tst::tep(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(tst::file_exists(d / "out.raw"));
    }
}

// 24-bit stereo through the effects whose results are the input's samples
// (moved, chosen or summarised, never recomputed): every bit comes back.
TEST(Hires, EffectsKeepTheLowBits) {
    // 3000 stereo frames from a linear congruential sequence, each with its low 8 bits cleared so
    // every sample fits 24 bits exactly.
    tempdir d;
    std::vector<int32_t> in;
    uint32_t x = 12345;
    for (int i = 0; i < 2 * 3000; i++) {
        x = x * 1103515245u + 12345u;
        in.push_back(static_cast<int32_t>(x & 0xFFFFFF00u));
    }
    // The first frame holds both extremes, so any clipping or rescaling would show.
    in[0] = INT32_MIN;
    in[1] = 0x7FFFFF00;
    tst::write_file(d / "in", s24le(in));
    // Expected results: each channel alone, and the frames in reverse order with the channel order
    // within each frame kept.
    std::vector<int32_t> left, right, reversed;
    for (size_t i = 0; i < in.size(); i += 2) {
        left.push_back(in[i]);
        right.push_back(in[i + 1]);
    }
    for (size_t i = in.size(); i > 0; i -= 2) {
        reversed.push_back(in[i - 2]);
        reversed.push_back(in[i - 1]);
    }
    struct {
        std::vector<std::string> effect;
        int channels;
        // A reference is enough because the vectors outlive the cases array.
        const std::vector<int32_t>& out;
    } cases[] = {
        {{"copy"}, 2, in},           {{"reverse"}, 2, reversed}, {{"avg", "-l"}, 1, left},
        {{"avg", "-r"}, 1, right},   {{"stat"}, 2, in},          {{"resample"}, 2, in},
        {{"resample", "-q"}, 2, in},
    };
    // The output's -c sets its channel count, which is 1 for the avg cases.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-t",
                                         "raw",
                                         "-r",
                                         "96000",
                                         "-3",
                                         "-s",
                                         "-c",
                                         "2",
                                         d / "in",
                                         "-t",
                                         "raw",
                                         "-c",
                                         std::to_string(c.channels),
                                         d / "out"};
        args.insert(args.end(), c.effect.begin(), c.effect.end());
        auto r = tst::tep(args);
        EXPECT_EQ(r.status, 0) << c.effect[0] << r.err;
        // The output has no size option yet is compared as 24-bit words, so it must keep the
        // input's sample size.
        EXPECT_TRUE(tst::read_file(d / "out") == s24le(c.out)) << c.effect[0];
    }
}

// rate and resample between extreme rates, on one, two and six channels: a
// constant comes out as the same constant, at the output's length (on six
// channels the length only).
void check_rate_changes(const std::string& effect) {
    tempdir d;
    // The pairs reach both ends of the range, 100 and 768000, near-equal rates and awkward ratios
    // such as 767999 and 127.
    struct pair {
        int32_t in, out;
    } pairs[] = {{96001, 96000}, {192000, 44100}, {768000, 100},
                 {100, 768000},  {44100, 767999}, {768000, 127}};
    // 0x1234 is 4660, so the ripple allowed below is 4660 / 500 = 9.
    const int16_t level = 0x1234;
    for (int ch : {1, 2, 6})
        for (const auto& p : pairs) {
            // resample's filter reaches 36 frames of the lower rate.
            const int64_t reach = effect == "rate" ? 1 : 40 * ((p.out + p.in - 1) / p.in) + 2;
            // The level is checked only on one and two channels; six channels check only the
            // length.
            const bool level_too = ch <= 2;
            // The input is made long enough that the output has 2 × reach + 20 frames, and never
            // fewer than 200 input frames: 100->768000 needs 61442400 / 768000 + 1 = 81, so 200
            // are used. Six channels use in/10 frames, at least 10.
            int64_t frames =
                level_too ? std::max<int64_t>(200, (2 * reach + 20) * int64_t{p.in} / p.out + 1)
                          : std::max(10, p.in / 10);
            tst::write_file(d / "in.sw", tst::s16le(std::vector<int16_t>(
                                             static_cast<size_t>(frames) * ch, level)));
            auto r = tst::tep({"-r", std::to_string(p.in), "-c", std::to_string(ch), d / "in.sw",
                               "-r", std::to_string(p.out), d / "out.sw", effect});
            std::string what = effect + " " + std::to_string(ch) + " " + std::to_string(p.in) +
                               "->" + std::to_string(p.out);
            ASSERT_EQ(r.status, 0) << what << r.err;
            auto out = tst::from_s16le(tst::read_file(d / "out.sw"));
            ASSERT_EQ(out.size() % ch, 0u) << what;
            // The ideal output length is frames × out / in, e.g. 200 × 7680 = 1536000 frames for
            // 100->768000.
            double want = static_cast<double>(frames) * p.out / p.in;
            int64_t got = static_cast<int64_t>(out.size()) / ch;
            // rate stops at the last input frame, resample at the
            // input's length.
            double slack = effect == "rate" ? 2.0 + static_cast<double>(p.out) / p.in : 2.0;
            // For rate the slack grows with the ratio: 2 + 7680 = 7682 frames for 100->768000, but
            // only about 2 frames for downward changes.
            EXPECT_LE(std::abs(static_cast<double>(got) - want), slack) << what << " " << got;
            // The loop skips the first and last reach frames of every channel.
            if (!level_too) continue;
            // Away from the edges, where the filter reaches past the
            // input: the level, to within the filter's ripple.
            for (int64_t i = reach * ch; i < (got - reach) * ch; i++)
                if (std::abs(out[static_cast<size_t>(i)] - level) > level / 500) {
                    // It stops at the first sample out of tolerance, so a case reports only once.
                    ADD_FAILURE() << what << " at " << i << ": " << out[static_cast<size_t>(i)];
                    break;
                }
        }
}

// Both effects go through the same pairs, channel counts and checks; only reach and slack differ.
TEST(Hires, RateAtTheEdgesOfTheRange) {
    check_rate_changes("rate");
}

// resample's wider reach makes the inputs far longer than rate's for the upward changes.
TEST(Hires, ResampleAtTheEdgesOfTheRange) {
    check_rate_changes("resample");
}

} // namespace
