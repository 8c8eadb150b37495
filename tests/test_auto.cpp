// Recognising the input's format from its first 132 bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using tst::Bytes;

const std::string FALLBACK_LINES =
    "Type AUTO doesn't recognize this header\nTrying: -t raw -r 11000 -b -u\n\n";

// 132 bytes: the given start, then filler that matches no magic word.
std::string probe(const std::string& start, size_t len = 132) {
    std::string s = start;
    if (s.size() < len) s.append(len - s.size(), 'x');
    return s;
}

// Puts text at a position of a probe.
std::string with_at(std::string s, size_t pos, const std::string& text) {
    s.replace(pos, text.size(), text);
    return s;
}

std::string wav_file(uint16_t channels, uint32_t rate, const std::vector<int16_t>& v) {
    uint32_t len = static_cast<uint32_t>(2 * v.size());
    return Bytes()
        .tag("RIFF")
        .le32(36 + len)
        .tag("WAVE")
        .tag("fmt ")
        .le32(16)
        .le16(1)
        .le16(channels)
        .le32(rate)
        .le32(rate * channels * 2)
        .le16(channels * 2)
        .le16(16)
        .tag("data")
        .le32(len)
        .s16le(v);
}

TEST(AutoDetect, Table) {
    const std::string sndr = std::string("\0\0", 2);
    struct Case {
        std::string bytes;
        std::string type;
    };
    const std::vector<Case> cases = {
        {probe(".snd"), "au"},
        {probe("dns."), "au"},
        {probe(std::string("\0ds.", 4)), "au"},
        {probe(std::string("FORM\0\0\0\0AIFF", 12)), "aiff"},
        {probe(std::string("FORM\0\0\0\08SVX", 12)), "8svx"},
        {probe("Creative Voice File\x1a"), "voc"},
        {with_at(with_at(probe(""), 65, "FSSD"), 128, "HCOM"), "hcom"},
        // RIFF without WAVE goes on to the later rows.
        {with_at(with_at(probe("RIFF\0\0\0\0AVI "), 65, "FSSD"), 128, "HCOM"), "hcom"},
        {probe("SOUND"), "sndt"},
        {probe(sndr + "\x40\x1f"), "sndr"},                 // 8000
        {probe(sndr + "\xa8\x61"), "sndr"},                 // 25000
        {probe(sndr + std::string("\xa0\x0f", 2)), "sndr"}, // 4000
        {probe(sndr + "\xa9\x61"), "raw"},                  // 25001
        {probe(sndr + "\x9f\x0f"), "raw"},                  // 3999
        {probe(sndr + "\x40\x9f"), "raw"},                  // negative as a signed word
        {probe(std::string("\0\x01\x40\x1f", 4)), "raw"},
        // Another IFF form is not tested further, whatever follows.
        {with_at(with_at(probe("FORMxxxxAIFC"), 65, "FSSD"), 128, "HCOM"), "raw"},
        {probe("FORMxxxxWAVE"), "raw"},
        {probe("Creative Voice Fil"), "raw"},
        // Each test needs all of its bytes.
        {with_at(probe(""), 65, "FSSD"), "raw"},
        {with_at(probe(""), 128, "HCOM"), "raw"},
        {probe("RIFXxxxxWAVE"), "raw"},
        {probe("xxxxxxxxAIFF"), "raw"},
        {probe("SOUNd"), "raw"},
        {probe(".sn"), "raw"},
        {probe("\x01ds."), "raw"},
        {probe(""), "raw"},
    };
    tst::tempdir d;
    for (const auto& c : cases) {
        tst::write_file(d / "sound", c.bytes);
        auto r = tst::tep({"-V", d / "sound", d / "out.ub"});
        // The report comes first, before the detected format reads anything.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Type AUTO changed to " + c.type)
            << c.bytes.substr(0, 12);
        // Only the fallback prints its two lines, on standard output.
        EXPECT_EQ(r.out, c.type == "raw" ? FALLBACK_LINES : "") << c.bytes.substr(0, 12);
    }
}

TEST(AutoDetect, WavWithoutSuffixAndFromStandardInput) {
    std::vector<int16_t> v = tst::test_signal(5000, 2, 11);
    std::string f = wav_file(2, 22050, v);
    tst::tempdir d;
    tst::write_file(d / "take", f);

    auto r = tst::tep({"-V", d / "take", d / "o.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("Type AUTO changed to wav\nInput file: using sample rate "
                                  "22050\n\tsize shorts, style signed (2's complement), 2 "
                                  "channels\n"))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tst::read_file(d / "o.wav"), f);

    // Standard input from a pipe: the probe is handed back through the
    // stream's kept bytes; "-" has no suffix, so its type is auto.
    r = tst::tep({"-", d / "p.wav"}, f);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tst::read_file(d / "p.wav"), f);

    // The same with -t auto named.
    r = tst::tep({"-t", "auto", "-", d / "q.wav"}, f);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "q.wav"), f);
}

