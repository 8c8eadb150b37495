// test_tags_files.cpp - tags and pictures through MP3, WAV, AIFF and CAF
// files: the exact chunks written, files of the world made by ffmpeg and
// libsndfile read, tep's files read by them, and outputs without tags as
// they always were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/session.h"
#include "core/messages.h"
#include "support.h"

namespace {

// Builds a string from the literal's full length, so embedded NUL bytes are kept: "\1\0\2\0"_b is
// four bytes, where a plain C-string conversion would stop at the first NUL.
std::string operator""_b(const char* s, size_t n) {
    return std::string(s, n);
}

// Four 16-bit samples at 8000 Hz, mono.
const std::string SOUND = "\1\0\2\0\3\0\4\0"_b;

// Writes SOUND as raw headerless input, described by "-t sw -r 8000 -c 1", and converts it to
// d/out with one "--tag" pair per entry. An empty list gives an untagged conversion; the output's
// extension picks its format.
tst::run_result tep_tagged(const tst::tempdir& d, const std::string& out,
                           const std::vector<std::string>& tags) {
    // The same temp dir may be reused across calls, so in.sw is rewritten each time.
    tst::write_file(d / "in.sw", SOUND);
    // The raw input's type, rate and channels must come before the input path; each --tag pair
    // follows it, and the output path comes last.
    std::vector<std::string> args{"-t", "sw", "-r", "8000", "-c", "1", d / "in.sw"};
    for (const std::string& t : tags) {
        args.push_back("--tag");
        args.push_back(t);
    }
    args.push_back(d / out);
    return tst::tep(args);
}

// The tags of a file as tep reads them: "key=value" lines, then a line
// per picture.
std::string tags_of(const std::string& type, const std::string& bytes) {
    // type_name points into the caller's string, which lives until this function returns, after
    // the session is finished.
    forget_texts();
    tst::fail_guard guard;
    input_options options;
    options.type_name = type.c_str();
    input_session session(options);
    // The bytes are read from memory, not from a file, under the given type; "input" is only the
    // name given to this source.
    session.open_memory({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()},
                        "input");
    session.begin(false);
    std::string out;
    // Text tags come first in the order the record holds them, then one "picture <mime> <size>"
    // line per picture. Tests compare the whole string, so both order and duplicates matter.
    for (const auto& t : session.record().tags.items) out += t.key + "=" + t.value + "\n";
    for (const auto& p : session.record().tags.pictures)
        out += "picture " + p.mime + " " + std::to_string(p.data.size()) + "\n";
    session.finish(false);
    return out;
}

// Encodes v in four bytes of 7 bits each with the top bit clear, as ID3v2 sizes are stored: 12
// gives 00 00 00 0C, 1000 gives 00 00 07 68, and 0x0FFFFFFF gives 7F 7F 7F 7F, the largest value
// that fits.
std::string syncsafe(uint32_t v) {
    return tst::Bytes().u8(v >> 21 & 0x7F).u8(v >> 14 & 0x7F).u8(v >> 7 & 0x7F).u8(v & 0x7F).str();
}

// The exact bytes: the tag chunks sit between the format chunks and the
// sound, counted in the container's size; INFO/NAME/info take what they
// have names for, an ID3 chunk the rest.
TEST(TagChunks, ExactBytesWritten) {
    // The header is 10 bytes ("ID3", two version bytes, flags, syncsafe size) and one TCOM frame
    // of 4+4+2+2 = 12 bytes, matching syncsafe(12). That makes 22 bytes, the size the id3 chunks
    // below state.
    const std::string id3 = "ID3\4\0\0"_b + syncsafe(12) + "TCOM"_b + syncsafe(2) + "\0\0\3C"_b;
    // RIFF size 96 = "WAVE" 4 + fmt 8+16 + LIST 8+14 + id3 8+22 + data 8+8. LIST 14 = "INFO" 4 +
    // "INAM" 4 + length 4 + "T\0" 2; INAM's length counts its NUL.
    const std::string wav = tst::Bytes()
                                .tag("RIFF")
                                .le32(96)
                                .tag("WAVEfmt ")
                                .le32(16)
                                .le16(1)
                                .le16(1)
                                .le32(8000)
                                .le32(16000)
                                .le16(2)
                                .le16(16)
                                .tag("LIST")
                                .le32(14)
                                .tag("INFOINAM")
                                .le32(2)
                                .raw("T\0"_b)
                                .tag("id3 ")
                                .le32(22)
                                .raw(id3)
                                .tag("data")
                                .le32(8)
                                .raw(SOUND);
    std::string be_sound;
    // AIFF stores samples big-endian, so each byte pair of SOUND is swapped: "\1\0" becomes
    // "\0\1".
    for (size_t i = 0; i < SOUND.size(); i += 2) be_sound += std::string{SOUND[i + 1], SOUND[i]};
    // FORM size 94 = "AIFF" 4 + COMM 8+18 + NAME 8+1+pad 1 + ID3 8+22 + SSND 8+16. NAME states 1
    // byte, and the trailing "\0" is the pad byte that keeps the next chunk at an even offset.
    // SSND 16 is offset 4 + block size 4 + 8 sound bytes.
    const std::string aiff = tst::Bytes()
                                 .tag("FORM")
                                 .be32(94)
                                 .tag("AIFFCOMM")
                                 .be32(18)
                                 .be16(1)
                                 .be32(4)
                                 .be16(16)
                                 .raw("\x40\x0B\xFA\0\0\0\0\0\0\0"_b)
                                 .tag("NAME")
                                 .be32(1)
                                 .raw("T\0"_b)
                                 .tag("ID3 ")
                                 .be32(22)
                                 .raw(id3)
                                 .tag("SSND")
                                 .be32(16)
                                 .be32(0)
                                 .be32(0)
                                 .raw(be_sound);
    // CAF chunk sizes are 64-bit, written as a zero high word and then the low word. desc 32 =
    // rate 8 + "lpcm" 4 + five 4-byte fields (flags 0, 2 bytes per packet, 1 frame per packet, 1
    // channel, 16 bits).
    const std::string caf = tst::Bytes()
                                .tag("caff")
                                .be16(1)
                                .be16(0)
                                .tag("desc")
                                .be32(0)
                                .be32(32)
                                .raw("\x40\xBF\x40\0\0\0\0\0lpcm"_b)
                                .be32(0)
                                .be32(2)
                                .be32(1)
                                .be32(1)
                                .be32(16)
                                .tag("info")
                                .be32(0)
                                .be32(38)
                                .be32(3)
                                .raw("title\0T\0track number\0002\0composer\0C\0"_b)
                                .tag("data")
                                .be32(0)
                                .be32(12)
                                .be32(0)
                                .raw(be_sound);
    // bytes is a reference to the strings above, which outlive the loop.
    const struct {
        const char* out;
        const std::string& bytes;
        const char* read_back;
    } cases[] = {
        {"out.wav", wav, "title=T\ncomposer=C\n"},
        {"out.aiff", aiff, "title=T\ncomposer=C\n"},
        {"out.caf", caf, "title=T\ntrack=2\ncomposer=C\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        tst::tempdir d;
        // Only the CAF case adds track=2, because its info chunk is the only one expected to name
        // it; the other two expectations hold no track line.
        const bool caf_case = std::string(c.out) == "out.caf";
        const auto r =
            tep_tagged(d, c.out,
                       caf_case ? std::vector<std::string>{"title=T", "track=2", "composer=C"}
                                : std::vector<std::string>{"title=T", "composer=C"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string got = tst::read_file(d / c.out);
        EXPECT_EQ(got, c.bytes);
        // The read type is the extension: "out.wav".substr(4) is "wav".
        EXPECT_EQ(tags_of(std::string(c.out).substr(4), got), c.read_back);
    }
}

// An output without tags is byte for byte what it was before tags were
// carried, and --no-tags makes a tagged input's output the same.
TEST(TagChunks, NoTagsNoChunks) {
    // Each format is first written without tags and scanned for any tag-chunk identifier; "ID3"
    // also matches "ID3 ".
    for (const char* out : {"out.wav", "out.aiff", "out.aifc", "out.caf", "out.mp3"}) {
        SCOPED_TRACE(out);
        tst::tempdir d;
        ASSERT_EQ(tep_tagged(d, out, {}).status, 0);
        const std::string plain = tst::read_file(d / out);
        for (const char* id : {"LIST", "ID3", "id3 ", "NAME", "info"})
            EXPECT_EQ(plain.find(id), std::string::npos) << id;
        // A tagged WAV, including a tag with no INFO name (isrc), converted with --no-tags must
        // give exactly the untagged bytes, so no empty tag chunk may be left behind.
        ASSERT_EQ(tep_tagged(d, "tagged.wav", {"title=T", "isrc=X"}).status, 0);
        const auto r = tst::tep({"--no-tags", d / "tagged.wav", d / out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tst::read_file(d / out), plain);
    }
    // The sizes of the classic headers.
    tst::tempdir d;
    // 44 = RIFF 12 + fmt 24 + data header 8. 54 = FORM 12 + COMM 26 + SSND header 16. 68 = caff
    // header 8 + desc 12+32 + data header 12 + edit count 4. The MP3 output has no fixed header
    // and is left out here.
    for (const auto& [out, header] : std::vector<std::pair<std::string, size_t>>{
             {"out.wav", 44}, {"out.aiff", 54}, {"out.aifc", 86}, {"out.caf", 68}}) {
        ASSERT_EQ(tep_tagged(d, out, {}).status, 0);
        EXPECT_EQ(tst::read_file(d / out).size(), header + SOUND.size()) << out;
    }
}

// Tag chunks of every kind, before and after the sound, are read; text
// that is not UTF-8 is Latin-1; the ID3 chunk adds what INFO lacks.
TEST(TagChunks, ReadBeforeAndAfterTheSound) {
    // INAM states 5 bytes, an odd length, so a pad byte follows; "\xE9" is not valid UTF-8 and
    // must come back as "é" read as Latin-1. IART holds UTF-8 that is kept as is. ISBJ has no NUL
    // and an odd length, so it is padded too. ICMT is empty and yields no line.
    const std::string info = tst::Bytes()
                                 .tag("INFO")
                                 .tag("INAM")
                                 .le32(5)
                                 .raw("Caf\xE9\0"_b)
                                 .u8(0)
                                 .tag("IART")
                                 .le32(4)
                                 .raw("\xE2\x98\x83\0"_b)
                                 .tag("ISBJ")
                                 .le32(3)
                                 .raw("sub"_b)
                                 .u8(0)
                                 .tag("ICMT")
                                 .le32(0);
    // This is version 3, where frame sizes are plain 32-bit big-endian rather than syncsafe. Each
    // frame is 4+4+2 flags+2 data = 12 bytes, so the header states 24.
    const std::string id3 =
        "ID3\3\0\0"_b + syncsafe(24) + "TIT2\0\0\0\2\0\0\0x"_b + "TCOM\0\0\0\2\0\0\0c"_b;
    const auto list = tst::Bytes().tag("LIST").le32(static_cast<uint32_t>(info.size())).raw(info);
    const auto id3_chunk =
        tst::Bytes().tag("id3 ").le32(static_cast<uint32_t>(id3.size())).raw(id3);
    const std::string fmt =
        tst::Bytes().tag("fmt ").le32(16).le16(1).le16(1).le32(8000).le32(16000).le16(2).le16(16);
    // The data chunk holds a single 16-bit sample.
    const std::string data = tst::Bytes().tag("data").le32(2).raw("\1\0"_b);
    // Chunks are placed before or after data, and the RIFF size is recomputed from the assembled
    // body.
    const auto wav = [&](const std::string& before, const std::string& after) {
        const std::string body = "WAVE" + fmt + before + data + after;
        return tst::Bytes().tag("RIFF").le32(static_cast<uint32_t>(body.size())).raw(body).str();
    };
    // ISBJ keeps its chunk id as key, having no common name. The ID3 title "x" is dropped because
    // INFO has a title, while composer comes only from ID3, and it comes last whichever chunk
    // appears first.
    const std::string want = "title=Café\nartist=☃\nISBJ=sub\ncomposer=c\n";
    EXPECT_EQ(tags_of("wav", wav(list.str() + id3_chunk.str(), "")), want);
    EXPECT_EQ(tags_of("wav", wav("", list.str() + id3_chunk.str())), want);
    EXPECT_EQ(tags_of("wav", wav(id3_chunk.str(), list.str())), want);
    // Without INFO, the ID3 chunk supplies every tag, title included.
    EXPECT_EQ(tags_of("wav", wav("", id3_chunk.str())), "title=x\ncomposer=c\n");

    const std::string comm = tst::Bytes()
                                 .tag("COMM")
                                 .be32(18)
                                 .be16(1)
                                 .be32(1)
                                 .be16(16)
                                 .raw("\x40\x0B\xFA\0\0\0\0\0\0\0"_b)
                                 .str();
    // SSND 10 = offset 4 + block size 4 + one 2-byte sample.
    const std::string ssnd = tst::Bytes().tag("SSND").be32(10).be32(0).be32(0).raw("\0\1"_b).str();
    // NAME and AUTH have odd sizes and are followed by pad bytes; "\xF6" is read as Latin-1 "ö".
    // The two ANNO chunks must both be kept, in order, as separate comments.
    const std::string text = tst::Bytes()
                                 .tag("NAME")
                                 .be32(3)
                                 .raw("N\xF6x\0"_b)
                                 .tag("AUTH")
                                 .be32(1)
                                 .raw("A\0"_b)
                                 .tag("(c) ")
                                 .be32(2)
                                 .raw("cc")
                                 .tag("ANNO")
                                 .be32(2)
                                 .raw("a1")
                                 .tag("ANNO")
                                 .be32(2)
                                 .raw("a2")
                                 .tag("ID3 ")
                                 .be32(static_cast<uint32_t>(id3.size()))
                                 .raw(id3);
    const auto aiff = [&](const std::string& before, const std::string& after) {
        const std::string body = "AIFF" + comm + before + ssnd + after;
        return tst::Bytes().tag("FORM").be32(static_cast<uint32_t>(body.size())).raw(body).str();
    };
    const std::string aiff_want = "title=Nöx\nartist=A\ncopyright=cc\ncomment=a1\ncomment=a2\n"
                                  "composer=c\n";
    EXPECT_EQ(tags_of("aiff", aiff(text, "")), aiff_want);
    EXPECT_EQ(tags_of("aiff", aiff("", text)), aiff_want);
}

// Hostile sizes: a string past its list, an ID3 tag past its chunk, a CAF
// count past its entries; the file reads, with what is whole.
TEST(TagChunks, HostileSizes) {
    const std::string fmt =
        tst::Bytes().tag("fmt ").le32(16).le16(1).le16(1).le32(8000).le32(16000).le16(2).le16(16);
    const std::string data = tst::Bytes().tag("data").le32(2).raw("\1\0"_b);
    const auto wav = [&](const std::string& chunk) {
        const std::string body = "WAVE" + fmt + chunk + data;
        return tst::Bytes().tag("RIFF").le32(static_cast<uint32_t>(body.size())).raw(body).str();
    };
    // INAM is whole, but IART states far more than the list holds, so only the title may survive.
    const std::string info = tst::Bytes()
                                 .tag("INFO")
                                 .tag("INAM")
                                 .le32(2)
                                 .raw("T\0"_b)
                                 .tag("IART")
                                 .le32(0xFFFFFFF0)
                                 .raw("A\0"_b);
    // The LIST size is the true size of info, so only the inner IART length overruns; the file
    // still reads.
    EXPECT_EQ(
        tags_of("wav",
                wav(tst::Bytes().tag("LIST").le32(static_cast<uint32_t>(info.size())).raw(info))),
        "title=T\n");
    // The tag claims the largest syncsafe size, well past its chunk. TIT2 is complete, while TPE1
    // claims 1000 bytes of which only 4 exist, so only the title is expected.
    const std::string id3 = "ID3\4\0\0"_b + syncsafe(0x0FFFFFFF) + "TIT2"_b + syncsafe(2) +
                            "\0\0\3x"_b + "TPE1"_b + syncsafe(1000) + "\0\0\3y"_b;
    EXPECT_EQ(
        tags_of("wav",
                wav(tst::Bytes().tag("id3 ").le32(static_cast<uint32_t>(id3.size())).raw(id3))),
        "title=x\n");
    // A chunk that states more than the file holds is the end of the file.
    try {
        // Here the chunk size itself overruns the file, so the read must fail with this exact
        // message instead of returning tags.
        tags_of("wav", wav(tst::Bytes().tag("LIST").le32(0x7FFFFFF0).raw(info)));
        ADD_FAILURE() << "read";
    } catch (const tst::fatal_error& e) {
        EXPECT_EQ(e.message, "Sorry, missing data portion");
    }

    // CAF data is 6 bytes = edit count 4 + one sample; the info chunk's stated size always matches
    // its body here, so only the inner count and strings are hostile.
    const auto caf = [](const std::string& info_body) {
        return tst::Bytes()
            .tag("caff")
            .be16(1)
            .be16(0)
            .tag("desc")
            .be32(0)
            .be32(32)
            .raw("\x40\xBF\x40\0\0\0\0\0lpcm"_b)
            .be32(0)
            .be32(2)
            .be32(1)
            .be32(1)
            .be32(16)
            .tag("info")
            .be32(0)
            .be32(static_cast<uint32_t>(info_body.size()))
            .raw(info_body)
            .tag("data")
            .be32(0)
            .be32(6)
            .be32(0)
            .raw("\0\1"_b)
            .str();
    };
    // The count is huge, and the last value "A" has no terminating NUL, so only the complete title
    // pair is taken.
    EXPECT_EQ(tags_of("caf", caf(tst::Bytes().be32(0xFFFFFFFF).raw("title\0T\0artist\0A"_b))),
              "title=T\n");
    // A count of 1 stops after the first pair, even though a second full pair follows.
    EXPECT_EQ(tags_of("caf", caf(tst::Bytes().be32(1).raw("title\0T\0artist\0A\0"_b))),
              "title=T\n");
    // "year" maps to date, and "\0001999" is \000 then "1999". The invalid byte "\xFF" becomes
    // U+FFFD, whose UTF-8 is EF BF BD.
    EXPECT_EQ(tags_of("caf", caf(tst::Bytes().be32(2).raw("year\0001999\0Mood\0\xFF\0"_b))),
              "date=1999\nMood=\xEF\xBF\xBD\n");
    // The body is too short to hold even the 4-byte count, which yields no tags and no error.
    EXPECT_EQ(tags_of("caf", caf("\0\0"_b)), "");
}

// ------------------------------------------------------------ with tools

bool have_ffmpeg() {
    // Both tools are needed, ffmpeg to make files and ffprobe to read their tags.
    return tst::have_program("ffmpeg") && tst::have_program("ffprobe");
}

// Splits after each '\n' and keeps the newline on each line; text after the last newline is
// dropped. Sorting lets two tag listings be compared regardless of order.
std::string sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl + 1 - at));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
}

// With "default=nw=1", ffprobe prints one "TAG:key=value" line per format tag without section
// wrappers, so the result can be compared as a whole string.
std::string ffprobe_tags(const std::string& path) {
    return tst::run({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                     "default=nw=1", path})
        .out;
}

// An MP3 made by ffmpeg with every common tag, a free one and a cover: tep
// carries them into each format, as ffprobe reads it, the cover byte for
// byte where the format holds pictures.
TEST(TagsFfmpeg, FromMp3IntoEveryFormat) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg missing";
    tst::tempdir d;
    // A short tone at 8000 Hz and an 8x8 single-frame PNG serve as the sound and the cover.
    auto r = tst::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=0.2", "-ar", "8000", d / "s.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=8x8", "-frames:v", "1",
                  d / "cover.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The PNG is copied unchanged as an attached picture, so its bytes can be compared after
    // extraction. "+bitexact" keeps ffmpeg from adding its own encoder tag, which would show up in
    // the tag listing.
    r = tst::run({"ffmpeg",
                  "-v",
                  "error",
                  "-i",
                  d / "s.wav",
                  "-i",
                  d / "cover.png",
                  "-map",
                  "0",
                  "-map",
                  "1",
                  "-c:v",
                  "copy",
                  "-disposition:v",
                  "attached_pic",
                  "-metadata",
                  "title=Tïtle ☃",
                  "-metadata",
                  "artist=Art",
                  "-metadata",
                  "album=Alb",
                  "-metadata",
                  "album_artist=AlbArt",
                  "-metadata",
                  "date=2024-05-01",
                  "-metadata",
                  "track=3/12",
                  "-metadata",
                  "disc=1/2",
                  "-metadata",
                  "genre=Jazz",
                  "-metadata",
                  "composer=Comp",
                  "-metadata",
                  "comment=Cmt",
                  "-metadata",
                  "copyright=Copy",
                  "-metadata",
                  "mykey=myval",
                  "-fflags",
                  "+bitexact",
                  d / "src.mp3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string all = "TAG:title=Tïtle ☃\nTAG:artist=Art\nTAG:album=Alb\n"
                            "TAG:album_artist=AlbArt\nTAG:date=2024-05-01\nTAG:track=3/12\n"
                            "TAG:disc=1/2\nTAG:genre=Jazz\nTAG:composer=Comp\nTAG:comment=Cmt\n"
                            "TAG:copyright=Copy\n";
    // The free key mykey appears first in ffprobe's listing of the source, ahead of the common
    // tags.
    ASSERT_EQ(ffprobe_tags(d / "src.mp3"), "TAG:mykey=myval\n" + all);
    const struct {
        const char* out;
        std::string tags;
        bool picture;
    } cases[] = {
        {"out.mp3", "TAG:mykey=myval\n" + all, true},
        // ffmpeg reads INFO, and the ID3 chunk's text only where there is
        // no INFO; it takes the picture.
        {"out.wav",
         "TAG:title=Tïtle ☃\nTAG:artist=Art\nTAG:album=Alb\nTAG:date=2024-05-01\n"
         "TAG:track=3/12\nTAG:genre=Jazz\nTAG:comment=Cmt\nTAG:copyright=Copy\n",
         true},
        {"out.aiff",
         "TAG:title=Tïtle ☃\nTAG:author=Art\nTAG:comment=Cmt\nTAG:copyright=Copy\n"
         "TAG:mykey=myval\nTAG:album=Alb\nTAG:album_artist=AlbArt\nTAG:date=2024-05-01\n"
         "TAG:track=3/12\nTAG:disc=1/2\nTAG:genre=Jazz\nTAG:composer=Comp\n",
         true},
        {"out.caf",
         "TAG:mykey=myval\nTAG:title=Tïtle ☃\nTAG:artist=Art\nTAG:album=Alb\n"
         "TAG:albumartist=AlbArt\nTAG:year=2024-05-01\nTAG:track number=3/12\nTAG:disc=1/2\n"
         "TAG:genre=Jazz\nTAG:composer=Comp\nTAG:comments=Cmt\nTAG:copyright=Copy\n",
         false},
    };
    // The original PNG bytes, compared with the picture extracted after the round trip.
    const std::string cover = tst::read_file(d / "cover.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        r = tst::tep({d / "src.mp3", d / c.out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ffprobe_tags(d / c.out), c.tags);
        // Back to MP3 through tep: everything the first hop held.
        r = tst::tep({d / c.out, d / "back.mp3"});
        ASSERT_EQ(r.status, 0) << r.err;
        if (!c.picture) continue;
        // Order may differ after two conversions, so lines are sorted before comparing; the free
        // key must survive too.
        EXPECT_EQ(sorted_lines(ffprobe_tags(d / "back.mp3")),
                  sorted_lines("TAG:mykey=myval\n" + all));
        // The extraction command has no -y, so a picture left by an earlier case is removed first.
        std::remove((d / "pic.png").c_str());
        r = tst::run({"ffmpeg", "-v", "error", "-i", d / "back.mp3", "-map", "0:v", "-c", "copy",
                      "-f", "image2", d / "pic.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tst::read_file(d / "pic.png"), cover);
    }
}

// Files ffmpeg writes with tags, read by tep and written as MP3.
TEST(TagsFfmpeg, FromEveryFormatIntoMp3) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg missing";
    tst::tempdir d;
    auto r = tst::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=0.2", "-ar", "8000", d / "s.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    const struct {
        const char* file;
        std::vector<std::string> extra;
        const char* tags;
    } cases[] = {
        {"in.wav", {}, "TAG:artist=Ärt\nTAG:comment=Cmt\nTAG:title=Tïtle ☃\n"},
        // ffmpeg's AIFF has AUTH for "author" only; its ID3 chunk comes
        // after the sound.
        {"in.aiff", {}, "TAG:title=Tïtle ☃\nTAG:comment=Cmt\n"},
        {"in.aiff", {"-write_id3v2", "1"}, "TAG:title=Tïtle ☃\nTAG:comment=Cmt\nTAG:artist=Ärt\n"},
        {"in.caf", {}, "TAG:comment=Cmt\nTAG:title=Tïtle ☃\nTAG:artist=Ärt\n"},
        {"in.mp3", {"-id3v2_version", "3"}, "TAG:comment=Cmt\nTAG:title=Tïtle ☃\nTAG:artist=Ärt\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // "-y" is needed because in.aiff is written by two cases in turn.
        std::vector<std::string> args{"ffmpeg",    "-v",         "error",     "-y",
                                      "-i",        d / "s.wav",  "-metadata", "title=Tïtle ☃",
                                      "-metadata", "artist=Ärt", "-metadata", "comment=Cmt",
                                      "-fflags",   "+bitexact"};
        // The extra options per case go after the metadata and before the output path.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(d / c.file);
        r = tst::run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        r = tst::tep({d / c.file, d / "out.mp3"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ffprobe_tags(d / "out.mp3"), c.tags);
    }
}

// A tagged MP3 keeps its exact length: the LAME tag frame is patched at its
// place behind the ID3 tag.  mpg123 agrees.
TEST(TagsFfmpeg, TaggedMp3KeepsItsLameTag) {
    if (!have_ffmpeg() || !tst::have_program("mpg123")) GTEST_SKIP() << "ffmpeg or mpg123 missing";
    tst::tempdir d;
    std::string sound;
    // 4000 mono samples with values (i*37) % 2000, written little-endian.
    for (int i = 0; i < 4000; i++)
        sound += tst::Bytes().le16(static_cast<unsigned>((i * 37) % 2000)).str();
    tst::write_file(d / "in.sw", sound);
    auto r = tst::tep({"-t", "sw", "-r", "8000", "-c", "1", d / "in.sw", "--tag", "title=T",
                       "--tag", "artist=A", d / "out.mp3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both the decoded frame count and the count stated in the file must be 4000, showing the
    // stated length was patched where the frame sits behind the ID3 tag.
    r = tst::tep({"--info", d / "out.mp3"});
    EXPECT_NE(r.out.find("\nframes=4000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nstated_frames=4000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ncomment=T\n"), std::string::npos) << r.out;
    // mpg123 -s writes decoded 16-bit samples, so 4000 mono samples give 8000 bytes.
    r = tst::run({"mpg123", "-q", "-s", d / "out.mp3"});
    EXPECT_EQ(r.out.size(), 2u * 4000);
    // In test mode mpg123 prints the tags it finds to stderr.
    r = tst::run({"mpg123", "-t", "--long-tag", d / "out.mp3"});
    EXPECT_NE(r.err.find("Title:   T"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Artist:  A"), std::string::npos) << r.err;
}

// libsndfile both ways: its string chunks read by tep, tep's read by it.
TEST(TagsLibsndfile, StringsBothWays) {
    // Only the ffmpeg check gates this test, since ffprobe reads the MP3 outputs; the script also
    // needs python3 with soundfile and numpy.
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg missing";
    tst::tempdir d;
    // The script writes w.wav and w.aiff with libsndfile strings, giving only WAV album, date,
    // genre and track number. It then reads t.wav and t.aiff, which tep writes before the script
    // runs, and prints each field separated by '|'.
    const std::string script = R"(
import soundfile as sf, numpy as np, sys
d = sys.argv[1]
for name, fmt in (('w.wav', 'WAV'), ('w.aiff', 'AIFF')):
    with sf.SoundFile(d + '/' + name, 'w', 8000, 1, 'PCM_16', format=fmt) as f:
        f.title = 'Tïtle'; f.artist = 'Ärt'; f.comment = 'Cmt'; f.copyright = 'Copy'
        if fmt == 'WAV':
            f.album = 'Alb'; f.date = '2001'; f.genre = 'Jazz'; f.tracknumber = '4'
        f.write(np.zeros(10))
for name in ('t.wav', 't.aiff'):
    f = sf.SoundFile(d + '/' + name)
    print(name, f.title, f.artist, f.comment, f.copyright, f.album, f.date, f.genre,
          f.tracknumber, sep='|')
)";
    tst::write_file(d / "script.py", script);
    tst::run_result r;
    tst::write_file(d / "in.sw", SOUND);
    // The same eight tags go to both formats; whether each one survives depends on what the format
    // can hold.
    for (const char* out : {"t.wav", "t.aiff"}) {
        r = tst::tep({"-t",         "sw",        "-r",          "8000",        "-c",
                      "1",          d / "in.sw", "--tag",       "title=Tïtle", "--tag",
                      "artist=Ärt", "--tag",     "comment=Cmt", "--tag",       "copyright=Copy",
                      "--tag",      "album=Alb", "--tag",       "date=2001",   "--tag",
                      "genre=Jazz", "--tag",     "track=4",     d / out});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    r = tst::run({"/usr/bin/python3", d / "script.py", d.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The AIFF line ends with four empty fields because libsndfile reports no album, date, genre
    // or track number there, even though tep was given them.
    EXPECT_EQ(r.out, "t.wav|Tïtle|Ärt|Cmt|Copy|Alb|2001|Jazz|4\n"
                     "t.aiff|Tïtle|Ärt|Cmt|Copy||||\n");
    const struct {
        const char* file;
        const char* tags;
    } cases[] = {
        {"w.wav", "TAG:title=Tïtle\nTAG:artist=Ärt\nTAG:comment=Cmt\nTAG:copyright=Copy\n"
                  "TAG:album=Alb\nTAG:date=2001\nTAG:genre=Jazz\nTAG:track=4\n"},
        {"w.aiff", "TAG:title=Tïtle\nTAG:artist=Ärt\nTAG:comment=Cmt\nTAG:copyright=Copy\n"},
    };
    // libsndfile's own files, read by tep and written as MP3, must carry every string it stored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        r = tst::tep({d / c.file, d / "out.mp3"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ffprobe_tags(d / "out.mp3"), c.tags);
    }
}

} // namespace
