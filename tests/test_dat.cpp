// DAT text listing: the exact lines written, the running-sum clock, the
// rate search, line pieces and value rounding on reading.
#include <gtest/gtest.h>

#include "support.h"

namespace {

std::string read_error(const std::string& text, const signalspec& given = {}) {
    return tst::read_failure("dat", text, given);
}

signalspec with_rate(int32_t rate) {
    signalspec s;
    s.rate = rate;
    return s;
}

// Rate 36864 shows the running sum: the tenth time is 0.00024414063, where
// 9 / 36864 would print 0.00024414062.  A stereo request gives a mono listing.
TEST(Dat, WritesExactLines) {
    tst::tempdir d;
    tst::write_file(d / "in.sw",
                    tst::s16le({0, 0x4000, -0x4000, -32768, 32767, 1, -1, 0x2000, 0x1234, 0}));
    auto r = tst::tep({"-r", "36864", "in.sw", "-c", "2", "out.dat"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.dat"), "; Sample Rate 36864\r\n"
                                             "               0                0 \r\n"
                                             "   2.7126736e-05              0.5 \r\n"
                                             "   5.4253472e-05             -0.5 \r\n"
                                             "   8.1380208e-05               -1 \r\n"
                                             "   0.00010850694       0.99996948 \r\n"
                                             "   0.00013563368    3.0517578e-05 \r\n"
                                             "   0.00016276042   -3.0517578e-05 \r\n"
                                             "   0.00018988715             0.25 \r\n"
                                             "   0.00021701389       0.14221191 \r\n"
                                             "   0.00024414063                0 \r\n");
}

// A long listing against Python's own printf-style formatting of the same
// clock and values.
TEST(Dat, LongListingMatchesPython) {
    tst::tempdir d;
    auto sig = tst::test_signal(3000);
    tst::write_file(d / "in.sw", tst::s16le(sig));
    auto r = tst::tep({"-r", "8000", "in.sw", "out.dat"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto py =
        tst::python("import sys, struct\n"
                    "data = sys.stdin.buffer.read()\n"
                    "v = struct.unpack('<%dh' % (len(data) // 2), data)\n"
                    "out = ['; Sample Rate 8000\\r\\n']\n"
                    "t, step = 0.0, 1.0 / 8000\n"
                    "for x in v:\n"
                    "    out.append(' %15.8g  %15.8g \\r\\n' % (t, x * 65536 / 2147483648.0))\n"
                    "    t += step\n"
                    "sys.stdout.write(''.join(out))\n",
                    tst::s16le(sig));
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_TRUE(tst::read_file(d / "out.dat") == py.out);
}

// Values beyond full scale are held at the largest or smallest sample:
// +1.0 (2^31, one past the largest) does not wrap to -1.0.
TEST(Dat, ValuesAreRoundedAndClamped) {
    struct {
        const char* value;
        sample s;
    } cases[] = {
        {"0.5", 1073741824},
        {"-0.5", -1073741824},
        {"0.25", 536870912},
        {"-1.0", INT32_MIN},
        {"1.0", INT32_MAX},
        {"0.99999999976716936", INT32_MAX}, // 2^31 - 0.5 rounds up to 2^31
        {"-1.0000000002", INT32_MIN},
        {"0.1", 214748365}, // 214748364.8 rounds up
        {"-0.1", -214748365},
        {"2.3283064365386963e-10", 1}, // 2^-32 * 2^31 = 0.5 rounds away from zero
        {"-2.3283064365386963e-10", -1},
        {"1.5", INT32_MAX},
        {"-1.5", INT32_MIN},
        {"2.0", INT32_MAX},
        {"0", 0},
        {"1e300", INT32_MAX}, // infinite once scaled
        {"-1e300", INT32_MIN},
        {"nan", 0},
        {"inf", INT32_MAX},
        {"-inf", INT32_MIN},
        {"1e-400", 0},
    };
    for (const auto& c : cases) {
        auto got = tst::read_with_library("dat", std::string(" 0 ") + c.value + "\r\n", 512,
                                          with_rate(8000));
        ASSERT_EQ(got.samples.size(), 1u) << c.value;
        EXPECT_EQ(got.samples[0], c.s) << c.value;
    }
}

TEST(Dat, FindsRateLine) {
    struct {
        std::string text;
        int32_t rate;
    } cases[] = {
        {"; Sample Rate 8000\r\n 0 0.5\r\n", 8000},
        // Blank lines, other comments, a rate of 0 are passed over; blanks
        // inside the pattern are optional.
        {"\r\n   \t\r\n; made by hand\r\n; Sample Rate 0\r\n  ;SampleRate   11025\r\n", 11025},
        {"; Sample Rate 22050\r\n; Sample Rate 8000\r\n", 22050},
        // A comment of 80 characters: its line end makes a second piece,
        // which is blank.
        {"; " + std::string(78, 'c') + "\r\n; Sample Rate 16000\r\n", 16000},
        {"; Sample Rate 768000\n", 768000},
        {"; Sample Rate 8000", 8000}, // a last line without a line end
    };
    for (const auto& c : cases) {
        auto got = tst::read_with_library("dat", c.text);
        EXPECT_EQ(got.spec.rate, c.rate) << c.text;
        EXPECT_EQ(got.spec.size, SIZE_FLOAT64);
        EXPECT_EQ(got.spec.style, STYLE_SIGNED);
    }
}

TEST(Dat, NoRateLine) {
    const std::string msg = "Cannot determine sample rate.";
    for (std::string text : {
             std::string(""),
             std::string("; only a comment\r\n"),
             std::string("; sample rate 8000\r\n 0 0.5\r\n"), // the pattern is case-sensitive
             std::string(" 0 0.5\r\n; Sample Rate 8000\r\n"),
             // A comment of 100 characters: its second piece is not a comment.
             "; " + std::string(98, 'x') + "\r\n; Sample Rate 8000\r\n",
         })
        EXPECT_EQ(read_error(text), msg) << text;
}

TEST(Dat, ReadsSampleLines) {
    std::string text = "; Sample Rate 8000\r\n"
                       "               0              0.5 \r\n"
                       "; between samples\r\n"
                       "\r\n"
                       "   \t \r\n"
                       "0.000125 -0.25\n"
                       "x 1e-1 trailing words\r\n"
                       // A long line is read in pieces: its blank tail is skipped.
                       " 0 0.75" +
                       std::string(1000000, ' ') +
                       "\r\n"
                       " 0 -0.5"; // no line end: read all the same
    for (int chunk : {1, 2, 512}) {
        auto got = tst::read_with_library("dat", text, chunk);
        EXPECT_EQ(got.spec.rate, 8000);
        EXPECT_EQ(got.samples,
                  (std::vector<sample>{1073741824, -536870912, 214748365, 1610612736, -1073741824}))
            << chunk;
    }
}

TEST(Dat, GivenRateAndChannels) {
    signalspec given = with_rate(11025);
    given.channels = 2;
    given.size = SIZE_8BIT;
    auto got =
        tst::read_with_library("dat", "; Sample Rate 8000\r\n0 0.5\r\n0 -0.5\r\n", 512, given);
    EXPECT_EQ(got.spec.rate, 11025);
    EXPECT_EQ(got.spec.channels, 2);
    EXPECT_EQ(got.spec.size, SIZE_FLOAT64);
    EXPECT_EQ(got.samples, (std::vector<sample>{1073741824, -1073741824}));
}

TEST(Dat, BadSampleLines) {
    const std::string msg = "Unable to read sample.";
    for (std::string line : {
             std::string("0.5\r\n"), // one token, no time column
             std::string("0 x\r\n"),
             std::string("0 ;5\r\n"),
             // 80 leading blanks: the first piece holds only the time.
             std::string(80, ' ') + "0 0.5\r\n",
         })
        EXPECT_EQ(read_error("; Sample Rate 8000\r\n" + line, with_rate(0)), msg) << line;
}

TEST(Dat, CommandLine) {
    tst::tempdir d;
    tst::write_file(d / "in.dat", " 0 0.5\r\n 0 -1\r\n");
    auto r = tst::tep({"in.dat", "out.sw"}, "", d.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Cannot determine sample rate.\n");
    EXPECT_FALSE(tst::file_exists(d / "out.sw"));

    // Exact values: the listing's doubles rounded to 16 bits, not dithered.
    r = tst::tep({"--no-dither", "-r", "8000", "in.dat", "out.sw"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.sw"), tst::s16le({0x4000, -32768}));

    tst::write_file(d / "big.dat", "; Sample Rate 99999999999\r\n 0 0.5\r\n");
    r = tst::tep({"big.dat", "out.sw"}, "", d.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Sampling rate 99999999999 for big.dat file is bogus (the highest is 768000)\n\n");
}

// Python writes a listing of its own and predicts the 16-bit values: the
// value times 2^31, rounded half away from zero, then rounded to 16 bits
// the same way (--no-dither), held at the limits.
TEST(Dat, ReadsPythonListing) {
    tst::tempdir d;
    auto py = tst::python("import math, random, struct, sys\n"
                          "random.seed(5)\n"
                          "lines, out = ['; Sample Rate 22050\\n'], []\n"
                          "for i in range(3000):\n"
                          "    v = random.uniform(-1.0, 1.0)\n"
                          "    text = '%.*f' % (random.randint(1, 12), v)\n"
                          "    lines.append('%g\\t%s\\n' % (i / 22050, text))\n"
                          "    x = float(text) * 2147483648.0\n"
                          "    n = math.trunc(x + 0.5 if x >= 0 else x - 0.5)\n"
                          "    n = max(-2**31, min(2**31 - 1, n))\n"
                          "    q = (n + 32768) >> 16 if n >= 0 else -((32768 - n) >> 16)\n"
                          "    out.append(struct.pack('<h', max(-32768, min(32767, q))))\n"
                          "open('" +
                          d / "in.dat" +
                          "', 'w').write(''.join(lines))\n"
                          "sys.stdout.buffer.write(b''.join(out))\n");
    ASSERT_EQ(py.status, 0) << py.err;
    auto r = tst::tep({"--no-dither", "in.dat", "out.sw"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tst::read_file(d / "out.sw") == py.out);
}

} // namespace
