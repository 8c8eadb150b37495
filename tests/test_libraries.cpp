// The codec libraries are loaded when a run first needs one: a run that
// needs none runs without them, and one that needs a library that cannot
// be loaded ends with a message naming it, status 2, and no output file.
// A library is made unloadable by an empty file of its soname in a
// directory that LD_LIBRARY_PATH puts first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

const char* const ALL_LIBRARIES[] = {
    TEP_SONAME_FLAC,    TEP_SONAME_MPG123,    TEP_SONAME_MP3LAME,    TEP_SONAME_OGG,
    TEP_SONAME_VORBIS,  TEP_SONAME_VORBISENC, TEP_SONAME_VORBISFILE, TEP_SONAME_OPUSFILE,
    TEP_SONAME_OPUSENC, TEP_SONAME_EBUR128,
};

// Runs tep in `dir` with the libraries named in `broken` made unloadable.
tst::run_result tep_without(const tst::tempdir& dir, const std::vector<std::string>& broken,
                            const std::vector<std::string>& args) {
    tst::run({"mkdir", "-p", dir / "broken"});
    for (const auto& lib : broken) tst::write_file(dir / ("broken/" + lib), "");
    std::vector<std::string> argv{"env", "LD_LIBRARY_PATH=" + dir / "broken", TEP_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = tst::run(argv, "", dir.path());
    tst::run({"rm", "-r", dir / "broken"});
    return r;
}

// A second of a stereo sine as WAV, and the same coded in each compressed
// type (by the program itself, with every library in place).
void make_inputs(const tst::tempdir& d) {
    auto r = tst::tep({"-r", "44100", "-c", "2", "-t", "sw", "-", d / "in.wav"},
                      tst::s16le(tst::test_signal(44100, 2, 7)));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* type : {"flac", "mp3", "ogg", "opus"}) {
        r = tst::tep({d / "in.wav", d / (std::string("in.") + type)});
        ASSERT_EQ(r.status, 0) << type << ": " << r.err;
    }
}

TEST(Libraries, AnUnloadableLibraryIsNamedAndNothingIsLeft) {
    struct unloadable {
        const char* broken;            // the library file made unloadable
        std::vector<std::string> args; // run in the inputs' directory
        const char* what;              // what needs it, as the message says
        const char* soname;            // the library the message names
    };
    const unloadable cases[] = {
        {TEP_SONAME_FLAC, {"in.flac", "out.wav"}, "FLAC", TEP_SONAME_FLAC},
        {TEP_SONAME_FLAC, {"in.wav", "out.flac"}, "FLAC", TEP_SONAME_FLAC},
        {TEP_SONAME_MPG123, {"in.mp3", "out.wav"}, "MP3", TEP_SONAME_MPG123},
        {TEP_SONAME_MP3LAME, {"in.wav", "out.mp3"}, "MP3", TEP_SONAME_MP3LAME},
        {TEP_SONAME_VORBISFILE, {"in.ogg", "out.wav"}, "Ogg Vorbis", TEP_SONAME_VORBISFILE},
        {TEP_SONAME_VORBISENC, {"in.wav", "out.ogg"}, "Ogg Vorbis", TEP_SONAME_VORBISENC},
        {TEP_SONAME_OPUSFILE, {"in.opus", "out.wav"}, "Ogg Opus", TEP_SONAME_OPUSFILE},
        {TEP_SONAME_OPUSENC, {"in.wav", "out.opus"}, "Ogg Opus", TEP_SONAME_OPUSENC},
        {TEP_SONAME_OGG, {"in.opus", "out.wav"}, "Ogg", TEP_SONAME_OGG},
        {TEP_SONAME_EBUR128,
         {"in.wav", "out.wav", "gain", "-l", "-16"},
         "loudness (EBU R 128)",
         TEP_SONAME_EBUR128},
        {TEP_SONAME_EBUR128,
         {"in.wav", "-e", "levels"},
         "loudness (EBU R 128)",
         TEP_SONAME_EBUR128},
    };
    tst::tempdir d;
    ASSERT_NO_FATAL_FAILURE(make_inputs(d));
    const std::vector<std::string> inputs{"in.flac", "in.mp3", "in.ogg", "in.opus", "in.wav"};
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE(std::string(c.broken) + ":" + line);
        auto r = tep_without(d, {c.broken}, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("Sorry, ") + c.what + " needs " + c.soname +
                             ", which cannot be loaded: " +
                             d / (std::string("broken/") + c.broken) + ": file too short\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(d.list(), inputs);
    }
}

// A run that codes no compressed type and measures no loudness loads no
// codec library: with every one of them unloadable it writes exactly what
// it writes with them in place.
TEST(Libraries, ARunThatNeedsNoneRunsWithoutThem) {
    struct plain_run {
        std::vector<std::string> args;
        const char* out;
    };
    const plain_run runs[] = {
        {{"in.wav", "out.au"}, "out.au"},
        {{"in.wav", "-U", "-r", "8000", "out.wav", "rate"}, "out.wav"},
        {{"in.wav", "out.aiff", "gain", "-n", ":", "reverse"}, "out.aiff"},
    };
    tst::tempdir d;
    ASSERT_NO_FATAL_FAILURE(make_inputs(d));
    const std::vector<std::string> all(std::begin(ALL_LIBRARIES), std::end(ALL_LIBRARIES));
    for (const auto& run : runs) {
        SCOPED_TRACE(run.out);
        auto r = tep_without(d, all, run.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string without_libraries = tst::read_file(d / run.out);
        std::vector<std::string> argv{TEP_BINARY};
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        r = tst::run(argv, "", d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tst::read_file(d / run.out), without_libraries);
        tst::run({"rm", d / run.out});
    }
}

} // namespace