TEST(AutoDetect, DetectedFormatRejectsHeaderWithItsOwnMessage) {
    tst::tempdir d;
    std::string f =
        Bytes().tag("RIFF").le32(200).tag("WAVE").tag("fmt ").le32(16).le16(2).zeros(200);
    tst::write_file(d / "adpcm", f);
    auto r = tst::tep({d / "adpcm", d / "o.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Sorry, this WAV file is in Microsoft ADPCM format.\n");
    EXPECT_FALSE(tst::file_exists(d / "o.wav"));
}

TEST(AutoFallback, RawUnsignedBytesAt11000WhateverWasGiven) {
    tst::tempdir d;
    std::string data;
    for (int i = 0; i < 700; i++) data += static_cast<char>((i * 37) & 0xFF);
    data[0] = 'x'; // no magic word
    tst::write_file(d / "noise", data);

    // -r 8000 -w -s are replaced by the fallback; the channel count is kept.
    auto r = tst::tep({"-r", "8000", "-w", "-s", "-c", "2", d / "noise", d / "o.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, FALLBACK_LINES);
    EXPECT_EQ(r.err, "");
    std::string out = tst::read_file(d / "o.wav");
    EXPECT_EQ(out.substr(0, 44), Bytes()
                                     .tag("RIFF")
                                     .le32(36 + 700)
                                     .tag("WAVE")
                                     .tag("fmt ")
                                     .le32(16)
                                     .le16(1)
                                     .le16(2)
                                     .le32(11000)
                                     .le32(22000)
                                     .le16(2)
                                     .le16(8)
                                     .tag("data")
                                     .le32(700)
                                     .str());
    EXPECT_EQ(out.substr(44), data);
}

TEST(AutoFallback, LinesStayOutOfSoundDataOnStandardOutput) {
    tst::tempdir d;
    std::string data = probe("plain bytes", 1000);
    tst::write_file(d / "noise", data);

    // The output is standard output: the lines go to standard error.
    auto r = tst::tep({d / "noise", "-t", "ub", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, data);
    EXPECT_EQ(r.err, FALLBACK_LINES);

    // Both ends pipes, input detected as well.
    r = tst::tep({"-", "-t", "ub", "-"}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, data);
    EXPECT_EQ(r.err, FALLBACK_LINES);

    // Without an output file they go to standard output.
    r = tst::tep({d / "noise", "-e", "copy"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, FALLBACK_LINES);
    EXPECT_EQ(r.err, "");
}

TEST(AutoProbe, ShortFileBoundary) {
    tst::tempdir d;
    for (const std::string& input : {std::string("file"), std::string("-")}) {
        std::string path = input == "-" ? "-" : d / "short";
        tst::write_file(d / "short", probe("", 131));
        auto r = tst::tep({path, d / "o.ub"}, input == "-" ? probe("", 131) : "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Type AUTO detects short file\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(tst::file_exists(d / "o.ub"));

        tst::write_file(d / "short", probe("", 132));
        r = tst::tep({path, d / "o.ub"}, input == "-" ? probe("", 132) : "");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, FALLBACK_LINES);
        EXPECT_EQ(tst::read_file(d / "o.ub"), probe("", 132));
    }
    // An empty input.
    tst::write_file(d / "empty", "");
    auto r = tst::tep({d / "empty", d / "o.ub"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Type AUTO detects short file\n");
}

TEST(AutoOutput, RefusedAfterInputHeaderWasRead) {
    tst::tempdir d;
    tst::write_file(d / "in.wav", wav_file(1, 8000, {1, 2, 3}));
    auto r = tst::tep({"-V", d / "in.wav", "-t", "auto", d / "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Input file: using sample rate 8000\n\tsize shorts, style signed (2's "
                     "complement), 1 channel\nInput file: comment \"" +
                         d / "in.wav" + "\"\n\nType AUTO can only be used for input!\n");
    EXPECT_FALSE(tst::file_exists(d / "out"));

    // A header the input refuses is reported first.
    tst::write_file(d / "bad.wav", "RIFX");
    r = tst::tep({d / "bad.wav", "-t", "auto", d / "out"});
    EXPECT_EQ(r.err, "Sorry, not a RIFF file\n");
}

} // namespace
