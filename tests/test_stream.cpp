// The buffered stream: what it promises on pipes, temporary files and
// regular files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

// A pipe holding `data`, its write end closed.
struct pipe_of {
    int fds[2] = {-1, -1};
    explicit pipe_of(const std::string& data) {
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(fds[1]);
    }
    ~pipe_of() { close(fds[0]); }
};

std::string read_n(bstream& s, size_t n) {
    std::string out(n, '\0');
    out.resize(s.read(out.data(), n));
    return out;
}

TEST(Stream, PipeKeepsItsStartAndSkipsForward) {
    std::string data = pattern(3000); // fits in a pipe's buffer
    pipe_of p(data);
    bstream s;
    s.attach(p.fds[0]);
    EXPECT_FALSE(s.seekable());
    EXPECT_EQ(read_n(s, 132), data.substr(0, 132));
    // Back over the probe, as header detection does.
    ASSERT_EQ(s.seek(-132, SEEK_CUR), 0);
    EXPECT_EQ(s.tell(), 0);
    EXPECT_EQ(read_n(s, 10), data.substr(0, 10));
    // Forward: read and discarded.
    ASSERT_EQ(s.seek(1000, SEEK_CUR), 0);
    EXPECT_EQ(s.tell(), 1010);
    EXPECT_EQ(s.getc(), static_cast<unsigned char>(data[1010]));
    ASSERT_EQ(s.seek(2500, SEEK_SET), 0);
    EXPECT_EQ(read_n(s, 600), data.substr(2500));
    EXPECT_TRUE(s.eof());
    // Beyond the end, from the end, and back to the start once it is gone.
    EXPECT_EQ(s.seek(10, SEEK_CUR), -1);
    EXPECT_EQ(s.seek(0, SEEK_END), -1);
    s.close();
}

TEST(Stream, PipeCannotGoBackPastItsKeptStart) {
    std::string data = pattern(200000);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        size_t off = 0;
        while (off < data.size()) {
            ssize_t k = write(fds[1], data.data() + off, data.size() - off);
            if (k <= 0) _exit(1);
            off += static_cast<size_t>(k);
        }
        _exit(0);
    }
    close(fds[1]);
    bstream s;
    s.attach(fds[0]);
    EXPECT_EQ(read_n(s, 150000), data.substr(0, 150000));
    EXPECT_EQ(s.seek(0, SEEK_SET), -1);
    EXPECT_EQ(read_n(s, 50000), data.substr(150000));
    s.close();
    close(fds[0]);
    int st;
    waitpid(child, &st, 0);
}

TEST(Stream, TemporaryFileForUpdate) {
    tst::tempdir d;
    setenv("TMPDIR", d.path().c_str(), 1);
    bstream s;
    ASSERT_TRUE(s.open_temp());
    unsetenv("TMPDIR");
    EXPECT_TRUE(d.list().empty()); // unlinked at once
    EXPECT_TRUE(s.seekable());
    std::string data = pattern(100000);
    EXPECT_EQ(s.write(data.data(), data.size()), data.size());
    ASSERT_EQ(s.seek(0, SEEK_SET), 0);
    EXPECT_EQ(read_n(s, data.size()), data);
    // Overwrite in the middle, then read across the change.
    ASSERT_EQ(s.seek(50000, SEEK_SET), 0);
    s.write("XYZ", 3);
    ASSERT_EQ(s.seek(49999, SEEK_SET), 0);
    EXPECT_EQ(read_n(s, 5), data.substr(49999, 1) + "XYZ" + data.substr(50003, 1));
    ASSERT_EQ(s.seek(-2, SEEK_END), 0);
    EXPECT_EQ(read_n(s, 10), data.substr(99998));
    EXPECT_TRUE(s.close());
}

TEST(Stream, RegularFileThroughDescriptorIsSeekable) {
    tst::tempdir d;
    std::string data = pattern(5000);
    tst::write_file(d / "f", data);
    bstream s;
    ASSERT_TRUE(s.open_read((d / "f").c_str()));
    EXPECT_TRUE(s.seekable());
    ASSERT_EQ(s.seek(4000, SEEK_SET), 0);
    EXPECT_EQ(read_n(s, 10), data.substr(4000, 10));
    ASSERT_EQ(s.seek(0, SEEK_SET), 0);
    EXPECT_EQ(read_n(s, 5000), data);
    EXPECT_EQ(s.getc(), EOF);
    EXPECT_TRUE(s.eof());
    ASSERT_EQ(s.seek(1, SEEK_SET), 0);
    EXPECT_FALSE(s.eof());
}

// Standard input redirected from a regular file can be repositioned; from a
// pipe it cannot, and a format that must rewind says so.
TEST(Stream, CanseekFollowsWhatStandardStreamsReallyAre) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3}));
    auto r = tst::run(
        {"sh", "-c", std::string(TEP_BINARY) + " -t sw - " + d / "out.wav" + " < " + d / "in.sw"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = tst::run(
        {"sh", "-c",
         std::string(TEP_BINARY) + " -t sw - -t wav - > " + d / "out2.wav" + " < " + d / "in.sw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out2.wav"), tst::read_file(d / "out.wav"));
    r = tst::tep({"-t", "sw", "-", "-t", "wav", "-"}, tst::s16le({1, 2, 3}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Sorry, output .wav file must be a file, not a pipe\n");
}

} // namespace
