// Tags and pictures of FLAC, Ogg Vorbis and Opus.  A FLAC file tagged by
// metaflac, with a cover, becomes FLAC, Ogg Vorbis and Opus files whose
// tags and picture metaflac, vorbiscomment, opusinfo, ffprobe and ffmpeg
// report as the source's; files ffmpeg tags read; --tag and --no-tags give
// exactly the tags asked for; damaged comment blocks and pictures cost
// those alone; a picture past the limit is left out with its warning;
// --info --json lists every tag and the pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sampleio/vorbis_comment.h"
#include "support.h"

namespace {

using tst::tempdir;

bool have(std::initializer_list<const char*> tools) {
    for (const char* t : tools)
        if (!tst::have_program(t)) return false;
    return true;
}

// A PNG of one red pixel, whole and valid: signature, IHDR, IDAT, IEND.
const std::string PNG = std::string(
    "\x89PNG\r\n\x1a\n"
    "\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde"
    "\x00\x00\x00\x0cIDAT\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef"
    "\x00\x00\x00\x00IEND\xae\x42\x60\x82",
    69);

// The PICTURE block of PNG as the front cover described "the cover",
// 1x1x24, and PNG alone, in base64 (Python's base64 module wrote these).
const std::string PICTURE_BASE64 =
    "AAAAAwAAAAlpbWFnZS9wbmcAAAAJdGhlIGNvdmVyAAAAAQAAAAEAAAAYAAAAAAAAAEWJUE5HDQoaCgAAAA1JSERSAAAAAQ"
    "AA"
    "AAEIAgAAAJB3U94AAAAMSURBVHicY/jPwAAAAwEBAMn+ku8AAAAASUVORK5CYII=";
const std::string PNG_BASE64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";

const std::string TITLE = "T\xC3\xAFtle \xE2\x9C\x93"; // "Tïtle ✓"

// The tags metaflac gives the source, and the export metaflac makes of them.
const std::vector<std::string> SOURCE_TAGS = {
    "TITLE=" + TITLE, "ARTIST=A1",      "ARTIST=A2",   "ALBUM=An album", "TRACKNUMBER=3",
    "TRACKTOTAL=12",  "DISCNUMBER=1",   "DISCTOTAL=2", "ALBUMARTIST=AA", "DATE=2001",
    "GENRE=Test",     "COMMENT=a note", "Mood=calm",
};

std::string lines(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s + "\n";
    return out;
}

// A WAV of a short signal, made by tep from headerless data.
std::string make_wav(const tempdir& d, const std::string& name = "in.wav") {
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(4000, 1)));
    auto r = tst::tep({"-t", "sw", "-r", "8000", "-c", "1", d / "in.sw", d / name});
    EXPECT_EQ(r.status, 0) << r.err;
    return d / name;
}

// The source: flac, then metaflac's tags and cover.
std::string tagged_flac(const tempdir& d) {
    make_wav(d);
    EXPECT_EQ(tst::run({"flac", "-s", "-f", "-o", d / "src.flac", d / "in.wav"}).status, 0);
    tst::write_file(d / "cover.png", PNG);
    std::vector<std::string> args{"metaflac"};
    for (const auto& t : SOURCE_TAGS) args.push_back("--set-tag=" + t);
    args.push_back("--import-picture-from=3|image/png|the cover|1x1x24|" + d / "cover.png");
    args.push_back(d / "src.flac");
    auto r = tst::run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return d / "src.flac";
}

