// Sample rates that headers state and no file can have: each is refused
// with the rate as the header states it (an unsigned word in full, a real
// number in the digits that give it back, "not a number") and the limit it
// passes, whatever the field's type: WAV's and au's unsigned 32-bit words,
// AIFF's 80-bit extended number, IRCAM's float, the text of a listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

using tst::Bytes;

const std::string HIGH = " file is bogus (the highest is 768000)\n\n";
const std::string LOW = " file is bogus (the lowest is 100)\n\n";

std::string wav_with_rate(uint32_t rate) {
    return tst::wav_file(
        Bytes()
            .raw(tst::riff_chunk("fmt ",
                                 Bytes().le16(1).le16(1).le32(rate).le32(rate).le16(1).le16(8)))
            .raw(tst::riff_chunk("data", "\x80\x81")));
}

std::string au_with_rate(uint32_t rate) {
    return Bytes().tag(".snd").be32(24).be32(2).be32(2).be32(rate).be32(1).u8(1).u8(2);
}

// A SampleVision file of one sample; the rate is in the 215-byte trailer,
// after its reserved word, loops, markers and MIDI note.
std::string smp_with_rate(uint32_t rate) {
    Bytes b;
    b.tag("SOUND SAMPLE DATA 2.1 ").fill(90, ' ').le32(1).le16(7);
    b.zeros(2 + 8 * 11 + 8 * 14).u8(60).le32(rate).le32(0).le32(0);
    return b;
}

// The ten bytes of an 80-bit extended number: exponent word, then the
// 64-bit mantissa with its integer bit.
std::string extended(uint16_t expword, uint64_t mantissa) {
    return Bytes()
        .be16(expword)
        .be32(static_cast<uint32_t>(mantissa >> 32))
        .be32(static_cast<uint32_t>(mantissa));
}

std::string aiff_with_rate(const std::string& ext) {
    return tst::iff_form("AIFF",
                         Bytes()
                             .raw(tst::iff_chunk("COMM", Bytes().be16(1).be32(2).be16(8).raw(ext)))
                             .raw(tst::iff_chunk("SSND", Bytes().be32(0).be32(0).u8(1).u8(2))));
}

// A little-endian IRCAM header (no code records) and two samples.
std::string sf_with_rate(float rate) {
    uint32_t bits;
    std::memcpy(&bits, &rate, 4);
    Bytes b;
    b.le32(0x0001A364).le32(bits).le32(1).le32(2).zeros(1024 - 16).le16(1).le16(2);
    return b;
}

// A CAF file of two 8-bit samples: the rate is desc's big-endian double.
std::string caf_with_rate(double rate) {
    uint64_t bits;
    std::memcpy(&bits, &rate, 8);
    Bytes b;
    b.tag("caff").be16(1).be16(0).tag("desc").be32(0).be32(32);
    b.be32(static_cast<uint32_t>(bits >> 32)).be32(static_cast<uint32_t>(bits));
    b.tag("lpcm").be32(0).be32(1).be32(1).be32(1).be32(8);
    b.tag("data").be32(0).be32(6).be32(0).u8(1).u8(2);
    return b;
}

constexpr uint64_t TOP = uint64_t{1} << 63; // the mantissa's integer bit

struct rate_case {
    std::string name; // the input file's name
    std::string bytes;
    std::string message;
};

