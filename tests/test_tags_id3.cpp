// test_tags_id3.cpp - the ID3 module on hand-made tags: every text
// encoding, unsynchronisation, the extended header, frame flags, 2.2
// frames, COMM and TCON rules, ID3v1, hostile sizes, and the exact bytes
// of the tag it writes.
#include <gtest/gtest.h>

#include <string>

#include "sampleio/id3.h"
#include "support.h"

namespace {

std::string be32(uint32_t v) {
    return tst::Bytes().be32(v).str();
}
std::string syncsafe(uint32_t v) {
    return tst::Bytes().u8(v >> 21 & 0x7F).u8(v >> 14 & 0x7F).u8(v >> 7 & 0x7F).u8(v & 0x7F).str();
}
// Frames of 2.4 (7-bit-byte size), 2.3 (32-bit size) and 2.2.
std::string frame4(const std::string& id, const std::string& body, unsigned flags = 0) {
    return id + syncsafe(static_cast<uint32_t>(body.size())) + '\0' + static_cast<char>(flags) +
           body;
}
std::string frame3(const std::string& id, const std::string& body, unsigned flags = 0) {
    return id + be32(static_cast<uint32_t>(body.size())) + '\0' + static_cast<char>(flags) + body;
}
std::string frame2(const std::string& id, const std::string& body) {
    const auto n = static_cast<uint32_t>(body.size());
    return id + tst::Bytes().u8(n >> 16).u8(n >> 8).u8(n).str() + body;
}
std::string tag(int version, const std::string& frames, unsigned flags = 0) {
    return std::string("ID3") + static_cast<char>(version) + '\0' + static_cast<char>(flags) +
           syncsafe(static_cast<uint32_t>(frames.size())) + frames;
}
std::string operator""_b(const char* s, size_t n) {
    return std::string(s, n);
}

std::span<const unsigned char> span_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The tags as lines "key=value", then "picture TYPE MIME DESCRIPTION BYTES".
std::string dump(const tag_set& t) {
    std::string out;
    for (const auto& i : t.items) out += i.key + "=" + i.value + "\n";
    for (const auto& p : t.pictures)
        out += "picture " + std::to_string(p.type) + " " + p.mime + " " + p.description + " " +
               std::string(p.data.begin(), p.data.end()) + "\n";
    return out;
}

std::string read(const std::string& bytes) {
    tag_set t;
    read_id3v2(span_of(bytes), t, "in.mp3");
    return dump(t);
}

struct text_case {
    const char* what;
    int version;
    std::string body; // TIT2's body: the encoding byte and the text
    const char* title;
};

TEST(Id3Read, EveryTextEncoding) {
    const text_case cases[] = {
        {"Latin-1", 4, "\0caf\xE9"_b, "café"},
        {"UTF-16 LE with its mark", 3,
         "\1\xFF\xFE"
         "c\0a\0f\0\xE9\0"_b,
         "café"},
        {"UTF-16 BE with its mark", 3, "\1\xFE\xFF\0c\0a\0f\0\xE9"_b, "café"},
        {"UTF-16 without a mark taken big-endian", 3, "\1\0c\0a\0f\0\xE9"_b, "café"},
        {"UTF-16BE", 4, "\2\0c\x26\x03"_b, "c☃"},
        {"UTF-8", 4, "\3caf\xC3\xA9 \xE2\x98\x83"_b, "café ☃"},
        {"a surrogate pair", 3, "\1\xFF\xFE\x3C\xD8\xB5\xDF"_b, "\xF0\x9F\x8E\xB5"},
        {"an unpaired high surrogate", 3, "\1\xFF\xFE\x00\xD8x\0"_b, "\xEF\xBF\xBDx"},
        {"an unpaired low surrogate", 3, "\1\xFF\xFEx\0\x00\xDC"_b, "x\xEF\xBF\xBD"},
        {"an odd length", 3, "\1\xFF\xFEx\0y"_b, "x\xEF\xBF\xBD"},
        {"invalid UTF-8", 4, "\3a\xFF\xC3z"_b, "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
        {"a terminator and more", 3, "\0one\0two"_b, "one"},
        {"UTF-8 in 2.3, which has no such encoding", 3, "\3x"_b, ""},
        {"an unknown encoding", 4, "\4x"_b, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string want = *c.title ? std::string("title=") + c.title + "\n" : "";
        EXPECT_EQ(read(tag(c.version, frame3("TIT2", c.body))), want);
    }
}

TEST(Id3Read, ValuesSplitOnNulIn24Only) {
    EXPECT_EQ(read(tag(4, frame4("TPE1", "\3A\0B\0\0C\0"_b))), "artist=A\nartist=B\nartist=C\n");
    EXPECT_EQ(read(tag(4, frame4("TPE1", "\1\xFF\xFE"
                                         "A\0\0\0\xFF\xFE"
                                         "B\0"_b))),
              "artist=A\nartist=B\n");
    EXPECT_EQ(read(tag(3, frame3("TPE1", "\0A\0B"_b))), "artist=A\n");
    EXPECT_EQ(read(tag(4, frame4("TXXX", "\3MOOD\0calm\0warm"_b))), "MOOD=calm\nMOOD=warm\n");
}

// Every common key from its frame, in the order of the frames; the others
// as free keys (a T??? frame by its id, TXXX by its description).
TEST(Id3Read, FramesMapToKeys) {
    const std::string frames =
        frame4("TIT2", "\3t"_b) + frame4("TPE1", "\3a"_b) + frame4("TALB", "\3al"_b) +
        frame4("TPE2", "\3aa"_b) + frame4("TDRC", "\0032024-05-01"_b) +
        frame4("TRCK", "\0033/12"_b) + frame4("TPOS", "\0031/2"_b) + frame4("TCON", "\3Jazz"_b) +
        frame4("TCOM", "\3co"_b) + frame4("TSRC", "\3ISRC1"_b) + frame4("TCOP", "\3cp"_b) +
        frame4("TSSE", "\3enc"_b) + frame4("TBPM", "\003120"_b) +
        frame4("TXXX", "\3album_artist\0AA2"_b) + frame4("TXXX", "\3\0nameless"_b) +
        frame4("WXXX", "\3\0http://x"_b);
    EXPECT_EQ(read(tag(4, frames)),
              "title=t\nartist=a\nalbum=al\nalbumartist=aa\ndate=2024-05-01\ntrack=3/12\n"
              "disc=1/2\ngenre=Jazz\ncomposer=co\nisrc=ISRC1\ncopyright=cp\nencoder=enc\n"
              "TBPM=120\nalbumartist=AA2\n");
    // 2.3's year; its day and time frames are dropped.
    EXPECT_EQ(read(tag(3, frame3("TYER", "\0001999"_b) + frame3("TDAT", "\0000101"_b) +
                              frame3("TIME", "\0001200"_b))),
              "date=1999\n");
}

TEST(Id3Read, GenreNumbers) {
    const struct {
        const char* tcon;
        const char* genre;
    } cases[] = {
        {"(17)", "Rock"},   {"17", "Rock"},     {"(17)Rocky", "Rocky"}, {"(191)", "Psybient"},
        {"(192)", "(192)"}, {"Indie", "Indie"}, {"1990s", "1990s"},     {"(0", "(0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(tag(4, frame4("TCON", std::string("\3") + c.tcon))),
                  std::string("genre=") + c.genre + "\n")
            << c.tcon;
    EXPECT_EQ(id3_genre_name(0), "Blues");
    EXPECT_EQ(id3_genre_name(79), "Hard Rock");
    EXPECT_EQ(id3_genre_name(80), "Folk");
    EXPECT_EQ(id3_genre_name(147), "Synthpop");
    EXPECT_EQ(id3_genre_name(192), "");
}

// The comment with an empty description wins (iTunes adds described ones
// of its own); without one, the first; it keeps its place in the order.
TEST(Id3Read, CommentWithEmptyDescriptionPreferred) {
    const std::string itunes = frame3("COMM", "\0engiTunNORM\0 0000"_b);
    const std::string plain = frame3("COMM", "\0eng\0the comment"_b);
    const std::string utf16 = frame3("COMM", "\1eng\xFF\xFE\0\0\xFF\xFEh\0i\0"_b);
    const std::string title = frame3("TIT2", "\0t"_b);
    EXPECT_EQ(read(tag(3, title + itunes + plain)), "title=t\ncomment=the comment\n");
    EXPECT_EQ(read(tag(3, plain + title + itunes)), "comment=the comment\ntitle=t\n");
    EXPECT_EQ(read(tag(3, itunes + title)), "comment= 0000\ntitle=t\n");
    EXPECT_EQ(read(tag(3, utf16 + plain)), "comment=hi\n");
    EXPECT_EQ(read(tag(3, frame3("COMM", "\0en"_b) + title)), "title=t\n");
}

TEST(Id3Read, Pictures) {
    const std::string apic = frame4("APIC", "\3image/png\0\3cover \xE2\x98\x83\0PNGDATA"_b);
    const std::string apic16 = frame3("APIC", "\1image/jpeg\0\4\xFF\xFEx\0\0\0JPG\0\xFF"_b);
    EXPECT_EQ(read(tag(4, apic)), "picture 3 image/png cover ☃ PNGDATA\n");
    EXPECT_EQ(read(tag(3, apic16)), "picture 4 image/jpeg x JPG\0\xFF\n"_b);
    // 2.2: PIC with a 3-letter image format.
    EXPECT_EQ(read(tag(2, frame2("PIC", "\0PNG\3d\0data"_b) + frame2("PIC", "\0JPG\0\0j"_b) +
                              frame2("PIC", "\0BMP\0\0b"_b))),
              "picture 3 image/png d data\npicture 0 image/jpeg  j\npicture 0 image/bmp  b\n");
    // A link, and a frame that ends before its type, hold no picture.
    EXPECT_EQ(
        read(tag(3, frame3("APIC", "\0-->\0\3\0http://x"_b) + frame3("APIC", "\0image/png"_b))),
        "");
}

TEST(Id3Read, PictureAboveTheLimitIsLeftOutWithAWarning) {
    const std::string big =
        frame4("APIC", "\0image/png\0\3\0"_b + std::string(MAX_PICTURE_BYTES + 1, 'x'));
    const std::string small = frame4("APIC", "\0image/png\0\3\0ok"_b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read(tag(4, big + small + frame4("TIT2", "\3t"_b))),
              "title=t\npicture 3 image/png  ok\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: in.mp3: a picture of 8388609 bytes is left out (the largest carried is "
              "8388608 bytes)\n");
    // Exactly the limit is carried.
    tag_set t;
    const std::string limit =
        tag(4, frame4("APIC", "\0image/png\0\3\0"_b + std::string(MAX_PICTURE_BYTES, 'x')));
    read_id3v2(span_of(limit), t, "in.mp3");
    ASSERT_EQ(t.pictures.size(), 1u);
    EXPECT_EQ(t.pictures[0].data.size(), MAX_PICTURE_BYTES);
}

TEST(Id3Read, AtMostMaxPictures) {
    std::string frames;
    for (size_t i = 0; i < MAX_PICTURES + 2; i++) frames += frame4("APIC", "\0image/png\0\3\0p"_b);
    tag_set t;
    const std::string bytes = tag(4, frames);
    read_id3v2(span_of(bytes), t, "in.mp3");
    EXPECT_EQ(t.pictures.size(), MAX_PICTURES);
}

// Unsynchronisation: a zero after each 0xFF that could look like a frame
// sync.  2.2 and 2.3 apply it to the whole tag (frame sizes count the
// bytes without the zeros), 2.4 frame by frame (sizes count them).
TEST(Id3Read, Unsynchronisation) {
    // Decoded TIT2 body: 0, FF, E0, 'x' -> "ÿàx".
    const std::string tit2 = "TIT2" + be32(4) + "\0\0\0\xFF\0\xE0x"_b;
    EXPECT_EQ(read(tag(3, tit2 + frame3("TPE1", "\0a"_b), 0x80)), "title=ÿàx\nartist=a\n");
    EXPECT_EQ(read(tag(2, "TT2\0\0\4\0\xFF\0\xE0x"_b, 0x80)), "title=ÿàx\n");
    // 2.4: the frame's flag; with a data length indicator besides.
    EXPECT_EQ(read(tag(4, frame4("TIT2", "\0\xFF\0\xE0x"_b, 0x02) + frame4("TPE1", "\3a"_b))),
              "title=ÿàx\nartist=a\n");
    EXPECT_EQ(read(tag(4, frame4("TIT2", syncsafe(4) + "\0\xFF\0\xE0x"_b, 0x03))), "title=ÿàx\n");
    // Without the flag the zero is text: in 2.4, the end of a value.
    EXPECT_EQ(read(tag(4, frame4("TIT2", "\0\xFF\0\xE0x"_b))), "title=ÿ\ntitle=àx\n");
}

TEST(Id3Read, ExtendedHeaderAndFrameFlags) {
    // 2.3: a 32-bit size of what follows it (6 bytes); 2.4: a 7-bit-byte
    // size of the whole header.
    EXPECT_EQ(read(tag(3, be32(6) + std::string(6, '\0') + frame3("TIT2", "\0t"_b), 0x40)),
              "title=t\n");
    EXPECT_EQ(read(tag(4, syncsafe(6) + "\1\0"_b + frame4("TIT2", "\3t"_b), 0x40)), "title=t\n");
    EXPECT_EQ(read(tag(3, be32(0x7FFFFFF0) + frame3("TIT2", "\0t"_b), 0x40)), "");
    // Compressed and encrypted frames are skipped, the next one read; a
    // group byte is passed over.
    EXPECT_EQ(read(tag(3, frame3("TIT2", "zlib", 0x80) + frame3("TPE1", "enc", 0x40) +
                              frame3("TALB", "\x07\0al"_b, 0x20))),
              "album=al\n");
    EXPECT_EQ(read(tag(4, frame4("TIT2", "zlib", 0x08) + frame4("TPE1", "enc", 0x04) +
                              frame4("TALB", "\x07\3al"_b, 0x40))),
              "album=al\n");
    // A 2.2 tag compressed as a whole, and versions 1 and 5, give nothing.
    EXPECT_EQ(read(tag(2, frame2("TT2", "\0t"_b), 0x40)), "");
    EXPECT_EQ(read(tag(5, frame4("TIT2", "\3t"_b))), "");
    EXPECT_EQ(read(tag(1, frame4("TIT2", "\3t"_b))), "");
}

// Plain 32-bit frame sizes in a 2.4 tag (some writers): told apart when a
// byte has its top bit set.
TEST(Id3Read, PlainSizesIn24) {
    const std::string body = "\3" + std::string(200, 'a');
    const std::string frame = "TIT2" + be32(201) + "\0\0"_b + body;
    EXPECT_EQ(read(tag(4, frame)), "title=" + std::string(200, 'a') + "\n");
}

TEST(Id3Read, HostileSizes) {
    const std::string one = frame4("TIT2", "\3t"_b);
    const std::string two = frame4("TPE1", "\3a"_b);
    // The tag states more than there is: the whole frames are read.
    std::string cut = tag(4, one + two);
    cut[9] = 0x7F;
    EXPECT_EQ(read(cut), "title=t\nartist=a\n");
    EXPECT_EQ(read(tag(4, one + two).substr(0, 10 + one.size() + 5)), "title=t\n");
    // A frame stated past the tag ends the reading; what came before stays.
    EXPECT_EQ(read(tag(4, one + "TPE1" + syncsafe(100) + "\0\0\3a"_b)), "title=t\n");
    EXPECT_EQ(read(tag(3, frame3("TIT2", "\0t"_b) + "TPE1\xFF\xFF\xFF\xFF\0\0\0a"_b)), "title=t\n");
    // The tag's own size says less: frames past it are not read.
    std::string less = tag(4, one + two);
    less[9] = static_cast<char>(one.size());
    EXPECT_EQ(read(less), "title=t\n");
    // Padding, and bytes that are no frame id, end the frames.
    EXPECT_EQ(read(tag(4, one + std::string(20, '\0') + two)), "title=t\n");
    EXPECT_EQ(read(tag(4, one + "t\x01\x02\x03" + two)), "title=t\n");
    // Headers that are none.
    for (const std::string& bad :
         {"ID3\4\0\0\0\0\0"_b, "ID3\4\0\0\x80\0\0\0"_b, "ID4\4\0\0\0\0\0\0"_b, ""_b}) {
        EXPECT_EQ(id3v2_tag_size(span_of(bad)), 0u);
        EXPECT_EQ(read(bad + one), "");
    }
    EXPECT_EQ(id3v2_tag_size(span_of("ID3\4\0\0\0\0\1\1"_b)), 10u + 129u);
    EXPECT_EQ(id3v2_tag_size(span_of("ID3\4\0\x10\x7F\x7F\x7F\x7F"_b)), 20u + 0x0FFFFFFFu);
    // Frames of no size, and empty texts, give nothing.
    EXPECT_EQ(read(tag(4, frame4("TIT2", "") + frame4("TPE1", "\3"_b) + two)), "artist=a\n");
}

TEST(Id3Read, Utf16Decoder) {
    EXPECT_EQ(utf16_to_utf8(span_of("\0a\xD8\x3C\xDF\xB5"_b), true), "a\xF0\x9F\x8E\xB5");
    EXPECT_EQ(utf16_to_utf8(span_of("\xFE\xFF\0a"_b), false), "a");
    EXPECT_EQ(utf16_to_utf8(span_of("\xDC\x00\xD8\x00"_b), true), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf16_to_utf8(span_of("a"_b), true), "\xEF\xBF\xBD");
}

std::string v1(const std::string& title, const std::string& artist, const std::string& album,
               const std::string& year, const std::string& comment, unsigned genre) {
    const auto pad = [](std::string s, size_t n) {
        s.resize(n, '\0');
        return s;
    };
    return "TAG" + pad(title, 30) + pad(artist, 30) + pad(album, 30) + pad(year, 4) +
           pad(comment, 30) + static_cast<char>(genre);
}

TEST(Id3Read, Version1) {
    tag_set t;
    EXPECT_TRUE(read_id3v1(span_of(v1("Caf\xE9   ", "Art", "Alb", "1999",
                                      std::string("Comment") + std::string(22, '\0') + "\7"_b, 17)),
                           t));
    EXPECT_EQ(
        dump(t),
        "title=Café\nartist=Art\nalbum=Alb\ndate=1999\ncomment=Comment\ntrack=7\ngenre=Rock\n");
    // ID3v1.0: a comment of 30 bytes, no track; genre 255 is none.
    tag_set u;
    EXPECT_TRUE(read_id3v1(span_of(v1("", "", "", "", std::string(30, 'c'), 255)), u));
    EXPECT_EQ(dump(u), "comment=" + std::string(30, 'c') + "\n");
    tag_set none;
    EXPECT_FALSE(read_id3v1(span_of("TAB" + std::string(125, ' ')), none));
    EXPECT_FALSE(read_id3v1(span_of(std::string("TAG")), none));
    EXPECT_TRUE(none.empty());
}

// The tag written: 2.4, UTF-8, a key's values in one frame, free keys in
// TXXX or their own text frame, the comment in COMM, pictures in APIC.
TEST(Id3Write, ExactBytes) {
    tag_set t;
    t.add("title", "Tï");
    t.add("artist", "A");
    t.add("mood", "calm");
    t.add("artist", "B");
    t.add("comment", "c1");
    t.add("TBPM", "120");
    t.add("comment", "c2");
    picture p;
    p.type = 3;
    p.mime = "image/png";
    p.description = "d";
    p.data = {1, 2, 0xFF};
    t.pictures.push_back(p);
    const std::vector<unsigned char> out = id3v2_tag(t);
    const std::string frames = frame4("TIT2", "\3T\xC3\xAF"_b) + frame4("TPE1", "\3A\0B"_b) +
                               frame4("TXXX", "\3mood\0calm"_b) +
                               frame4("COMM", "\3eng\0c1\nc2"_b) + frame4("TBPM", "\003120"_b) +
                               frame4("APIC", "\3image/png\0\3d\0\1\2\xFF"_b);
    EXPECT_EQ(std::string(out.begin(), out.end()), tag(4, frames));
    EXPECT_EQ(read(std::string(out.begin(), out.end())),
              "title=Tï\nartist=A\nartist=B\nmood=calm\ncomment=c1\nc2\nTBPM=120\n"
              "picture 3 image/png d \1\2\xFF\n"_b);
    EXPECT_TRUE(id3v2_tag(tag_set{}).empty());
}

// Every common key has its frame, and comes back as itself.
TEST(Id3Write, CommonKeysRoundTrip) {
    tag_set t;
    for (const char* k : {"title", "artist", "album", "albumartist", "date", "track", "disc",
                          "genre", "composer", "comment", "isrc", "copyright", "encoder"})
        t.add(k, std::string("v-") + k);
    const std::vector<unsigned char> out = id3v2_tag(t);
    const std::string bytes(out.begin(), out.end());
    for (const char* id : {"TIT2", "TPE1", "TALB", "TPE2", "TDRC", "TRCK", "TPOS", "TCON", "TCOM",
                           "COMM", "TSRC", "TCOP", "TSSE"})
        EXPECT_NE(bytes.find(id), std::string::npos) << id;
    EXPECT_EQ(read(bytes), dump(t));
}

} // namespace