std::string ok_out(const tst::run_result& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The lines of `text` that begin with a tab, without it (opusinfo's
// comments), from the line after `after`.
std::string indented_after(const std::string& text, const std::string& after) {
    size_t at = text.find(after);
    if (at == std::string::npos) return "(none)";
    std::string out;
    at = text.find('\n', at) + 1;
    while (at < text.size() && text[at] == '\t') {
        const size_t end = text.find('\n', at);
        out += text.substr(at + 1, end - at);
        at = end + 1;
    }
    return out;
}

// metaflac's listing of the PICTURE blocks, without the block numbers.
std::string picture_listing(const std::string& path) {
    std::string out;
    const std::string all = ok_out(tst::run({"metaflac", "--list", "--block-type=PICTURE", path}));
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\n', at);
        const std::string line = all.substr(at, end - at + 1);
        if (line.find("METADATA block #") == std::string::npos &&
            line.find("is last:") == std::string::npos)
            out += line;
        at = end + 1;
    }
    return out;
}

std::string ffprobe_tags(const std::string& path, const char* entries) {
    return ok_out(tst::run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                            entries, "-of", "default=nw=1", path}));
}

// The attached picture of an Ogg file, as ffmpeg copies it out.
std::string ffmpeg_picture(const tempdir& d, const std::string& path) {
    const std::string out = d / "extracted.png";
    ok_out(tst::run(
        {"ffmpeg", "-v", "error", "-y", "-i", path, "-an", "-c:v", "copy", "-f", "image2", out}));
    return tst::read_file(out);
}

} // namespace