TEST(HeaderRates, RefusedAsTheHeaderStatesThem) {
    const std::vector<rate_case> cases = {
        // Unsigned words of 2^31 and more are not negative numbers.
        {"in.wav", wav_with_rate(0x80000000), "Sampling rate 2147483648 for in.wav" + HIGH},
        {"in.wav", wav_with_rate(0xFFFFFFFF), "Sampling rate 4294967295 for in.wav" + HIGH},
        {"in.wav", wav_with_rate(768001), "Sampling rate 768001 for in.wav" + HIGH},
        {"in.au", au_with_rate(0xFFFFE0C0), "Sampling rate 4294959296 for in.au" + HIGH},
        {"in.smp", smp_with_rate(0xFFFFFFFF), "Sampling rate 4294967295 for in.smp" + HIGH},
        // A small rate keeps its message of old.
        {"in.wav", wav_with_rate(99), "Sampling rate 99 for in.wav file is bogus\n\n"},
        // AIFF: NaN of either sign, infinities, negative and huge numbers,
        // one beyond a double's range, a fraction above the limit.
        {"in.aiff", aiff_with_rate(extended(0x7FFF, TOP | (TOP >> 1))),
         "Sampling rate not a number for in.aiff file is bogus (the lowest is 100, the highest "
         "is 768000)\n\n"},
        {"in.aiff", aiff_with_rate(extended(0xFFFF, TOP | 1)),
         "Sampling rate not a number for in.aiff file is bogus (the lowest is 100, the highest "
         "is 768000)\n\n"},
        {"in.aiff", aiff_with_rate(extended(0x7FFF, TOP)),
         "Sampling rate infinity for in.aiff" + HIGH},
        {"in.aiff", aiff_with_rate(extended(0xFFFF, TOP)),
         "Sampling rate -infinity for in.aiff" + LOW},
        {"in.aiff", aiff_with_rate(extended(0xC00B, 0xFA00000000000000)),
         "Sampling rate -8000 for in.aiff" + LOW},
        {"in.aiff", aiff_with_rate(extended(0xBFFE, TOP)), "Sampling rate -0.5 for in.aiff" + LOW},
        {"in.aiff", aiff_with_rate(extended(0x401E, TOP)),
         "Sampling rate 2147483648 for in.aiff" + HIGH},
        {"in.aiff", aiff_with_rate(extended(0x4012, 0xBB80080000000000)),
         "Sampling rate 768000.5 for in.aiff" + HIGH},
        {"in.aiff", aiff_with_rate(extended(0x3FFF + 1100, TOP)),
         "Sampling rate 1.3582985290493858493e+331 for in.aiff" + HIGH},
        // IRCAM: a float, named in the digits that give it back.
        {"in.sf", sf_with_rate(__builtin_nanf("")),
         "Sampling rate not a number for in.sf file is bogus (the lowest is 100, the highest is "
         "768000)\n\n"},
        {"in.sf", sf_with_rate(__builtin_inff()), "Sampling rate infinity for in.sf" + HIGH},
        {"in.sf", sf_with_rate(-8000.5f), "Sampling rate -8000.5 for in.sf" + LOW},
        {"in.sf", sf_with_rate(1e10f), "Sampling rate 10000000000 for in.sf" + HIGH},
        {"in.sf", sf_with_rate(768000.0625f), "Sampling rate 768000.06 for in.sf" + HIGH},
        {"in.sf", sf_with_rate(3.4028235e38f), "Sampling rate 3.4028235e+38 for in.sf" + HIGH},
        // CAF: a double.
        {"in.caf", caf_with_rate(__builtin_nan("")),
         "Sampling rate not a number for in.caf file is bogus (the lowest is 100, the highest "
         "is 768000)\n\n"},
        {"in.caf", caf_with_rate(-5.0), "Sampling rate -5 for in.caf" + LOW},
        {"in.caf", caf_with_rate(4294967296.0), "Sampling rate 4294967296 for in.caf" + HIGH},
        // A listing's rate line.
        {"in.dat", "; Sample Rate -44100\r\n0 0.5\r\n", "Sampling rate -44100 for in.dat" + LOW},
        {"in.dat", "; Sample Rate 99999999999\r\n0 0.5\r\n",
         "Sampling rate 99999999999 for in.dat" + HIGH},
    };
    for (const rate_case& c : cases) {
        tst::tempdir d;
        tst::write_file(d / c.name, c.bytes);
        const auto r = tst::tep({c.name, "out.wav"}, "", d.path());
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(d.list(), std::vector<std::string>{c.name}) << c.message;
    }
}

// The rates at the limits still read, in every type of field.
TEST(HeaderRates, LimitsStillRead) {
    tst::tempdir d;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.wav", wav_with_rate(768000)},
        {"b.wav", wav_with_rate(100)},
        {"c.aiff", aiff_with_rate(extended(0x4012, 0xBB80000000000000))}, // 768000
        {"d.aiff", aiff_with_rate(extended(0x4005, 0xC800000000000000))}, // 100
        {"e.sf", sf_with_rate(768000.0f)},
        {"f.sf", sf_with_rate(100.0f)},
        {"g.au", au_with_rate(768000)},
        {"h.smp", smp_with_rate(768000)},
        {"i.caf", caf_with_rate(768000.0)},
    };
    for (const auto& [name, bytes] : files) {
        tst::write_file(d / name, bytes);
        const auto r = tst::tep({name, "-t", "raw", "-b", "-s", "out"}, "", d.path());
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(r.err, "") << name;
    }
}

} // namespace
