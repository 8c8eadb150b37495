// Recognising the input's format from its first 132 bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formats/formats.h"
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
    return tst::wav_file(Bytes()
                             .raw(tst::fmt_chunk(1, channels, rate, 16))
                             .raw(tst::riff_chunk("data", tst::s16le(v))));
}

// The first page of an Ogg stream with one segment, whose packet begins
// with `packet`.
std::string ogg_page(const std::string& packet) {
    std::string page = std::string("OggS\0\x02", 6) + std::string(20, '\0') + "\x01\x1e" + packet;
    return probe(page);
}

const std::string W64_RIFF("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16);
const std::string W64_WAVE("wave\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 16);

// What auto makes of a start: the type it hands the input to, or (type "")
// the name of a format it recognises but no type reads; "raw" is the
// fallback.
struct Detection {
    std::string bytes;
    std::string type;
    std::string name = "";
};

const std::string Z2 = std::string("\0\0", 2); // the short snd header's zero word

// The first bytes of a case, for the messages.
std::string hex(const std::string& s) {
    std::string h;
    char b[4];
    for (unsigned char c : s.substr(0, 16)) {
        std::snprintf(b, sizeof b, "%02x ", c);
        h += b;
    }
    return h;
}

// Puts HCOM's marks into a probe: the test that sits between the magic
// words at the start.
std::string hcom_marks(const std::string& s) {
    return with_at(with_at(probe(s), 65, "FSSD"), 128, "HCOM");
}

// An Ogg page whose packet begins at 27 + segments; the packet given.
std::string ogg_at(unsigned char segments, const std::string& packet) {
    std::string page = std::string("OggS\0\x02", 6) + std::string(20, '\0');
    page += static_cast<char>(segments);
    return with_at(probe(page), 27 + segments, packet);
}

// Every start auto tells apart, each magic alone and where two can stand in
// the same first bytes, in the order the tests have always been made.
const std::vector<Detection> DETECTIONS = {
    {probe(".snd"), "au"},
    {probe("dns."), "au"},
    {probe(std::string("\0ds.", 4)), "au"},
    {probe(std::string("FORM\0\0\0\0AIFF", 12)), "aiff"},
    {probe(std::string("FORM\0\0\0\0AIFC", 12)), "aifc"},
    {probe(std::string("FORM\0\0\0\08SVX", 12)), "8svx"},
    {probe(std::string("FORM\0\0\0\0", 8) + "16SV"), "8svx"},
    {probe(wav_file(1, 8000, {1, 2})), "wav"},
    {probe("RF64\xff\xff\xff\xffWAVEds64"), "wav"},
    {probe("BW64\xff\xff\xff\xffWAVEds64"), "wav"},
    {probe("Creative Voice File\x1a"), "voc"},
    {hcom_marks(""), "hcom"},
    {probe("SOUND SAMPLE DATA "), "smp"},
    {probe("SOUND SAMPLE DATx"), "sndt"},
    {probe("SOUND"), "sndt"},
    // IRCAM, every kind of machine, in either byte order.
    {probe(std::string("\x64\xa3\x01\x00", 4)), "sf"},
    {probe(std::string("\x64\xa3\x02\x00", 4)), "sf"},
    {probe(std::string("\x64\xa3\x03\x00", 4)), "sf"},
    {probe(std::string("\x64\xa3\x04\x00", 4)), "sf"},
    {probe(std::string("\x00\x01\xa3\x64", 4)), "sf"},
    {probe(std::string("\x00\x04\xa3\x64", 4)), "sf"},
    {probe(std::string("fLaC\0\0\0\x22", 8)), "flac"},
    {probe(std::string("caff\0\x01\0\0", 8)), "caf"},
    // FLAC behind an ID3v2 tag (5 bytes long); another start behind it
    // leaves the tag to the mp3 row.
    {probe(std::string("ID3\x03\0\0\0\0\0\x05", 10) + "12345fLaC"), "flac"},
    {probe(std::string("ID3\x03\0\0\0\0\0\x05", 10) + "12345RIFFxxxxWAVE"), "mp3"},
    {probe(Z2 + "\x40\x1f"), "sndr"},                 // 8000
    {probe(Z2 + "\xa8\x61"), "sndr"},                 // 25000
    {probe(Z2 + std::string("\xa0\x0f", 2)), "sndr"}, // 4000
    {probe(Z2 + "\xa9\x61"), "raw"},                  // 25001
    {probe(Z2 + "\x9f\x0f"), "raw"},                  // 3999
    {probe(Z2 + "\x40\x9f"), "raw"},                  // negative as a signed word
    {probe(std::string("\0\x01\x40\x1f", 4)), "raw"},
    // Compressed sound and its containers, named.
    {ogg_page("\x01vorbis"), "ogg"},
    {ogg_page("OpusHead"), "opus"},
    {ogg_page("\177FLAC\x01"), "", "Ogg FLAC"},
    {ogg_page("Speex   "), "", "Ogg Speex"},
    {ogg_page("\x80theora"), "", "Ogg"},
    {probe(std::string("OggS\0\x02", 6)), "", "Ogg"}, // segment count 'x': beyond the probe
    // The codec is looked for where the probe holds 8 bytes of the packet.
    {ogg_at(97, "\177FLAC"), "", "Ogg FLAC"},
    {ogg_at(98, "\177FLAC"), "", "Ogg"},
    {probe(std::string("ID3\x04\x00\x00\x00\x00\x02\x01", 10)), "mp3"},
    {ogg_at(98, "\x01vorbis"), "ogg"}, // the 7 bytes end where the probe ends
    {ogg_at(99, "\x01vorbis"), "", "Ogg"},
    {probe(std::string("\0\0\0\x20"
                       "ftypM4A ",
                       12)),
     "", "MP4/M4A (ISO media)"},
    {probe(std::string("\0\0\0\x1c"
                       "ftypisom",
                       12)),
     "", "MP4/M4A (ISO media)"},
    {with_at(probe(W64_RIFF), 24, W64_WAVE), "w64"},
    {probe("\xff\xfb\x90\x64"), "mp3"},
    {probe("\xff\xf3\x14\xc4"), "mp3"}, // MPEG-2
    {probe("\xff\xe3\x18\xc4"), "mp3"}, // MPEG-2.5
    {probe("\xff\xfd\x90\x04"), "mp3"}, // layer II
    {probe("\xff\xff\x90\x04"), "mp3"}, // layer I
    {probe("\xff\xf1\x50\x80"), "", "AAC (ADTS)"},
    {probe("\xff\xf9\x50\x80"), "", "AAC (ADTS)"},
    // Two magics in the same bytes: the earlier test wins.  HCOM's marks
    // lose to the headers before them and beat every start after them.
    {hcom_marks(std::string("FORM\0\0\0\0AIFF", 12)), "aiff"},
    {hcom_marks(".snd"), "au"},
    {hcom_marks("RIFFxxxxWAVE"), "wav"},
    // Wave64's GUIDs rank below HCOM's marks, as when no type read Wave64.
    {with_at(hcom_marks(W64_RIFF), 24, W64_WAVE), "hcom"},
    {hcom_marks("Creative Voice File\x1a"), "voc"},
    {hcom_marks("RIFF\0\0\0\0AVI "), "hcom"}, // RIFF without WAVE goes on
    {hcom_marks("SOUND SAMPLE DATA "), "hcom"},
    {hcom_marks("SOUND"), "hcom"},
    {hcom_marks(std::string("\x64\xa3\x01\x00", 4)), "hcom"},
    {hcom_marks("fLaC"), "hcom"},
    {hcom_marks(std::string("OggS\0\x02", 6)), "hcom"},
    {hcom_marks(std::string("ID3\x04\x00\x00\x00\x00\x02\x01", 10)), "hcom"},
    {hcom_marks("xxxxftyp"), "hcom"},
    {hcom_marks(std::string("caff\0\x01\0\0", 8)), "hcom"},
    {hcom_marks(Z2 + "\x40\x1f"), "hcom"},
    {hcom_marks("\xff\xfb\x90\x64"), "hcom"},
    // MP4's box type at 4 behind any four bytes.
    {probe(".sndftyp"), "au"},
    {probe("RIFFftypWAVE"), "wav"},
    {probe("RIFFftypAVI "), "", "MP4/M4A (ISO media)"},
    {probe(std::string("\x64\xa3\x01\x00", 4) + "ftyp"), "sf"},
    {probe("fLaCftyp"), "flac"},
    {probe("OggSftyp"), "", "Ogg"},
    {probe("ID3\x04"
           "ftyp"),
     "mp3"},
    {probe("cafeftyp"), "", "MP4/M4A (ISO media)"},
    {probe("caffftyp"), "", "MP4/M4A (ISO media)"},
    {probe(Z2 + "\x40\x1f" + "ftyp"), "", "MP4/M4A (ISO media)"},
    {probe("\xff\xfb\x90\x64"
           "ftyp"),
     "", "MP4/M4A (ISO media)"},
    // Another IFF form is not tested further, whatever follows.
    {hcom_marks("FORMxxxxAIFX"), "raw"},
    {probe("FORMftypAIFX"), "raw"},
    {probe("FORMxxxxWAVE"), "raw"},
    // Each test needs all of its bytes.
    {probe("Creative Voice Fil"), "raw"},
    {with_at(probe(""), 65, "FSSD"), "raw"},
    {with_at(probe(""), 128, "HCOM"), "raw"},
    {probe("RIFXxxxxWAVE"), "raw"},
    {probe("xxxxxxxxAIFF"), "raw"},
    {probe("SOUNd"), "raw"},
    {probe(".sn"), "raw"},
    {probe("\x01ds."), "raw"},
    {probe(""), "raw"},
    // IRCAM kinds 5 and 0 are no IRCAM magic, and the frame headers below
    // have a field at a reserved value.
    {probe(std::string("\x64\xa3\x05\x00", 4)), "raw"},
    {probe(std::string("\x00\x00\xa3\x64", 4)), "raw"},
    {probe("\xff\xfb\xf0\x64"), "raw"},                 // bit rate index 15
    {probe(std::string("\xff\xfb\x00\x64", 4)), "raw"}, // bit rate index 0 (free format)
    {probe("\xff\xfb\x9c\x64"), "raw"},                 // sampling rate index 3
    {probe("\xff\xeb\x90\x64"), "raw"},                 // MPEG version 01
    {probe("\xff\xfb\x90\x66"), "raw"},                 // emphasis 2
    {probe("\xff\xe1\x50\x80"), "raw"},                 // layer 00 behind an 11-bit sync
    {probe("\xff\xf1\x74\x80"), "raw"},                 // ADTS frequency index 13
    {probe(std::string("ID3\x04\x00\x00\x80\x00\x02\x01", 10)), "raw"}, // a size byte of 8 bits
    {probe(std::string("ID3\xff\x00\x00\x00\x00\x02\x01", 10)), "raw"}, // version 255
    {probe(std::string("\0\0\x01\0"
                       "ftyx",
                       8)),
     "raw"},
    {probe("cafe"), "raw"},
    {probe(std::string("caff\0\x02\0\0", 8)), "raw"}, // CAF version 2
};

// Each start, as a file without a suffix and on standard input: the type
// reported first (before the detected format reads anything), the fallback's
// two lines on standard output, or the name and nothing written.
TEST(AutoDetect, FirstBytesChooseTheType) {
    tst::tempdir d;
    tst::write_file(d / "sound", "");
    for (const auto& c : DETECTIONS) {
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(hex(c.bytes) + (pipe ? " on a pipe" : " in a file"));
            tst::write_file(d / "sound", c.bytes);
            auto r = pipe ? tst::tep({"-V", "-", d / "out.ub"}, c.bytes)
                          : tst::tep({"-V", d / "sound", d / "out.ub"});
            if (c.type.empty()) {
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.err, "Type AUTO recognizes this header as " + c.name +
                                     ", but no type reads it\n");
                EXPECT_EQ(r.out, "");
                EXPECT_FALSE(tst::file_exists(d / "out.ub"));
            } else {
                EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Type AUTO changed to " + c.type);
                EXPECT_EQ(r.out, c.type == "raw" ? FALLBACK_LINES : "");
            }
            std::remove((d / "out.ub").c_str());
        }
    }
}