// FLAC tagged by metaflac, cover and all, to FLAC, Ogg Vorbis and Opus:
// every tool reports the source's tags (UTF-8, repeated keys, number and
// total, a free key) and the same picture, byte for byte.
TEST(TagsTools, FlacToFlacOggOpusMp3AsTheToolsSeeThem) {
    if (!have({"flac", "metaflac", "vorbiscomment", "opusinfo", "ffprobe", "ffmpeg"}))
        GTEST_SKIP() << "flac, vorbis-tools, opus-tools or ffmpeg is missing";
    tempdir d;
    const std::string src = tagged_flac(d);
    for (const char* out : {"out.flac", "out.ogg", "out.opus"}) {
        auto r = tst::tep({src, d / out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    const std::string exported = lines(SOURCE_TAGS);
    EXPECT_EQ(ok_out(tst::run({"metaflac", "--export-tags-to=-", src})), exported);

    // FLAC: the comment block and the PICTURE block.
    EXPECT_EQ(ok_out(tst::run({"metaflac", "--export-tags-to=-", d / "out.flac"})), exported);
    EXPECT_EQ(picture_listing(d / "out.flac"), picture_listing(src));
    ok_out(tst::run({"metaflac", "--export-picture-to=" + d / "pic.png", d / "out.flac"}));
    EXPECT_TRUE(tst::read_file(d / "pic.png") == PNG);

    // Ogg Vorbis and Opus: the same fields, then the picture as a field.
    const std::string picture_field = "METADATA_BLOCK_PICTURE=" + PICTURE_BASE64 + "\n";
    EXPECT_EQ(ok_out(tst::run({"vorbiscomment", "-l", d / "out.ogg"})), exported + picture_field);
    EXPECT_EQ(indented_after(ok_out(tst::run({"opusinfo", d / "out.opus"})),
                             "User comments section follows..."),
              exported + "METADATA_BLOCK_PICTURE=3|image/png|the cover|1x1x24|<69 bytes of image "
                         "data>\n");

    // ffprobe: the same tags in all four; ffmpeg finds the same picture.
    const std::string probed = ffprobe_tags(src, "format_tags");
    EXPECT_NE(probed.find("TAG:ARTIST=A1;A2\n"), std::string::npos) << probed;
    EXPECT_EQ(ffprobe_tags(d / "out.flac", "format_tags"), probed);
    EXPECT_EQ(ffprobe_tags(d / "out.ogg", "stream_tags"), probed);
    EXPECT_EQ(ffprobe_tags(d / "out.opus", "stream_tags"), probed);
    EXPECT_TRUE(ffmpeg_picture(d, d / "out.ogg") == PNG);
    EXPECT_TRUE(ffmpeg_picture(d, d / "out.opus") == PNG);

    // And back from Ogg and Opus to FLAC: the source's tags and picture.
    for (const char* from : {"out.ogg", "out.opus"}) {
        SCOPED_TRACE(from);
        ASSERT_EQ(tst::tep({d / from, d / "back.flac"}).status, 0);
        EXPECT_EQ(ok_out(tst::run({"metaflac", "--export-tags-to=-", d / "back.flac"})), exported);
        EXPECT_EQ(picture_listing(d / "back.flac"), picture_listing(src));
    }

    // MP3 (ID3v2.4): ffmpeg finds the picture, and back to FLAC the tags
    // are the source's again (two artists, the track total split off
    // again); APIC keeps the picture's bytes, type, type of image and
    // description, not its size in pixels.
    ASSERT_EQ(tst::tep({src, d / "out.mp3"}).status, 0);
    EXPECT_TRUE(ffmpeg_picture(d, d / "out.mp3") == PNG);
    ASSERT_EQ(tst::tep({d / "out.mp3", d / "back.flac"}).status, 0);
    EXPECT_EQ(ok_out(tst::run({"metaflac", "--export-tags-to=-", d / "back.flac"})), exported);
    ok_out(tst::run({"metaflac", "--export-picture-to=" + d / "back.png", d / "back.flac"}));
    EXPECT_TRUE(tst::read_file(d / "back.png") == PNG);
}

// --tag and --no-tags: the first value given for a key replaces the
// input's, later ones add, KEY= removes (any letter case), track splits
// into number and total; --no-tags drops the pictures too.
TEST(TagsTools, TagOptionsGiveExactlyTheTagsAsked) {
    if (!have({"flac", "metaflac"})) GTEST_SKIP() << "flac is missing";
    tempdir d;
    const std::string src = tagged_flac(d);
    const std::string rest = "ALBUM=An album\nTRACKNUMBER=3\nTRACKTOTAL=12\nDISCNUMBER=1\n"
                             "DISCTOTAL=2\nALBUMARTIST=AA\nDATE=2001\nGENRE=Test\nCOMMENT=a note\n";
    const struct {
        std::vector<std::string> options;
        std::string tags;
        bool picture;
    } cases[] = {
        {{"--tag", "title=New \xC3\xA9"},
         "ARTIST=A1\nARTIST=A2\n" + rest + "Mood=calm\nTITLE=New \xC3\xA9\n",
         true},
        {{"--tag", "ARTIST=B1", "--tag", "artist=B2"},
         "TITLE=" + TITLE + "\n" + rest + "Mood=calm\nARTIST=B1\nARTIST=B2\n",
         true},
        {{"--tag", "artist=", "--tag", "MOOD="}, "TITLE=" + TITLE + "\n" + rest, true},
        {{"--tag", "track=5/9", "--tag", "disc="},
         "TITLE=" + TITLE +
             "\nARTIST=A1\nARTIST=A2\nALBUM=An album\nALBUMARTIST=AA\nDATE=2001\n"
             "GENRE=Test\nCOMMENT=a note\nMood=calm\nTRACKNUMBER=5\nTRACKTOTAL=9\n",
         true},
        {{"--no-tags"}, "", false},
        {{"--no-tags", "--tag", "Free key=v"}, "Free key=v\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + (c.options.size() > 1 ? c.options[1] : ""));
        std::vector<std::string> args{src};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(d / "out.flac");
        auto r = tst::tep(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ok_out(tst::run({"metaflac", "--export-tags-to=-", d / "out.flac"})), c.tags);
        EXPECT_EQ(picture_listing(d / "out.flac").empty(), !c.picture);
    }
}

// Files ffmpeg tags (its own names: lower case, TRACKNUMBER "N/TOTAL",
// the comment as DESCRIPTION) read as the common keys, and pass on.
TEST(TagsFfmpeg, FilesTaggedByFfmpegRead) {
    if (!have({"ffmpeg", "metaflac"})) GTEST_SKIP() << "ffmpeg or metaflac is missing";
    tempdir d;
    const std::string wav = make_wav(d);
    const std::string expected = "{\"title\": \"F\xC3\xA9te\", \"artist\": \"X\", \"track\": "
                                 "\"2/7\", \"albumartist\": \"AA\", \"date\": \"2001\", "
                                 "\"comment\": \"hello\"";
    for (const std::string name : {"f.flac", "f.ogg", "f.opus"}) {
        SCOPED_TRACE(name);
        auto r = tst::run({"ffmpeg",    "-v",
                           "error",     "-y",
                           "-i",        wav,
                           "-fflags",   "+bitexact",
                           "-metadata", "title=F\xC3\xA9te",
                           "-metadata", "artist=X",
                           "-metadata", "track=2/7",
                           "-metadata", "album_artist=AA",
                           "-metadata", "date=2001",
                           "-metadata", "comment=hello",
                           d / name});
        ASSERT_EQ(r.status, 0) << r.err;
        r = tst::tep({"--info", "--json", d / name});
        ASSERT_EQ(r.status, 0) << r.err;
        // The encoder ffmpeg names (after the others in the Ogg files) varies.
        const size_t at = r.out.find("\"tags\": ");
        ASSERT_NE(at, std::string::npos) << r.out;
        std::string tags = r.out.substr(at + 8);
        const size_t enc = tags.find("\"encoder\": ");
        if (enc != std::string::npos) tags.erase(enc, tags.find('"', enc + 12) + 1 - enc);
        for (size_t lead; (lead = tags.find("{, ")) != std::string::npos;) tags.erase(lead + 1, 2);
        for (size_t tail; (tail = tags.find(", }")) != std::string::npos;) tags.erase(tail, 2);
        EXPECT_EQ(tags, expected + "}, \"pictures\": []}\n]\n");

        ASSERT_EQ(tst::tep({d / name, "--tag", "encoder=", d / "out.flac"}).status, 0);
        EXPECT_EQ(ok_out(tst::run({"metaflac", "--export-tags-to=-", d / "out.flac"})),
                  "TITLE=F\xC3\xA9te\nARTIST=X\nTRACKNUMBER=2\nTRACKTOTAL=7\nALBUMARTIST=AA\n"
                  "DATE=2001\nCOMMENT=hello\n");
    }
}

// --info --json: every tag under its key (one value a string, several an
// array), the pictures as their facts; jq reads the document.
TEST(TagsTools, JsonTagsAndPictures) {
    if (!have({"flac", "metaflac", "jq"})) GTEST_SKIP() << "flac or jq is missing";
    tempdir d;
    const std::string src = tagged_flac(d);
    auto r = tst::tep({"--info", "--json", src});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[\n  {\"file\": \"" + src +
                         "\", \"type\": \"flac\", \"codec\": null, \"rate\": 8000, \"channels\": "
                         "1, \"size\": \"16-bit\", \"style\": \"signed\", \"frames\": 4000, "
                         "\"duration\": 0.5, \"bitrate\": null, \"vbr\": null, \"stated_frames\": "
                         "null, \"original_rate\": null, \"tags\": {\"title\": \"" +
                         TITLE +
                         "\", \"artist\": [\"A1\", \"A2\"], \"album\": \"An album\", \"track\": "
                         "\"3/12\", \"disc\": \"1/2\", \"albumartist\": \"AA\", \"date\": "
                         "\"2001\", \"genre\": \"Test\", \"comment\": \"a note\", \"Mood\": "
                         "\"calm\"}, \"pictures\": [{\"type\": 3, \"mime\": \"image/png\", "
                         "\"description\": \"the cover\", \"width\": 1, \"height\": 1, "
                         "\"bytes\": 69}]}\n]\n");
    auto q = tst::run(
        {"jq", "-r", ".[0] | [.tags.artist[1], .tags.title, .pictures[0].bytes] | @tsv"}, r.out);
    EXPECT_EQ(ok_out(q), "A2\t" + TITLE + "\t69\n");
    // The key=value form is as it was: the title is the comment.
    r = tst::tep({"--info", src});
    EXPECT_EQ(r.out, "file=" + src +
                         "\ntype=flac\nrate=8000\nchannels=1\nsize=16-bit\nstyle=signed\n"
                         "frames=4000\nduration=0.500\ncomment=" +
                         TITLE + "\n");
}

namespace {

// A FLAC file of tep's own, cut into its STREAMINFO body and its frames,
// for files whose metadata blocks are made here.
struct flac_parts {
    std::string streaminfo, frames, samples;
};

flac_parts tep_flac(const tempdir& d) {
    flac_parts p;
    p.samples = tst::s16le(tst::test_signal(3000, 1, 7));
    tst::write_file(d / "in.sw", p.samples);
    EXPECT_EQ(tst::tep({"-t", "sw", "-r", "8000", "-c", "1", d / "in.sw", d / "t.flac"}).status, 0);
    const std::string f = tst::read_file(d / "t.flac");
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= f.size();) {
        const auto h = static_cast<unsigned char>(f[at]);
        const size_t n = static_cast<size_t>(static_cast<unsigned char>(f[at + 1])) << 16 |
                         static_cast<size_t>(static_cast<unsigned char>(f[at + 2])) << 8 |
                         static_cast<unsigned char>(f[at + 3]);
        if ((h & 0x7F) == 0) p.streaminfo = f.substr(at + 4, n);
        last = (h & 0x80) != 0;
        at += 4 + n;
    }
    p.frames = f.substr(at);
    return p;
}

std::string block(unsigned type, const std::string& body, bool last = false) {
    return tst::Bytes()
        .u8(type | (last ? 0x80u : 0u))
        .u8(static_cast<unsigned>(body.size() >> 16))
        .be16(static_cast<unsigned>(body.size() & 0xFFFF))
        .raw(body);
}

// A VORBIS_COMMENT body: the vendor "v", `count` (the entries' unless
// given), the entries.
std::string comments(const std::vector<std::string>& entries, int64_t count = -1) {
    tst::Bytes b;
    b.le32(1).tag("v").le32(count < 0 ? static_cast<uint32_t>(entries.size())
                                      : static_cast<uint32_t>(count));
    for (const auto& e : entries) b.le32(static_cast<uint32_t>(e.size())).raw(e);
    return b;
}

// A PICTURE body of three bytes of data, with lengths that may lie.
std::string picture_body(uint32_t mime_length, uint32_t data_length) {
    return tst::Bytes()
        .be32(3)
        .be32(mime_length)
        .tag("image/png")
        .be32(0)
        .be32(1)
        .be32(1)
        .be32(24)
        .be32(0)
        .be32(data_length)
        .tag("abc");
}

// The tags and pictures of --info --json's object.
std::string json_tags(const std::string& doc) {
    const size_t at = doc.find("\"tags\": ");
    return at == std::string::npos ? doc : doc.substr(at, doc.rfind('}') + 1 - at);
}

} // namespace

// Damaged metadata of FLAC: libFLAC bounds every length by its block; a
// block it finds damaged costs it and the blocks after it, with one
// warning, and the sound reads whole.
TEST(TagsHostile, FlacCommentAndPictureBlocks) {
    tempdir d;
    const flac_parts p = tep_flac(d);
    const std::string DAMAGED = ": a damaged FLAC metadata block is skipped, with the blocks "
                                "after it (tags or pictures may be missing)\n";
    const std::string entry_past =
        tst::Bytes().le32(1).tag("v").le32(2).le32(7).tag("TITLE=x").le32(1000).tag("ARTIST=y");
    const struct {
        const char* name;
        std::string blocks;
        bool warned;
        std::string tags;
    } cases[] = {
        {"count 2^32-1", block(4, comments({"TITLE=x"}, 0xFFFFFFFF)), true, "{}"},
        {"entry past the block", block(4, entry_past), false, "{\"title\": \"x\"}"},
        {"picture's MIME length", block(6, picture_body(0xFFFFFFF0, 3)), true, "{}"},
        {"picture's data length",
         block(6, picture_body(9, 1000)) + block(4, comments({"TITLE=after"})), true, "{}"},
        {"good block first", block(4, comments({"TITLE=before"})) + block(6, picture_body(9, 4000)),
         true, "{\"title\": \"before\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = d / "h.flac";
        tst::write_file(path, "fLaC" + block(0, p.streaminfo) + c.blocks +
                                  block(1, std::string(16, '\0'), true) + p.frames);
        auto r = tst::tep({path, "-t", "sw", d / "out.sw"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.warned ? "Warning: " + path + DAMAGED : "");
        EXPECT_TRUE(tst::read_file(d / "out.sw") == p.samples);
        r = tst::tep({"--info", "--json", path});
        EXPECT_EQ(json_tags(r.out), "\"tags\": " + c.tags + ", \"pictures\": []}");
    }
}

// Pictures in Ogg comments (oggenc writes the fields as given): base64
// that is none, blocks whose lengths lie are left out with a warning, the
// other tags kept; a good block and the old COVERART field are pictures.
TEST(TagsTools, OggPictureFields) {
    if (!have({"oggenc"})) GTEST_SKIP() << "vorbis-tools is missing";
    tempdir d;
    const std::string wav = make_wav(d);
    const std::string PIC = "{\"type\": 3, \"mime\": \"image/png\", \"description\": ";
    const struct {
        const char* name;
        std::string field;
        std::string pictures; // "": a warning, no picture
    } cases[] = {
        {"no base64", "METADATA_BLOCK_PICTURE=!!not base64!!", ""},
        {"data length lies",
         "METADATA_BLOCK_PICTURE=AAAAAwAAAAlpbWFnZS9wbmcAAAAAAAAAAQAAAAEAAAAYAAAAAAAAA+hhYmM=", ""},
        {"MIME length lies", "METADATA_BLOCK_PICTURE=AAAAA/////BpbWFnZS9wbmc=", ""},
        {"a block", "METADATA_BLOCK_PICTURE=" + PICTURE_BASE64,
         PIC + "\"the cover\", \"width\": 1, \"height\": 1, \"bytes\": 69}"},
        {"COVERART", "COVERART=" + PNG_BASE64,
         PIC + "\"\", \"width\": 0, \"height\": 0, \"bytes\": 69}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = d / "p.ogg";
        ASSERT_EQ(
            tst::run({"oggenc", "-Q", "-c", "TITLE=t", "-c", c.field, "-o", path, wav}).status, 0);
        auto r = tst::tep({"--info", "--json", path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.pictures.empty()
                             ? "Warning: " + path + ": a damaged picture is left out\n"
                             : "");
        EXPECT_EQ(json_tags(r.out),
                  "\"tags\": {\"title\": \"t\"}, \"pictures\": [" + c.pictures + "]}");
    }
}

// A picture larger than 8 MiB, in FLAC and in Ogg Vorbis: left out with
// one warning naming the file and the size, the rest converted.
TEST(TagsTools, PictureOverTheLimitLeftOut) {
    if (!have({"flac", "metaflac", "vorbiscomment", "oggenc"}))
        GTEST_SKIP() << "flac or vorbis-tools is missing";
    tempdir d;
    const std::string wav = make_wav(d);
    std::string big = PNG;
    big.resize(9u << 20, '\0');
    tst::write_file(d / "big.png", big);
    ASSERT_EQ(tst::run({"flac", "-s", "-f", "-o", d / "big.flac", wav}).status, 0);
    ASSERT_EQ(
        tst::run({"metaflac", "--set-tag=TITLE=t",
                  "--import-picture-from=3|image/png||1x1x24|" + d / "big.png", d / "big.flac"})
            .status,
        0);
    // The Ogg file: the block in base64, written by vorbiscomment from a
    // file (too long for a command line).
    ASSERT_EQ(tst::run({"oggenc", "-Q", "-o", d / "big.ogg", wav}).status, 0);
    const std::string block = tst::Bytes()
                                  .be32(3)
                                  .be32(9)
                                  .tag("image/png")
                                  .be32(0)
                                  .be32(1)
                                  .be32(1)
                                  .be32(24)
                                  .be32(0)
                                  .be32(static_cast<uint32_t>(big.size()))
                                  .raw(big);
    tst::write_file(d / "block", block);
    auto b64 = tst::run({"base64", "-w", "0", d / "block"});
    ASSERT_EQ(b64.status, 0);
    tst::write_file(d / "comments", "TITLE=t\nMETADATA_BLOCK_PICTURE=" + b64.out + "\n");
    ASSERT_EQ(tst::run({"vorbiscomment", "-w", "-c", d / "comments", d / "big.ogg"}).status, 0);

    for (const char* name : {"big.flac", "big.ogg"}) {
        SCOPED_TRACE(name);
        auto r = tst::tep({d / name, d / "out.flac"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Warning: " + d / name +
                             ": a picture of 9437184 bytes is left out (the largest carried is "
                             "8388608 bytes)\n");
        EXPECT_EQ(ok_out(tst::run({"metaflac", "--export-tags-to=-", d / "out.flac"})),
                  "TITLE=t\n");
        EXPECT_EQ(picture_listing(d / "out.flac"), "");
    }
}

// ------------------------------------------------------------ in-process

namespace {

// A tag set as "key=value" lines, then "picture N bytes" lines.
std::string described(const tag_set& tags) {
    std::string out;
    for (const tag& t : tags.items) out += t.key + "=" + t.value + "\n";
    for (const picture& p : tags.pictures)
        out += "picture " + std::to_string(p.type) + " " + p.mime + " " +
               std::to_string(p.data.size()) + "\n";
    return out;
}

} // namespace

// Field names to keys: the numbers joined with their totals where a number
// is alone, YEAR and DESCRIPTION standing in only where DATE and COMMENT
// are missing, entries that are no field dropped, text made UTF-8.
TEST(TagsVorbisFields, NamesToKeys) {
    const struct {
        std::vector<std::string> fields;
        std::string tags;
    } cases[] = {
        {{"TRACKNUMBER=3", "ARTIST=a", "tracktotal=12"}, "track=3/12\nartist=a\n"},
        {{"TOTALTRACKS=12", "TRACKNUMBER=3"}, "track=3/12\n"},
        {{"TRACKTOTAL=12"}, "TRACKTOTAL=12\n"},
        {{"TRACKNUMBER=3/12", "TRACKTOTAL=99"}, "track=3/12\nTRACKTOTAL=99\n"},
        {{"DISCNUMBER=1", "TOTALDISCS=2", "DISCTOTAL=3"}, "disc=1/2\nDISCTOTAL=3\n"},
        {{"YEAR=1999"}, "date=1999\n"},
        {{"Year=1999", "DATE=2001"}, "Year=1999\ndate=2001\n"},
        {{"DESCRIPTION=d"}, "comment=d\n"},
        {{"DESCRIPTION=d", "COMMENT=c"}, "DESCRIPTION=d\ncomment=c\n"},
        {{"ALBUM ARTIST=x", "AlbumArtist=y", "album_artist=z"},
         "albumartist=x\nalbumartist=y\nalbumartist=z\n"},
        {{"no equals", "=v", "TITLE=", "A~B=v", std::string("A\x01=v", 4)}, ""},
        {{"title=\xC0\xAF|\xE2\x82", std::string("Free Key=a\0b", 12)},
         "title=\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\nFree Key=ab\n"},
        {{"COVERARTMIME=image/x-test", "COVERART=" + PNG_BASE64,
          "METADATA_BLOCK_PICTURE=" + PICTURE_BASE64},
         "picture 3 image/x-test 69\npicture 3 image/png 69\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.empty() ? "" : c.fields[0]);
        std::vector<std::string_view> views(c.fields.begin(), c.fields.end());
        tag_set tags;
        testing::internal::CaptureStderr();
        read_vorbis_fields(views, "f", tags);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(described(tags), c.tags);
    }
}

// Keys to field names: the common keys in upper case, track and disc split,
// free keys as spelt; one that cannot be a field name is left out, said.
TEST(TagsVorbisFields, KeysToNames) {
    tag_set tags;
    for (const auto& [k, v] :
         std::vector<std::pair<std::string, std::string>>{{"title", "t"},
                                                          {"track", "3/12"},
                                                          {"disc", "/2"},
                                                          {"albumartist", "aa"},
                                                          {"comment", "c"},
                                                          {"Mood", "calm"},
                                                          {"a~b", "x"},
                                                          {"date", "2001"}})
        tags.add(k, v);
    tags.pictures.push_back(picture{3, "image/png", "the cover", 1, 1, 24, 0,
                                    std::vector<unsigned char>(PNG.begin(), PNG.end())});
    testing::internal::CaptureStderr();
    const auto fields = vorbis_fields(tags, true, "out.ogg");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: out.ogg: the tag \"a~b\" cannot be named in a Vorbis comment and is left "
              "out\n");
    std::string got;
    for (const auto& [name, value] : fields) got += name + "=" + value + "\n";
    EXPECT_EQ(got, "TITLE=t\nTRACKNUMBER=3\nTRACKTOTAL=12\nDISCTOTAL=2\nALBUMARTIST=aa\n"
                   "COMMENT=c\nMood=calm\nDATE=2001\nMETADATA_BLOCK_PICTURE=" +
                       PICTURE_BASE64 + "\n");
}

// Base64: RFC 4648's vectors both ways; text that is no base64 refused; a
// decoding stopped at its limit.
TEST(TagsVorbisFields, Base64) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE", "//4="},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(base64_encode(bytes), text);
        std::string out;
        EXPECT_TRUE(base64_decode(text, out, 100)) << text;
        EXPECT_EQ(out, bytes);
    }
    std::string out;
    EXPECT_TRUE(base64_decode("Zm9vYg", out, 100)); // padding left out
    EXPECT_EQ(out, "foob");
    for (const char* bad : {"Z", "Zm9vY", "Zg=", "=Zg=", "Zm9v!mFy", "Zm 9v", "Zg===", "Z==="})
        EXPECT_FALSE(base64_decode(bad, out, 100)) << bad;
    EXPECT_TRUE(base64_decode("Zm9vYmFy", out, 4));
    EXPECT_EQ(out, "foob");
}

// A picture block read back as written, and blocks cut anywhere refused,
// with the stated data length where the fields before it fit.
TEST(TagsVorbisFields, PictureBlocks) {
    picture pic{6, "image/png", "d\xC3\xA9", 10, 20, 24, 0, {1, 2, 3}};
    const std::string block = picture_block(pic);
    EXPECT_EQ(block, std::string("\0\0\0\6\0\0\0\x09image/png\0\0\0\3d\xC3\xA9\0\0\0\x0a\0\0\0\x14"
                                 "\0\0\0\x18\0\0\0\0\0\0\0\3\1\2\3",
                                 47));
    picture back;
    uint64_t n = 0;
    ASSERT_TRUE(parse_picture_block(block, back, n, true));
    EXPECT_EQ(picture_block(back), block);
    for (size_t cut = 0; cut < block.size(); cut++) {
        n = 0;
        EXPECT_FALSE(parse_picture_block(block.substr(0, cut), back, n, true)) << cut;
        EXPECT_EQ(n, cut >= 44 ? 3u : 0u) << cut;
    }
}
