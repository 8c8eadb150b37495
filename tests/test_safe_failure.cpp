// A failed or interrupted run removes only the output it made: a regular
// file it created or truncated, and only while the name still refers to that
// file.  Devices, FIFOs, symbolic links and their targets stay.  SIGINT,
// SIGTERM and SIGHUP remove the output and end the run by the same signal; a
// reader that goes away ends it by SIGPIPE, without a message.
//
// These tests start the program themselves (fork and exec) to control its
// signal dispositions, its descriptors and the moment a signal arrives.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

// How a run started by start() is set up.
struct launch {
    std::vector<std::string> args;     // the words after the program name
    int out_fd = -1;                   // standard output (-1: a file err_path + ".out")
    std::string err_path;              // standard error goes to this file
    std::vector<int> ignored = {};     // signals the caller ignores
    std::vector<std::string> env = {}; // extra NAME=value settings
};

// Starts the built program and returns its process id.  Every descriptor the
// test holds is opened close-on-exec, so the child holds only its own.
pid_t start(const launch& l) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The test process may have changed dispositions (it ignores SIGPIPE to
    // feed programs): start from the defaults, then ignore what is asked.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, SIG_DFL);
    for (int sig : l.ignored) std::signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = open(l.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int out = l.out_fd >= 0
                  ? l.out_fd
                  : open((l.err_path + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || out < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    for (const auto& e : l.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(TEP_BINARY)};
    for (const auto& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// How a process ended, as a shell would put it.
std::string ending(pid_t pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return "not waited for";
    if (WIFSIGNALED(st)) return "killed by signal " + std::to_string(WTERMSIG(st));
    return "exit " + std::to_string(WEXITSTATUS(st));
}

std::string killed_by(int sig) {
    return "killed by signal " + std::to_string(sig);
}

// Writes all the bytes (blocking); false if the reader went away.
bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads up to n bytes (fewer at the end).
std::string read_some(int fd, size_t n) {
    std::string got(n, '\0');
    size_t done = 0;
    while (done < n) {
        ssize_t k = read(fd, got.data() + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        done += static_cast<size_t>(k);
    }
    got.resize(done);
    return got;
}

// Headerless signed words, enough to keep the program busy through pipe
// buffers and its own buffer many times over.
std::string big_input(size_t frames) {
    return tst::s16le(tst::test_signal(frames));
}

mode_t kind_of(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & S_IFMT;
}

// Makes the "full" device (every write fails with ENOSPC) in a temporary
// directory; false where making device nodes is not permitted.
bool make_full_device(const std::string& path) {
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
}

const std::string DISK_FULL = "Error writing sample file.  You are probably out of disk space.\n";
// A failure once the output is open: avg cannot start on one channel.
const std::string AVG_REFUSED = "Can't average 1 channels into 1 channels\n";

// What the output name is before the run, and what must be there after it.
struct output_case {
    const char* what;
    // Prepares d/"out.sw" (and whatever it refers to).
    void (*prepare)(const tst::tempdir& d);
    std::vector<std::string> effect; // the words after the output name
    std::string err;                 // the message
    // The directory's entries afterwards, and the kind of out.sw (0: gone).
    std::vector<std::string> left;
    mode_t out_kind;
};

void check_failure(const output_case& c) {
    SCOPED_TRACE(c.what);
    tst::tempdir d;
    tst::write_file(d / "in.sw", big_input(100000));
    ASSERT_NO_FATAL_FAILURE(c.prepare(d));
    std::vector<std::string> args{d / "in.sw", d / "out.sw"};
    args.insert(args.end(), c.effect.begin(), c.effect.end());
    auto r = tst::tep(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(d.list(), c.left);
    EXPECT_EQ(kind_of(d / "out.sw"), c.out_kind);
    // A link's target is written through (here: truncated), never removed.
    if (c.out_kind == S_IFLNK && tst::file_exists(d / "target.sw")) {
        EXPECT_EQ(tst::read_file(d / "target.sw"), "");
    }
    // The device stays the same device.
    for (const char* name : {"out.sw", "full"}) {
        struct stat st;
        if (lstat((d / name).c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
            EXPECT_EQ(st.st_rdev, makedev(1, 7)) << name;
        }
    }
}

TEST(SafeFailure, RemovesARegularFileItMadeButNotALink) {
    const output_case cases[] = {
        {"a new file", [](const tst::tempdir&) {}, {"avg"}, AVG_REFUSED, {"in.sw"}, 0},
        {"an existing file it truncated",
         [](const tst::tempdir& d) { tst::write_file(d / "out.sw", "keep"); },
         {"avg"},
         AVG_REFUSED,
         {"in.sw"},
         0},
        {"a link to a regular file",
         [](const tst::tempdir& d) {
             tst::write_file(d / "target.sw", "keep");
             ASSERT_EQ(symlink("target.sw", (d / "out.sw").c_str()), 0);
         },
         {"avg"},
         AVG_REFUSED,
         {"in.sw", "out.sw", "target.sw"},
         S_IFLNK},
    };
    for (const auto& c : cases) check_failure(c);
}

// Writing to the "full" device fails; neither the node nor a link to it is
// removed.
TEST(SafeFailure, LeavesADeviceNodeAndALinkToIt) {
    tst::tempdir probe;
    if (!make_full_device(probe / "full"))
        GTEST_SKIP() << "making device nodes is not permitted here";
    // The node made here is the "full" device: every write fails.
    int fd = open((probe / "full").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(write(fd, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    close(fd);

    const output_case cases[] = {
        {"the full device",
         [](const tst::tempdir& d) { ASSERT_TRUE(make_full_device(d / "out.sw")); },
         {},
         DISK_FULL,
         {"in.sw", "out.sw"},
         S_IFCHR},
        {"a link to the full device",
         [](const tst::tempdir& d) {
             ASSERT_TRUE(make_full_device(d / "full"));
             ASSERT_EQ(symlink("full", (d / "out.sw").c_str()), 0);
         },
         {},
         DISK_FULL,
         {"full", "in.sw", "out.sw"},
         S_IFLNK},
    };
    for (const auto& c : cases) check_failure(c);
}

// A FIFO as the output: a failure after the program opened it, and a reader
// that leaves early, both leave the FIFO in place.
TEST(SafeFailure, FifoOutputStays) {
    tst::tempdir d, logs;
    tst::write_file(d / "in.sw", big_input(1000000));
    ASSERT_EQ(mkfifo((d / "out.sw").c_str(), 0644), 0);

    // The run fails after opening the FIFO: the reader sees an end, no bytes.
    pid_t pid = start({{d / "in.sw", d / "out.sw", "avg"}, -1, logs / "err"});
    int rd = open((d / "out.sw").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(rd, 0);
    EXPECT_EQ(read_some(rd, 100), "");
    close(rd);
    EXPECT_EQ(ending(pid), "exit 2");
    EXPECT_EQ(tst::read_file(logs / "err"), AVG_REFUSED);
    EXPECT_EQ(kind_of(d / "out.sw"), S_IFIFO);

    // The reader takes 100 bytes and goes: the run ends by SIGPIPE, quietly.
    pid = start({{d / "in.sw", d / "out.sw"}, -1, logs / "err"});
    rd = open((d / "out.sw").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(rd, 0);
    EXPECT_EQ(read_some(rd, 100), tst::read_file(d / "in.sw").substr(0, 100));
    close(rd);
    EXPECT_EQ(ending(pid), killed_by(SIGPIPE));
    EXPECT_EQ(tst::read_file(logs / "err"), "");
    EXPECT_EQ(kind_of(d / "out.sw"), S_IFIFO);
    EXPECT_EQ(d.list(), (std::vector<std::string>{"in.sw", "out.sw"}));
}

// Standard output into a pipe whose reader goes away: the run ends at once
// by SIGPIPE without a message, even when the caller ignored SIGPIPE (which
// would have turned it into a misleading "out of disk space").
TEST(SafeFailure, BrokenPipeEndsQuietly) {
    tst::tempdir d, logs;
    std::string input = big_input(4000000);
    tst::write_file(d / "big.sw", input);
    for (bool caller_ignores : {false, true}) {
        SCOPED_TRACE(caller_ignores ? "the caller ignores SIGPIPE" : "default SIGPIPE");
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        launch l{{d / "big.sw", "-t", "sw", "-"}, p[1], logs / "err"};
        if (caller_ignores) l.ignored = {SIGPIPE};
        pid_t pid = start(l);
        close(p[1]);
        EXPECT_EQ(read_some(p[0], 100), input.substr(0, 100));
        close(p[0]);
        EXPECT_EQ(ending(pid), killed_by(SIGPIPE));
        EXPECT_EQ(tst::read_file(logs / "err"), "");
    }
    EXPECT_EQ(d.list(), std::vector<std::string>{"big.sw"});
}

// The test holds the write end of a FIFO the program reads, so the run is
// certainly mid-way when the signal comes: the bytes written so far have
// passed through the program's buffers into the output.
struct interrupted_run {
    tst::tempdir d, logs, tmp;
    pid_t pid = -1;
    int feed = -1;

    // Starts `tep -t sw -r 8000 in.fifo <out> <effect...>` and feeds it
    // enough samples to have opened the output and written into it.
    void begin(const std::vector<std::string>& rest, std::vector<int> ignored = {}) {
        ASSERT_EQ(mkfifo((d / "in.fifo").c_str(), 0644), 0);
        std::vector<std::string> args{"-t", "sw", "-r", "8000", d / "in.fifo"};
        args.insert(args.end(), rest.begin(), rest.end());
        pid = start({args, -1, logs / "err", ignored, {"TMPDIR=" + tmp.path()}});
        feed = open((d / "in.fifo").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        ASSERT_TRUE(write_all(feed, big_input(500000)));
    }
    ~interrupted_run() {
        if (feed >= 0) close(feed);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string end() {
        close(feed);
        feed = -1;
        std::string how = ending(pid);
        pid = -1;
        return how;
    }
};

TEST(SafeFailure, SignalRemovesTheOutputAndEndsByIt) {
    struct signal_case {
        int sig;
        std::vector<std::string> rest; // output and effect
    };
    const signal_case cases[] = {
        {SIGINT, {"out.wav"}},
        {SIGTERM, {"out.wav"}},
        {SIGHUP, {"out.wav"}},
        {SIGTERM, {"-t", "sw", "out.raw"}},
        // reverse keeps the samples in a temporary file: it vanishes too.
        {SIGINT, {"out.wav", "reverse"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " " + c.rest.back());
        interrupted_run run;
        std::vector<std::string> rest = c.rest;
        for (auto& w : rest)
            if (w.find('.') != std::string::npos) w = run.d / w;
        ASSERT_NO_FATAL_FAILURE(run.begin(rest));
        ASSERT_EQ(kill(run.pid, c.sig), 0);
        EXPECT_EQ(run.end(), killed_by(c.sig));
        EXPECT_EQ(run.d.list(), std::vector<std::string>{"in.fifo"});
        EXPECT_EQ(run.tmp.list(), std::vector<std::string>{});
        EXPECT_EQ(tst::read_file(run.logs / "err"), "");
    }
}

// A file put in the output's place while the run went on is not the run's
// output: the signal leaves it (and the renamed output) alone.
TEST(SafeFailure, SignalLeavesAFileThatReplacedTheOutput) {
    interrupted_run run;
    ASSERT_NO_FATAL_FAILURE(run.begin({run.d / "out.sw"}));
    ASSERT_EQ(rename((run.d / "out.sw").c_str(), (run.d / "moved.sw").c_str()), 0);
    tst::write_file(run.d / "out.sw", "someone else's");
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    EXPECT_EQ(run.end(), killed_by(SIGTERM));
    EXPECT_EQ(run.d.list(), (std::vector<std::string>{"in.fifo", "moved.sw", "out.sw"}));
    EXPECT_EQ(tst::read_file(run.d / "out.sw"), "someone else's");
}

// A signal the caller ignores (as nohup does with SIGHUP) stays ignored: the
// run goes on to a complete output.
TEST(SafeFailure, IgnoredSignalStaysIgnored) {
    interrupted_run run;
    ASSERT_NO_FATAL_FAILURE(run.begin({run.d / "out.sw"}, {SIGHUP, SIGINT}));
    ASSERT_EQ(kill(run.pid, SIGHUP), 0);
    ASSERT_EQ(kill(run.pid, SIGINT), 0);
    ASSERT_TRUE(write_all(run.feed, big_input(1000)));
    EXPECT_EQ(run.end(), "exit 0");
    EXPECT_EQ(tst::read_file(run.d / "out.sw"), big_input(500000) + big_input(1000));
    EXPECT_EQ(tst::read_file(run.logs / "err"), "");
}

} // namespace