// Every row that recognises its format is in the table above, under the
// name auto reports, which selects that row.
TEST(AutoDetect, TableCoversEveryRowWithAProbe) {
    for (const formatdef* row : format_rows()) {
        if (!row->probe) continue;
        const std::string type = row->aliases[0];
        SCOPED_TRACE(type);
        EXPECT_EQ(find_format(type.c_str()), row);
        bool covered = false;
        for (const auto& c : DETECTIONS) covered = covered || c.type == type;
        EXPECT_TRUE(covered);
    }
    // The headerless rows have nothing to recognise.
    for (const char* type : {"auto", "raw", "ub", "sb", "uw", "sw", "ul", "cdr", "dat"})
        EXPECT_EQ(find_format(type)->probe, nullptr) << type;
}

// A probe looks only at the bytes it is given: over every shorter start of
// every table entry (exactly that long, so that a read beyond is caught
// under the sanitizers) it answers "not mine" or what it answers over the
// whole probe.
TEST(AutoDetect, ProbesNeedAllTheirBytes) {
    for (const formatdef* row : format_rows()) {
        if (!row->probe) continue;
        for (const auto& c : DETECTIONS) {
            std::vector<unsigned char> head(c.bytes.begin(), c.bytes.end());
            const int whole = row->probe(head);
            EXPECT_GE(whole, 0);
            for (size_t len = 0; len < head.size(); len++) {
                std::vector<unsigned char> part(head.begin(), head.begin() + len);
                int score = row->probe(part);
                EXPECT_TRUE(score == 0 || score == whole) << row->aliases[0] << " " << len;
            }
        }
    }
}

