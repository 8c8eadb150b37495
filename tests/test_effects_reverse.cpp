// The reverse effect: through its table row (exact 32-bit samples, the
// compact store, chosen call sizes) and through the built program, its
// temporary file included; channels keep their places.
#include <cstdint>
#include <tuple>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "effect_harness.h"

namespace {

using fx::effect;
using fx::expect_failure;
using fx::fatal_message;
using fx::spec;

TEST(Reverse, ReadsBackInBlocksFromTheEnd) {
    for (int length : {1000, 1024, 0, 1, 511, 512, 513}) {
        std::vector<sample> in;
        for (int i = 1; i <= length; i++) in.push_back(i * 65537 - (1 << 30));
        effect fx(reverse_effect, {});
        std::vector<int> drains;
        auto out = fx.run(in, {512}, {512}, &drains);
        EXPECT_EQ(out, std::vector<sample>(in.rbegin(), in.rend())) << length;
        std::vector<int> want(static_cast<size_t>(length / 512), 512);
        want.push_back(length % 512);
        EXPECT_EQ(drains, want) << length;
    }
}

// The frames of `in` (of `channels` samples each) last first, the channels
// of each frame in place.
std::vector<sample> frames_backwards(const std::vector<sample>& in, int channels) {
    std::vector<sample> out;
    for (size_t f = in.size() / channels; f-- > 0;)
        out.insert(out.end(), in.begin() + f * channels, in.begin() + (f + 1) * channels);
    return out;
}

// Samples are kept in 2 bytes while their lower 16 bits are zero, in a
// store of 1 MiB (524288 such samples, 262144 of 4 bytes) that goes to the
// temporary file when full.  The first sample with nonzero lower bits
// turns the rest to 4 bytes, wherever it comes: at the start, in a store
// that can be widened in place, in one too full for that, after the file
// has been written, at the end.  Every sample comes back exactly.
TEST(Reverse, CompactStorageComesBackExactly) {
    constexpr size_t NARROW_STORE = 524288;
    const struct {
        size_t frames;
        int channels;
        size_t wide_at; // the first sample with nonzero lower bits (none if past the end)
    } cases[] = {
        {1000, 1, SIZE_MAX},
        {NARROW_STORE, 1, SIZE_MAX},     // exactly one full store
        {NARROW_STORE + 1, 1, SIZE_MAX}, // one sample into the file
        {700000, 2, SIZE_MAX},           // stereo, stores in the file and in memory
        {1000, 1, 0},
        {600000, 2, 0},            // 4 bytes from the start, through the file
        {200000, 1, 100000},       // the store widened in place
        {300000, 1, 262144},       // in blocks of 512: fills the store exactly when widened
        {300000, 1, 262144 + 512}, // one block more: its 2 bytes go to the file
        {300000, 3, 3 * 250000},   // after the first store went to the file
        {NARROW_STORE + 1000, 1, NARROW_STORE + 999}, // the very last sample
    };
    for (const auto& c : cases) {
        std::vector<sample> in;
        for (size_t i = 0; i < c.frames * c.channels; i++) {
            sample v = static_cast<sample>(static_cast<uint32_t>(i * 2654435761u) & 0xFFFF0000u);
            if (i >= c.wide_at) v |= static_cast<sample>(i * 40503u % 65536);
            in.push_back(v);
        }
        if (c.wide_at < in.size()) in[c.wide_at] |= 1;
        const int32_t block = BLOCKLEN - BLOCKLEN % c.channels;
        const std::vector<sample> want = frames_backwards(in, c.channels);
        for (const std::vector<int>& reads : {std::vector<int>{block}, {block, 7, block - 1}}) {
            effect fx(reverse_effect, {}, fx::spec(8000, static_cast<int16_t>(c.channels)),
                      fx::spec(8000, static_cast<int16_t>(c.channels)));
            auto out = fx.run(in, reads, {block, 3 * c.channels});
            ASSERT_EQ(out.size(), in.size()) << c.frames << " " << c.channels << " " << c.wide_at;
            EXPECT_TRUE(out == want)
                << c.frames << " frames, " << c.channels << " channels, wide at " << c.wide_at
                << ", reads " << reads.size();
        }
    }
}

TEST(Reverse, FlowAfterReadingBackBegan) {
    effect fx(reverse_effect, {});
    int32_t used;
    auto out = fx.flow({1, 2, 3}, used);
    EXPECT_EQ(used, 3);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(fx.drain(2), (std::vector<sample>{3, 2}));
    EXPECT_EQ(fatal_message([&] { fx.flow({4}, used); }),
              "Internal error: reverse_flow called in wrong phase");
    EXPECT_EQ(fatal_message([&] { effect bad(reverse_effect, {"-x"}); }),
              "Reverse effect takes no options.");
}

TEST(ReverseProgram, TwiceGivesTheInputBack) {
    tst::tempdir d;
    auto st = tst::test_signal(20000, 2, 5);
    tst::write_file(d / "in.sw", tst::s16le(st));
    auto r = tst::tep({"-t", "sw", "-c", "2", d / "in.sw", "-t", "sw", d / "rev.sw", "reverse"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Frames reverse; left and right stay in their places.
    std::vector<int16_t> want;
    for (size_t f = st.size() / 2; f-- > 0;) want.insert(want.end(), {st[2 * f], st[2 * f + 1]});
    EXPECT_EQ(tst::from_s16le(tst::read_file(d / "rev.sw")), want);
    r = tst::tep({"-t", "sw", "-c", "2", d / "rev.sw", "-t", "sw", d / "back.sw", "reverse"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "back.sw"), tst::read_file(d / "in.sw"));
    // From a pipe to a pipe, and an empty input.
    r = tst::tep({"-t", "sw", "-", "-t", "sw", "-", "reverse"}, tst::s16le({1, 2, 3, -4}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, tst::s16le({-4, 3, 2, 1}));
    tst::write_file(d / "empty.sw", "");
    r = tst::tep({"-t", "sw", d / "empty.sw", "-t", "sw", d / "e.sw", "reverse"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tst::read_file(d / "e.sw"), "");
}

// In the program, where a volume change gives samples nonzero lower bits:
// silence first (kept in 2 bytes), then the sound (4 bytes from there on),
// the change coming in memory or after the file has been written.  The
// reversed output is the frames of the unreversed one last first, and the
// temporary file leaves nothing behind.
TEST(ReverseProgram, VolumeChangeMidWay) {
    tst::tempdir d, tmp;
    for (size_t silence : {size_t{100}, size_t{300000}}) {
        std::vector<int16_t> st(2 * silence, 0);
        auto sound = tst::test_signal(20000, 2, 9);
        st.insert(st.end(), sound.begin(), sound.end());
        tst::write_file(d / "in.sw", tst::s16le(st));
        auto run = [&](const std::string& out, const std::string& effect) {
            auto r = tst::run({"env", "TMPDIR=" + tmp.path(), TEP_BINARY, "-v", "0.7", "-t", "sw",
                               "-c", "2", d / "in.sw", "-t", "sw", out, effect});
            EXPECT_EQ(r.status, 0) << r.err;
            return tst::widen16(tst::from_s16le(tst::read_file(out)));
        };
        std::vector<sample> forward = run(d / "copy.sw", "copy");
        std::vector<sample> backward = run(d / "rev.sw", "reverse");
        ASSERT_EQ(forward.size(), st.size());
        EXPECT_TRUE(backward == frames_backwards(forward, 2)) << silence;
        EXPECT_TRUE(tmp.list().empty());
    }
}

TEST(ReverseProgram, TemporaryFile) {
    tst::tempdir d, tmp;
    std::string in = d / "in.sw", out = d / "out.sw";
    tst::write_file(in, tst::s16le(tst::test_signal(3000)));
    // The temporary file leaves nothing behind.
    auto r = tst::run({"env", "TMPDIR=" + tmp.path(), TEP_BINARY, "-t", "sw", in, "-t", "sw",
                       d / "o.sw", "reverse"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tmp.list().empty());
    // Without an output file the samples are stored and never read back.
    r = tst::run({"env", "TMPDIR=" + tmp.path(), TEP_BINARY, "-t", "sw", in, "-e", "reverse"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(tmp.list().empty());
    expect_failure({"-t", "sw", in, "-t", "sw", out, "reverse", "now"},
                   "Reverse effect takes no options.", d);
}

// The compact store keeps the upper 16 bits only while no sample has any of
// its lower 16 bits set, bits 8 to 15 as much as bits 0 to 7 (a 16-bit
// input after a volume change of 1 + 1/256, say).
TEST(Reverse, LowBitsOnlyInTheSecondByteComeBack) {
    for (const auto& [samples, channels, from] : {std::tuple{size_t{1000}, 1, size_t{0}},
                                                  {size_t{600000}, 1, size_t{0}},
                                                  {size_t{600000}, 2, size_t{300000}},
                                                  {size_t{1000}, 3, size_t{999}}}) {
        std::vector<sample> in;
        for (size_t i = 0; i < samples; i++) {
            sample v = static_cast<sample>(static_cast<uint32_t>(i * 2654435761u) & 0xFFFF0000u);
            if (i >= from) v |= static_cast<sample>((i % 255 + 1) << 8);
            in.push_back(v);
        }
        const signalspec sig = spec(8000, static_cast<int16_t>(channels));
        EXPECT_TRUE(fx::run_blocks(reverse_effect, {}, in, {BLOCKLEN}, {BLOCKLEN}, sig, sig) ==
                    frames_backwards(in, channels))
            << samples << " samples, " << channels << " channels, from " << from;
    }
}

TEST(Reverse, FrameSplitsDoNotChangeTheOutput) {
    fx::expect_frame_splits_do_not_matter(reverse_effect, {});
}

TEST(ReverseProgram, EachChannelAsItsOwnMonoFile) {
    for (int channels : {2, 4})
        for (size_t frames : {size_t{0}, size_t{1}, size_t{300}, size_t{3001}}) {
            fx::apart_runs r =
                fx::run_together_and_apart(fx::channel_signals(channels, frames), {"reverse"});
            EXPECT_EQ(r.together, fx::interleave(r.alone))
                << channels << " channels, " << frames << " frames";
        }
}

// A small file system of its own on `dir` (root only), read-only or of
// `bytes` bytes; gone with the object.
struct private_fs {
    std::string dir;
    bool mounted = false;
    private_fs(const std::string& d, bool read_only, const std::string& size = "64k") : dir(d) {
        mounted = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", read_only ? MS_RDONLY : 0,
                                          ("size=" + size).c_str()) == 0;
    }
    ~private_fs() {
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
    }
    private_fs(const private_fs&) = delete;
    private_fs& operator=(const private_fs&) = delete;
};

// The temporary file's failures name its directory and the system's reason
// on one line, and leave no output behind.
TEST(ReverseProgram, TemporaryDirectoryFailures) {
    tst::tempdir d;
    const std::string in = d / "in.sw", out = d / "out.sw";
    // 600000 samples: more than the 1 MiB store holds, so the file is written.
    tst::write_file(in, tst::s16le(std::vector<int16_t>(600000, 1234)));
    tst::write_file(d / "plain", "");
    auto expect = [&](const std::string& tmpdir, const std::string& message) {
        tst::run_result r = tst::run(
            {"env", "TMPDIR=" + tmpdir, TEP_BINARY, "-t", "sw", in, "-t", "sw", out, "reverse"});
        EXPECT_EQ(r.status, 2) << tmpdir;
        EXPECT_EQ(r.err, message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(tst::file_exists(out));
    };
    const std::string create = "Reverse effect can't create temporary file in ";
    expect(d / "missing", create + d / "missing: No such file or directory");
    expect(d / "plain", create + d / "plain: Not a directory");

    tst::tempdir ro_dir, full_dir;
    {
        private_fs ro(ro_dir.path(), true);
        if (ro.mounted) {
            expect(ro_dir.path(), create + ro_dir.path() + ": Read-only file system");
        } else if (geteuid() != 0) {
            chmod(ro_dir.path().c_str(), 0555);
            expect(ro_dir.path(), create + ro_dir.path() + ": Permission denied");
            chmod(ro_dir.path().c_str(), 0755);
        }
    }
    private_fs full(full_dir.path(), false);
    if (!full.mounted) GTEST_SKIP() << "no file system of our own to fill (needs root)";
    expect(full_dir.path(), "Reverse effect write error on temporary file in " + full_dir.path() +
                                ": No space left on device");
    EXPECT_TRUE(full_dir.list().empty());
}

} // namespace
