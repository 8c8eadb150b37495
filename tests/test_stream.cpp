// The buffered stream: what it promises on pipes, temporary files and
// regular files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

extern char** environ;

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

// peek shows the next bytes without taking them: across the end of the
// buffer, at the end of the data, and on a pipe after a forward skip.
TEST(Stream, PeekLooksAheadWithoutReading) {
    constexpr size_t B = bstream::BUFSIZE;
    const std::string data = pattern(3 * B / 2);
    char ahead[bstream::PROBE_KEEP + 1];
    bstream m;
    ASSERT_TRUE(m.open_memory(data.data(), data.size()));
    EXPECT_TRUE(read_n(m, B - 2) == data.substr(0, B - 2));
    ASSERT_EQ(m.peek(ahead, 132), 132u);
    EXPECT_EQ(std::string(ahead, 132), data.substr(B - 2, 132));
    EXPECT_EQ(m.tell(), static_cast<int64_t>(B - 2));
    EXPECT_TRUE(read_n(m, data.size()) == data.substr(B - 2));
    EXPECT_EQ(m.peek(ahead, 4), 0u);

    pipe_of p(data.substr(0, 5000));
    bstream s;
    s.attach(p.fds[0]);
    ASSERT_EQ(s.seek(4000, SEEK_SET), 0);
    ASSERT_EQ(s.peek(ahead, 100), 100u);
    EXPECT_EQ(std::string(ahead, 100), data.substr(4000, 100));
    EXPECT_EQ(s.peek(ahead, sizeof ahead), 0u); // more than the stream keeps
    EXPECT_TRUE(read_n(s, 2000) == data.substr(4000, 1000));
    EXPECT_EQ(s.peek(ahead, 1), 0u);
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
    r = tst::tep({"-t", "sw", "-", "-t", "voc", "-"}, tst::s16le({1, 2, 3}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Output .voc file must be a file, not a pipe\n");
}

// Runs the built tep with `fd` as its standard input, in directory `dir`;
// standard error is gathered in a file there.
tst::run_result tep_reading(int fd, const std::vector<std::string>& args, const tst::tempdir& dir) {
    std::vector<std::string> words = {"tep"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string err = dir / "stderr";
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_adddup2(&acts, fd, 0);
    posix_spawn_file_actions_addopen(&acts, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&acts, dir.path().c_str());
    pid_t pid;
    tst::run_result r;
    if (posix_spawn(&pid, TEP_BINARY, &acts, nullptr, argv.data(), environ) == 0) {
        int st;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&acts);
    r.err = tst::read_file(err);
    std::remove(err.c_str());
    return r;
}

// A read error is not the end of the input: the run fails, naming the
// input and the error, and the output it began is removed.
TEST(StreamReadError, ConnectionResetOnStandardInputIsFatal) {
    tst::tempdir d;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The sound is queued for tep's end; the other end closes with a byte
    // of its own left unread, which resets the connection once tep has
    // read what was queued.
    std::string sound = tst::s16le(std::vector<int16_t>(20000, 1000));
    ASSERT_EQ(write(sv[1], sound.data(), sound.size()), static_cast<ssize_t>(sound.size()));
    ASSERT_EQ(write(sv[0], "x", 1), 1);
    close(sv[1]);
    auto r = tep_reading(sv[0], {"-t", "sw", "-", "out.sw"}, d);
    close(sv[0]);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error reading input file '-': Connection reset by peer\n");
    EXPECT_TRUE(d.list().empty()); // no output left behind
}

TEST(StreamReadError, DirectoryOnStandardInputIsFatal) {
    tst::tempdir d;
    int fd = open(d.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    auto r = tep_reading(fd, {"-t", "ub", "-", "out.ub"}, d);
    close(fd);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error reading input file '-': Is a directory\n");
    EXPECT_TRUE(d.list().empty());
}

TEST(StreamReadError, DirectoryIsRefusedWhenOpened) {
    tst::tempdir d;
    mkdir((d / "sub.wav").c_str(), 0755);
    auto r = tst::tep({d / "sub.wav", d / "out.au"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Can't open input file '" + d / "sub.wav" + "': Is a directory\n");
    EXPECT_EQ(d.list(), std::vector<std::string>{"sub.wav"});
    bstream s;
    errno = 0;
    EXPECT_FALSE(s.open_read(d.path().c_str()));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(s.is_open());
}

// A memory stream is open without a descriptor.
TEST(Stream, MemoryStreamHasNoDescriptor) {
    bstream s;
    EXPECT_FALSE(s.is_open());
    const unsigned char bytes[] = {1, 2, 3};
    ASSERT_TRUE(s.open_memory(bytes, 3));
    EXPECT_TRUE(s.is_open());
    EXPECT_EQ(s.fd(), -1);
    EXPECT_TRUE(s.seekable());
    EXPECT_EQ(read_n(s, 5), std::string("\1\2\3"));
    EXPECT_TRUE(s.close());
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(s.getc(), EOF);
}

} // namespace