// The compressed files of today, as ffmpeg makes them, given on standard
// input or as a file without a suffix: named and refused, never read as
// noise.
TEST(AutoTools, FfmpegCompressedFilesAreNamed) {
    struct made {
        std::vector<std::string> options;
        const char* name;
    };
    const made cases[] = {
        {{"-c:a", "flac", "-f", "ogg"}, "Ogg FLAC"},
        {{"-c:a", "aac", "-f", "adts"}, "AAC (ADTS)"},
        {{"-c:a", "aac", "-f", "ipod"}, "MP4/M4A (ISO media)"},
        {{"-c:a", "aac", "-f", "mp4"}, "MP4/M4A (ISO media)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tst::tempdir d;
        std::vector<std::string> argv{
            "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=0.5:sample_rate=44100"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(d / "take");
        auto made = tst::run(argv);
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string message = "Type AUTO recognizes this header as " + std::string(c.name) +
                                    ", but no type reads it\n";
        auto r = tst::tep({"-", d / "out.wav"}, tst::read_file(d / "take"));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.out, "");
        r = tst::tep({d / "take", d / "out.wav"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(d.list(), std::vector<std::string>{"take"});
    }
}

// libaudiofile's SampleVision file, named without a suffix, is read as smp
// to the samples it was written from.
TEST(AutoTools, LibaudiofileSmpIsReadAsSmp) {
    tst::tempdir d;
    std::vector<int16_t> v = tst::test_signal(3000, 1, 5);
    tst::write_file(d / "in.wav", wav_file(1, 22050, v));
    auto r = tst::run({"sfconvert", d / "in.wav", d / "take", "format", "smp"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(tst::read_file(d / "take").starts_with("SOUND SAMPLE DATA"));
    r = tst::tep({"-V", d / "take", d / "out.sw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("Type AUTO changed to smp\n")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tst::from_s16le(tst::read_file(d / "out.sw")), v);
}

// IRCAM SoundFiles the sf type reads: libaudiofile's, and tep's own
// written with -x, read with -x.
TEST(AutoTools, IrcamSoundFilesAreReadAsSf) {
    tst::tempdir d;
    std::vector<int16_t> v = tst::test_signal(1000, 2, 4);
    tst::write_file(d / "in.wav", wav_file(2, 16000, v));
    auto r = tst::run({"sfconvert", d / "in.wav", d / "take", "format", "bics"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::tep({"-V", d / "take", d / "out.sw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("Type AUTO changed to sf\n")) << r.err;
    EXPECT_EQ(tst::from_s16le(tst::read_file(d / "out.sw")), v);

    ASSERT_EQ(tst::tep({d / "in.wav", "-x", "-t", "sf", d / "swapped"}).status, 0);
    r = tst::tep({"-x", "-V", d / "swapped", d / "back.sw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("Type AUTO changed to sf\n")) << r.err;
    EXPECT_EQ(tst::from_s16le(tst::read_file(d / "back.sw")), v);
}

// AIFF-C (ffmpeg's AIFF for little-endian 16-bit: compression "sowt") is
// detected as aifc and read by that row.
TEST(AutoTools, AifcIsDetected) {
    tst::tempdir d;
    std::vector<int16_t> v = tst::test_signal(2000, 2, 9);
    tst::write_file(d / "in.s16", tst::s16le(v));
    auto r = tst::run({"ffmpeg", "-v", "error", "-f", "s16le", "-ar", "8000", "-ac", "2", "-i",
                       d / "in.s16", "-c:a", "pcm_s16le", "-f", "aiff", d / "take"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(tst::read_file(d / "take").substr(8, 4), "AIFC");
    r = tst::tep({"-V", d / "take", d / "out.sw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("Type AUTO changed to aifc\n")) << r.err;
    EXPECT_EQ(tst::from_s16le(tst::read_file(d / "out.sw")), v);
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
        Bytes().tag("RIFF").le32(200).tag("WAVE").tag("fmt ").le32(16).le16(0x10).zeros(200);
    tst::write_file(d / "adpcm", f);
    auto r = tst::tep({d / "adpcm", d / "o.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Sorry, this WAV file is in OKI ADPCM format.\n");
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
                                     .raw(tst::fmt_chunk(1, 2, 11000, 8))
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
        auto r = tst::tep({path, d / "failed.ub"}, input == "-" ? probe("", 131) : "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Type AUTO detects short file\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(tst::file_exists(d / "failed.ub"));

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

// auto looks behind an ID3v2 tag for FLAC.  A pipe that has gone past the
// bytes it keeps cannot go back to the tag: the first bytes behind the tag
// choose the type then, which reads from there, the tag dropped (here
// HCOM's marks inside the tag play no part).  A file goes back to the tag,
// which the mp3 row reads.
TEST(AutoProbe, PipeThatCannotGoBackOverAnId3v2Tag) {
    const size_t body = 300000;
    std::string tag = std::string("ID3\x04\0\0", 6);
    for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((body >> shift) & 0x7F);
    const std::string plain = tag + std::string(body, 'x') + wav_file(1, 8000, {1, -2, 3});
    const std::string marked = with_at(with_at(plain, 65, "FSSD"), 128, "HCOM");
    tst::tempdir d;
    for (const std::string* input : {&plain, &marked}) {
        auto r = tst::tep({"-V", "-", d / "out.sw"}, *input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.starts_with("Type AUTO changed to wav\n")) << r.err;
        EXPECT_EQ(tst::read_file(d / "out.sw"), tst::s16le({1, -2, 3}));
    }
    // As a file it goes back, and the marks choose hcom; without them the
    // tag is the mp3 row's, which finds no MPEG audio behind it.
    tst::write_file(d / "marked", marked);
    auto r = tst::tep({"-V", d / "marked", d / "out.ub"});
    EXPECT_TRUE(r.err.starts_with("Type AUTO changed to hcom\n")) << r.err;
    tst::write_file(d / "plain", plain);
    r = tst::tep({d / "plain", d / "out.ub"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Sorry, '" + d / "plain" + "' holds no MPEG audio frames\n");
    EXPECT_EQ(d.list(), (std::vector<std::string>{"marked", "out.sw", "plain"}));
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
