// The G.721 / G.723 ADPCM decoders: worked examples of single steps, and
// whole files decoded sample for sample like libsndfile decodes them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "codecs/g72x.h"
#include "support.h"

namespace {

struct step_case {
    adpcm_decoder decoder;
    int code;
    int output;
    int yu; // the fast scale factor after the step
};

TEST(G72x, InitialState) {
    adpcmstate s;
    adpcm_init(s);
    EXPECT_EQ(s.YL, 34816);
    EXPECT_EQ(s.YU, 544);
    EXPECT_EQ(s.DMS, 0);
    EXPECT_EQ(s.DML, 0);
    EXPECT_EQ(s.AP, 0);
    EXPECT_EQ(s.TD, 0);
    for (int j = 0; j < 2; j++) {
        EXPECT_EQ(s.A[j], 0);
        EXPECT_EQ(s.PK[j], 0);
        EXPECT_EQ(s.SR[j], 32);
    }
    for (int j = 0; j < 6; j++) {
        EXPECT_EQ(s.B[j], 0);
        EXPECT_EQ(s.DQ[j], 32);
    }
}

// The first code after adpcm_init: the estimate is 0 and the step size 544,
// so the output is 4 x the inverse quantizer's magnitude.
TEST(G72x, FirstStepFromFreshState) {
    const step_case cases[] = {
        // G.721 index 0: DQLN -2048 gives magnitude 0; YU 515 is limited to 544.
        {decode_g721, 0, 0, 544},
        // G.721 index 7: DQL 425 + 136 = 561, dex 4, dqt 177, (177*128) >> 10 = 22.
        {decode_g721, 7, 88, 1649},
        {decode_g721, 8, -88, 1649}, // the mirror of 7
        {decode_g721, 15, 0, 544},   // the mirror of 0
        // G.721 index 3: DQL 213 + 136 = 349, dex 2, dqt 221, (221*128) >> 12 = 6.
        {decode_g721, 3, 24, 544 + ((2048 - 544) >> 5)},
        // G.723 24 kbit/s index 3: DQL 373 + 136 = 509, dex 3, dqt 253, 32384 >> 11 = 15.
        {decode_g723_24, 3, 60, 544 + ((18624 - 544) >> 5)},
        {decode_g723_24, 4, -60, 544 + ((18624 - 544) >> 5)},
        // G.723 40 kbit/s index 15: DQL 566 + 136 = 702, dex 5, dqt 190, 24320 >> 9 = 47.
        {decode_g723_40, 15, 188, 544 + ((22272 - 544) >> 5)},
        {decode_g723_40, 16, -188, 544 + ((22272 - 544) >> 5)},
        // G.723 40 kbit/s index 1: DQL -66 + 136 = 70, dex 0, dqt 198, 25344 >> 14 = 1.
        {decode_g723_40, 1, 4, 544},
    };
    for (const auto& c : cases) {
        adpcmstate s;
        adpcm_init(s);
        EXPECT_EQ(c.decoder(c.code, 3, s), c.output) << "code " << c.code;
        EXPECT_EQ(s.YU, c.yu) << "code " << c.code;
    }
}

// After a first G.721 code 7 the state is known in full; the second code
// then goes through the predictor with non-zero history.
TEST(G72x, StateAfterOneStep) {
    adpcmstate s;
    adpcm_init(s);
    decode_g721(7, 3, s);
    EXPECT_EQ(s.YL, 34816 + 1649 + (-34816 >> 6)); // 35921
    EXPECT_EQ(s.A[0], 192);                        // DQSEZ = 22 > 0, same sign as before
    EXPECT_EQ(s.A[1], 128);
    for (int j = 0; j < 6; j++) EXPECT_EQ(s.B[j], 128) << j; // DQ and the zero history agree
    EXPECT_EQ(s.DQ[0], 5 * 64 + ((22 * 64) >> 5));           // 22 in the floating format
    EXPECT_EQ(s.SR[0], 5 * 64 + ((22 * 64) >> 5));
    EXPECT_EQ(s.SR[1], 32);
    EXPECT_EQ(s.PK[0], 0);
    EXPECT_EQ(s.DMS, 3584 >> 5);
    EXPECT_EQ(s.DML, (3584 * 4) >> 7);
    EXPECT_EQ(s.AP, 512 >> 4); // Y < 1536
}

// Only the low 3, 4 or 5 bits of the code count.
TEST(G72x, BitsAboveTheCodeAreIgnored) {
    const std::pair<adpcm_decoder, int> decoders[] = {
        {decode_g723_24, 3}, {decode_g721, 4}, {decode_g723_40, 5}};
    for (auto [decode, bits] : decoders) {
        std::mt19937 rng(bits);
        adpcmstate plain, noisy;
        adpcm_init(plain);
        adpcm_init(noisy);
        for (int i = 0; i < 2000; i++) {
            int code = static_cast<int>(rng() & ((1u << bits) - 1));
            int high = static_cast<int>(rng() & 0x7FF) << bits;
            ASSERT_EQ(decode(code, 3, plain), decode(code | high, 3, noisy))
                << "bits " << bits << " at " << i;
        }
    }
}

// Codes of an au file's data, least significant bits first.
std::vector<int> unpack_codes(const std::string& au, int bits) {
    size_t offset = 0;
    for (int i = 4; i < 8; i++) offset = offset << 8 | static_cast<unsigned char>(au[i]);
    std::vector<int> codes;
    unsigned buffer = 0;
    int count = 0;
    for (size_t i = offset; i < au.size(); i++) {
        buffer |= static_cast<unsigned char>(au[i]) << count;
        count += 8;
        for (; count >= bits; count -= bits, buffer >>= bits)
            codes.push_back(static_cast<int>(buffer & ((1u << bits) - 1)));
    }
    return codes;
}

template <int BITS, int ROUNDING> std::vector<int16_t> decode_all(const std::vector<int>& codes) {
    adpcmstate s;
    adpcm_init(s);
    std::vector<int16_t> out;
    for (int c : codes) out.push_back(adpcm_decode<BITS, ROUNDING>(c, s));
    return out;
}

struct libsndfile_case {
    const char* subtype;
    int encoding;
    int bits;
};
constexpr libsndfile_case adpcm_subtypes[] = {
    {"G721_32", 23, 4}, {"G723_24", 25, 3}, {"G723_40", 26, 5}};

template <int ROUNDING> std::vector<int16_t> decode_with(int bits, const std::vector<int>& codes) {
    if (bits == 3) return decode_all<3, ROUNDING>(codes);
    if (bits == 4) return decode_all<4, ROUNDING>(codes);
    return decode_all<5, ROUNDING>(codes);
}

// libsndfile's decoder leaves out the rounding term of the floating-point
// multiply; with that term set to 0 ours must agree with it exactly.
// Files libsndfile encoded from a test signal, three seconds at 8000 Hz
// (a multiple of libsndfile's 120-sample blocks).
TEST(G72x, MatchesLibsndfileOnItsOwnFiles) {
    tst::tempdir dir;
    std::vector<int16_t> signal = tst::test_signal(24000);
    tst::write_file(dir / "signal.raw", tst::s16le(signal));
    for (const auto& c : adpcm_subtypes) {
        SCOPED_TRACE(c.subtype);
        std::string au = dir / (std::string(c.subtype) + ".au");
        std::string ref = dir / (std::string(c.subtype) + ".ref");
        auto r = tst::python("import numpy as np, soundfile as sf\n"
                             "x = np.fromfile('" +
                             dir / "signal.raw" +
                             "', dtype='<i2')\n"
                             "sf.write('" +
                             au + "', x, 8000, format='AU', subtype='" + c.subtype +
                             "')\n"
                             "y, rate = sf.read('" +
                             au +
                             "', dtype='int16')\n"
                             "y.astype('<i2').tofile('" +
                             ref + "')\n");
        ASSERT_EQ(r.status, 0) << r.err;
        std::string bytes = tst::read_file(au);
        ASSERT_EQ(static_cast<unsigned char>(bytes[15]), c.encoding);
        std::vector<int> codes = unpack_codes(bytes, c.bits);
        std::vector<int16_t> expected = tst::from_s16le(tst::read_file(ref));
        ASSERT_EQ(codes.size(), signal.size());
        ASSERT_EQ(expected.size(), signal.size());
        EXPECT_EQ(decode_with<0>(c.bits, codes), expected);
        // The rounded decoder is a different one: it must not agree by accident.
        EXPECT_NE(decode_with<48>(c.bits, codes), expected);
    }
}

// Arbitrary code streams (noise, runs of the largest codes of either sign,
// silence) push the state to its limits: saturated coefficients, the
// largest step sizes, reconstructed signals beyond the 14-bit range.
// libsndfile decodes the same bytes; its output wraps around there, ours is
// held at the 16-bit limits and equal to it everywhere else.
TEST(G72x, MatchesLibsndfileOnArbitraryCodes) {
    tst::tempdir dir;
    std::mt19937 rng(7);
    tst::Bytes data;
    for (int i = 0; i < 9000; i++) data.u8(rng());
    data.fill(2700, '\xFF').fill(2700, '\x77').fill(2700, '\x88').fill(900, '\0');
    const unsigned char runs[] = {0x7F, 0xF7, 0xFF, 0x0F, 0xF0, 0x10, 0x01};
    for (int i = 0; i < 9000; i++) data.u8(runs[rng() % 7]);
    // 27000 bytes: whole blocks of libsndfile for every code width.
    ASSERT_EQ(data.size(), 27000u);
    for (const auto& c : adpcm_subtypes) {
        SCOPED_TRACE(c.subtype);
        std::string au = dir / (std::string(c.subtype) + ".au");
        std::string ref = dir / (std::string(c.subtype) + ".ref");
        std::string bytes = tst::Bytes()
                                .tag(".snd")
                                .be32(24)
                                .be32(static_cast<uint32_t>(data.size()))
                                .be32(c.encoding)
                                .be32(8000)
                                .be32(1)
                                .raw(data);
        tst::write_file(au, bytes);
        auto r = tst::python("import soundfile as sf\n"
                             "y, rate = sf.read('" +
                             au +
                             "', dtype='int16')\n"
                             "y.astype('<i2').tofile('" +
                             ref + "')\n");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<int> codes = unpack_codes(bytes, c.bits);
        std::vector<int16_t> expected = tst::from_s16le(tst::read_file(ref));
        ASSERT_EQ(codes.size(), expected.size());
        std::vector<int16_t> ours = decode_with<0>(c.bits, codes);
        size_t held = 0;
        for (size_t i = 0; i < ours.size(); i++) {
            if (ours[i] == expected[i]) continue;
            ASSERT_TRUE(ours[i] == 32767 || ours[i] == -32768) << "at " << i;
            held++;
        }
        EXPECT_GT(held, 100u); // the streams do go beyond the range
    }
}

// A loud sine (1 kHz at 32000) that libsndfile writes in G.723 at 24
// kbit/s: the encoder overshoots, and libsndfile's own decode wraps from
// near +32767 to near -32768 and back.  Ours holds the overshoot at the
// limits: no step between neighbouring samples is larger than the sine's
// own (2 x 32000 x sin(pi / 8) = 24492) by more than the coding noise,
// and wherever ours is not held it equals libsndfile's.
TEST(G72x, LoudLibsndfileG723_24FileDoesNotWrap) {
    tst::tempdir dir;
    std::vector<int16_t> sine;
    for (int i = 0; i < 9600; i++) // whole blocks of libsndfile
        sine.push_back(
            static_cast<int16_t>(std::lround(32000 * std::sin(i * std::numbers::pi / 4))));
    tst::write_file(dir / "sine.raw", tst::s16le(sine));
    auto r = tst::python("import numpy as np, soundfile as sf\n"
                         "x = np.fromfile('" +
                         dir / "sine.raw" +
                         "', dtype='<i2')\n"
                         "sf.write('" +
                         dir / "sine.au" +
                         "', x, 8000, format='AU', "
                         "subtype='G723_24')\n"
                         "y, rate = sf.read('" +
                         dir / "sine.au" +
                         "', dtype='int16')\n"
                         "y.astype('<i2').tofile('" +
                         dir / "sine.ref" + "')\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> expected = tst::from_s16le(tst::read_file(dir / "sine.ref"));
    std::vector<int16_t> ours = decode_with<0>(3, unpack_codes(tst::read_file(dir / "sine.au"), 3));
    ASSERT_EQ(ours.size(), sine.size());
    ASSERT_EQ(expected.size(), sine.size());
    auto largest_step = [](const std::vector<int16_t>& v) {
        int largest = 0;
        for (size_t i = 1; i < v.size(); i++)
            largest = std::max(largest, std::abs(v[i] - v[i - 1]));
        return largest;
    };
    EXPECT_GT(largest_step(expected), 60000); // libsndfile's decode wraps
    EXPECT_LT(largest_step(ours), 32000);
    size_t held = 0;
    for (size_t i = 0; i < ours.size(); i++) {
        if (ours[i] == 32767 || ours[i] == -32768)
            held++;
        else
            ASSERT_EQ(ours[i], expected[i]) << "at " << i;
    }
    EXPECT_GT(held, 100u);
    // The program reads the file with the Recommendations' rounding, held
    // the same way.
    r = tst::tep({dir / "sine.au", "-t", "sw", dir / "out.raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> read = tst::from_s16le(tst::read_file(dir / "out.raw"));
    EXPECT_EQ(read, (decode_with<48>(3, unpack_codes(tst::read_file(dir / "sine.au"), 3))));
    EXPECT_LT(largest_step(read), 32000);
}

} // namespace
