// A-law: the 256 values against G.711's table and the decoders of ffmpeg
// and libsndfile; the code of every 16-bit value against G.711's decision
// intervals and the encoders of libsndfile and ffmpeg.
#include <gtest/gtest.h>

#include "sampleio/alaw.h"
#include "support.h"

namespace {

// G.711 A-law: with the even bits inverted, a code is sign (set for
// positive), segment s and step k; its magnitude, in units of 1/4096 of
// full scale doubled, is 2k + 1 in segment 0 and (2k + 33) << (s - 1)
// above.  Sixteen-bit values are those units times 8.
int g711_value(int code) {
    const int a = code ^ 0x55;
    const int s = (a >> 4) & 7, k = a & 15;
    const int magnitude = (s == 0 ? 2 * k + 1 : (2 * k + 33) << (s - 1)) * 8;
    return a & 0x80 ? magnitude : -magnitude;
}

// Half the width of a code's interval: 8 in segments 0 and 1, doubling
// with each segment above.
int half_step(int code) {
    const int s = ((code ^ 0x55) >> 4) & 7;
    return s <= 1 ? 8 : 8 << (s - 1);
}

TEST(Alaw, ValuesAreG711s) {
    for (int c = 0; c < 256; c++) EXPECT_EQ(alaw_values[c], g711_value(c)) << c;
    EXPECT_EQ(alaw_values[0xD5], 8);
    EXPECT_EQ(alaw_values[0x55], -8);
    EXPECT_EQ(alaw_values[0xAA], 32256);
    EXPECT_EQ(alaw_values[0x2A], -32256);
    EXPECT_EQ(alaw_values[0x80], 5504);
    EXPECT_EQ(alaw_values[0x00], -5504);
}

// Every value lies in its code's interval [value - h, value + h - 1]: the
// intervals tile the 16-bit range (the outermost ones end at -32768 and
// 32767), so this is the whole encoder.  A negative value is quantized
// through its ones' complement, as the ITU's reference encoder does: x and
// -1 - x differ in the sign bit only.  Decoding then encoding gives every
// code back.
TEST(Alaw, EveryValueLiesInItsCodesInterval) {
    for (int x = -32768; x <= 32767; x++) {
        const int c = alaw_encode(static_cast<int16_t>(x));
        ASSERT_EQ(c, alaw_code_of[static_cast<uint16_t>(x)]) << x;
        ASSERT_EQ(alaw_codes()[static_cast<uint16_t>(x)], c) << x;
        const int v = alaw_values[c], h = half_step(c);
        ASSERT_TRUE(v - h <= x && x <= v + h - 1) << x << " code " << c;
        ASSERT_EQ(c ^ alaw_encode(static_cast<int16_t>(-1 - x)), 0x80) << x;
    }
    for (int c = 0; c < 256; c++) EXPECT_EQ(alaw_encode(alaw_values[c]), c) << c;
}

// The tools decode every code as we do.  Their encoders differ from the
// reference at a few values each: libsndfile mirrors x and -x (so its code
// of x + 1 is ours of a negative x, with the sign bit clear for x = -1),
// ffmpeg takes the code of nearest value from the top 14 bits (so it
// differs at the segment boundaries, where G.711's decision values are not
// midway, and at negative decision values), by one step at 964 values.
TEST(Alaw, AgreesWithFfmpegAndLibsndfile) {
    tst::tempdir d;
    std::vector<int16_t> all;
    for (int x = -32768; x <= 32767; x++) all.push_back(static_cast<int16_t>(x));
    tst::write_file(d / "all.raw", tst::s16le(all));
    std::string codes;
    for (int c = 0; c < 256; c++) codes += static_cast<char>(c);
    tst::write_file(d / "codes.al", codes);

    auto r = tst::run({"ffmpeg", "-v", "error", "-f", "alaw", "-ar", "8000", "-ac", "1", "-i",
                       d / "codes.al", "-f", "s16le", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int16_t> ffmpeg_values = tst::from_s16le(r.out);
    r = tst::run({"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "8000", "-ac", "1", "-i",
                  d / "all.raw", "-c:a", "pcm_alaw", "-f", "alaw", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ffmpeg_codes = r.out;
    r = tst::python("import numpy as np, soundfile as sf\n"
                    "x = np.fromfile('" +
                    d / "all.raw" +
                    "', dtype='<i2')\n"
                    "sf.write('" +
                    d / "all.al" +
                    "', x, 8000, format='RAW', subtype='ALAW')\n"
                    "y, rate = sf.read('" +
                    d / "codes.al" +
                    "', samplerate=8000, channels=1, format='RAW', subtype='ALAW', "
                    "dtype='int16')\n"
                    "y.astype('<i2').tofile('" +
                    d / "values.raw" + "')\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int16_t> libsndfile_values =
        tst::from_s16le(tst::read_file(d / "values.raw"));
    const std::string libsndfile_codes = tst::read_file(d / "all.al");

    ASSERT_EQ(ffmpeg_values.size(), 256u);
    ASSERT_EQ(libsndfile_values.size(), 256u);
    for (int c = 0; c < 256; c++) {
        EXPECT_EQ(ffmpeg_values[c], alaw_values[c]) << c;
        EXPECT_EQ(libsndfile_values[c], alaw_values[c]) << c;
    }

    ASSERT_EQ(ffmpeg_codes.size(), 65536u);
    ASSERT_EQ(libsndfile_codes.size(), 65536u);
    auto code_at = [](const std::string& s, int x) {
        return static_cast<unsigned char>(s[static_cast<size_t>(x + 32768)]);
    };
    int ffmpeg_differences = 0;
    for (int x = -32768; x <= 32767; x++) {
        const int ours = alaw_encode(static_cast<int16_t>(x));
        if (x >= 0)
            ASSERT_EQ(ours, code_at(libsndfile_codes, x)) << x;
        else
            ASSERT_EQ(ours, code_at(libsndfile_codes, x + 1) & 0x7F) << x;
        const int theirs = code_at(ffmpeg_codes, x);
        if (theirs != ours) {
            ffmpeg_differences++;
            // The same sign, the neighbouring step.
            const int a = ours ^ 0x55, b = theirs ^ 0x55;
            ASSERT_EQ(a & 0x80, b & 0x80) << x;
            ASSERT_EQ(std::abs((a & 0x7F) - (b & 0x7F)), 1) << x;
        }
    }
    EXPECT_EQ(ffmpeg_differences, 964);
}

} // namespace
