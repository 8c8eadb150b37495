// CD-R track data: fixed parameters both ways and the sector padding.
#include <gtest/gtest.h>

#include "sampleio/sampleio.h"
#include "support.h"

namespace {

// Large byte strings are compared without dumping them.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    return ::testing::AssertionFailure()
           << "sizes " << got.size() << " and " << want.size() << ", first difference at " << i;
}

// Writes `values` 16-bit values as CD-R through the program and returns the file.
std::string write_cdr(const std::vector<int16_t>& values,
                      const std::vector<std::string>& out_opts = {}) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(values));
    std::vector<std::string> args = {"-r", "44100", "-c", "2", "in.sw"};
    args.insert(args.end(), out_opts.begin(), out_opts.end());
    args.push_back("out.cdr");
    auto r = tst::tep(args, "", d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return tst::read_file(d / "out.cdr");
}

TEST(Cdr, PadsToWholeSectors) {
    struct {
        size_t values, padded_to;
    } cases[] = {
        {0, 0},       // nothing written, nothing padded
        {1176, 1176}, // one whole sector
        {1177, 2352}, // one value more: zeros to the end of the second sector
        {3, 1176},    // an odd count is padded by values too
        {5000, 5880},
    };
    for (const auto& c : cases) {
        auto sig = tst::test_signal(c.values);
        std::string want = tst::s16le(sig);
        want.resize(2 * c.padded_to, '\0');
        EXPECT_TRUE(same_bytes(write_cdr(sig), want)) << c.values;
    }
}

// Output options cannot change a CD track; a pipe is fine (no seeking).
TEST(Cdr, OutputParametersAreFixed) {
    auto sig = tst::test_signal(600, 2);
    std::string want = tst::s16le(sig);
    want.resize(2352 * 2, '\0');
    EXPECT_TRUE(same_bytes(write_cdr(sig, {"-r", "44000", "-b", "-u", "-c", "1"}), want));
    // A byte-swap request is honoured, as on input.
    std::string swapped = want;
    for (size_t i = 0; i < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_TRUE(same_bytes(write_cdr(sig, {"-x"}), swapped));

    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3, 4}));
    auto r = tst::tep({"-r", "44100", "-c", "2", "in.sw", "-t", "cdr", "-"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string pipe_want = tst::s16le({1, 2, 3, 4});
    pipe_want.resize(2352, '\0');
    EXPECT_TRUE(same_bytes(r.out, pipe_want));
}

TEST(Cdr, ReadsAsCdAudioWhateverWasGiven) {
    auto sig = tst::test_signal(1000, 2);
    std::string bytes = tst::s16le(sig) + "x"; // a trailing odd byte is dropped
    signalspec given;
    given.rate = 8000;
    given.size = SIZE_8BIT;
    given.style = STYLE_ULAW;
    given.channels = 1;
    for (int chunk : {1, 511, 512, 513}) {
        auto got = tst::read_with_library("cdr", bytes, chunk, given);
        EXPECT_EQ(got.spec.rate, 44100);
        EXPECT_EQ(got.spec.size, SIZE_16BIT);
        EXPECT_EQ(got.spec.style, STYLE_SIGNED);
        EXPECT_EQ(got.spec.channels, 2);
        EXPECT_EQ(got.comment, ""); // no comment
        EXPECT_EQ(got.samples, tst::widen16(sig)) << chunk;
    }
}

TEST(Cdr, ByteswapOptionOnInput) {
    ASSERT_TRUE(host_little_endian());
    tst::tempdir d;
    tst::write_file(d / "in.cdr", tst::s16le({0x0102, 0x7F00}));
    auto r = tst::tep({"-V", "-x", "in.cdr", "out.sw"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.sw"), tst::s16le({0x0201, 0x007F}));
    EXPECT_EQ(r.err.find("comment"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Input file: using sample rate 44100\n\tsize shorts, style signed "
                         "(2's complement), 2 channels"),
              std::string::npos)
        << r.err;
}

} // namespace
