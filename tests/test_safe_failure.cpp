// A failed or interrupted run leaves the output's name as it was: an
// existing file keeps its contents, a new name stays absent.  A regular-file
// output is written under a temporary name beside the file it replaces and
// renamed onto it only when the run succeeds; a failure, or any signal that
// ends the run, removes that temporary file and nothing else (by name,
// device and inode).  FIFOs, devices and standard output are written
// directly, and nothing of theirs is ever removed.  No failure passes for
// success: a file size limit, a closed standard descriptor and a full device
// behind standard output each end the run with a message and status 2.
//
// These tests start the program themselves (fork and exec) to control its
// signal dispositions, its descriptors, its limits and the moment a signal
// arrives.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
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
    rlim_t file_limit = 0;             // ulimit -f, in bytes (0: none)
    uid_t user = 0;                    // run as this user if the test is root (0: as the test)
    std::string program = TEP_BINARY;  // the program's file
    int in_fd = -1;                    // standard input (-1: the test's)
    unsigned alarm_after = 0;          // seconds before SIGALRM ends a run that hangs
};

// Starts the built program and returns its process id.  Every descriptor the
// test holds is opened close-on-exec, so the child holds only its own.
pid_t start(const launch& l) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // Start from the default dispositions (the test process ignores
    // SIGPIPE to feed programs), then ignore what is asked.
    for (int sig = 1; sig < NSIG; sig++) std::signal(sig, SIG_DFL);
    for (int sig : l.ignored) std::signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct rlimit no_core {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &no_core);
    if (l.file_limit) {
        struct rlimit fsize {
            l.file_limit, l.file_limit
        };
        if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(127);
    }
    int err = open(l.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int out = l.out_fd >= 0
                  ? l.out_fd
                  : open((l.err_path + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || out < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (l.in_fd >= 0 && dup2(l.in_fd, 0) < 0) _exit(127);
    if (l.user && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(l.user) != 0 || setuid(l.user) != 0))
        _exit(127);
    for (const auto& e : l.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(l.program.c_str())};
    for (const auto& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (l.alarm_after) alarm(l.alarm_after); // survives exec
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

// Runs to the end; the ending, standard error and standard output.
struct finished {
    std::string how, err, out;
};
finished run_to_end(launch l, const tst::tempdir& logs) {
    l.err_path = logs / "err";
    std::string how = ending(start(l));
    return {how, tst::read_file(logs / "err"),
            l.out_fd < 0 ? tst::read_file(logs / "err.out") : std::string()};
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
std::string big_input(size_t frames, uint32_t seed = 1) {
    return tst::s16le(tst::test_signal(frames, 1, seed));
}

mode_t kind_of(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & S_IFMT;
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::string link_text(const std::string& path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Sets the umask for as long as it lives.
struct umask_set {
    mode_t old;
    explicit umask_set(mode_t m) : old(umask(m)) {}
    ~umask_set() { umask(old); }
};

const std::string DISK_FULL = "Error writing sample file.  You are probably out of disk space.\n";
// A failure once the output is open: avg cannot start on one channel.
const std::string AVG_REFUSED = "Can't average 1 channels into 1 channels\n";

// --- A failed run ----------------------------------------------------------

// What is at the output's name before a failed run; afterwards everything
// must be exactly as it was.
struct name_case {
    const char* what;
    void (*prepare)(const tst::tempdir& d); // makes d/"out.sw" (and what it refers to)
};

const name_case NAME_CASES[] = {
    {"a new name", [](const tst::tempdir&) {}},
    {"an existing file",
     [](const tst::tempdir& d) {
         tst::write_file(d / "out.sw", "yesterday's");
         chmod((d / "out.sw").c_str(), 0640);
     }},
    {"a link to a file",
     [](const tst::tempdir& d) {
         tst::write_file(d / "target.sw", "yesterday's");
         ASSERT_EQ(symlink("target.sw", (d / "out.sw").c_str()), 0);
     }},
    {"a link to nothing",
     [](const tst::tempdir& d) { ASSERT_EQ(symlink("nothing.sw", (d / "out.sw").c_str()), 0); }},
    {"a file with two names",
     [](const tst::tempdir& d) {
         tst::write_file(d / "out.sw", "yesterday's");
         ASSERT_EQ(link((d / "out.sw").c_str(), (d / "other.sw").c_str()), 0);
     }},
};

// Everything in the directory: names, kinds, inodes, modes, link counts,
// and the contents of files, the texts of links, the numbers of devices.
std::string snapshot(const tst::tempdir& d) {
    std::string s;
    for (const auto& name : d.list()) {
        struct stat st = stat_of(d / name);
        s += name + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
             std::to_string(st.st_nlink) + " ";
        if (S_ISLNK(st.st_mode))
            s += "-> " + link_text(d / name);
        else if (S_ISREG(st.st_mode))
            s += tst::read_file(d / name);
        else
            s += "device " + std::to_string(st.st_rdev);
        s += "\n";
    }
    return s;
}

// Failures at every stage: the output type (found before the input's header
// is read), the input's header, the output's parameters, the effect's start
// (after the output header is written).  Failures half-way through the sound
// are those of the signal and file size tests below.
TEST(SafeFailure, AFailedRunLeavesTheNameAsItWas) {
    struct failure {
        std::vector<std::string> before_input, before_output, after_output;
        std::string input;
        std::string err; // "OUT" stands for the output's name
    };
    const failure failures[] = {
        {{}, {"-t", "txt"}, {}, big_input(100000), "File type 'txt' of OUT file is not known!\n"},
        {{"-t", "au"},
         {},
         {},
         "not an au header, but long enough to be read as one",
         "Sun/NeXT/DEC header doesn't start with magic word\nTry the '.ul' file type with '-t ul "
         "-r 8000 filename'\n"},
        {{},
         {"-t", "8svx", "-c", "3"},
         {},
         big_input(100000),
         "8SVX: can't write 3 channels; an 8SVX file holds 1, 2 or 4\n"},
        {{}, {}, {"avg"}, big_input(100000), AVG_REFUSED},
    };
    for (const auto& f : failures) {
        for (const auto& c : NAME_CASES) {
            SCOPED_TRACE(std::string(c.what) + ", " + f.err);
            tst::tempdir d;
            tst::write_file(d / "in.sw", f.input);
            ASSERT_NO_FATAL_FAILURE(c.prepare(d));
            std::string before = snapshot(d);
            std::vector<std::string> args = f.before_input;
            args.push_back(d / "in.sw");
            args.insert(args.end(), f.before_output.begin(), f.before_output.end());
            args.push_back(d / "out.sw");
            args.insert(args.end(), f.after_output.begin(), f.after_output.end());
            auto r = tst::tep(args);
            EXPECT_EQ(r.status, 2);
            std::string err = f.err;
            if (size_t at = err.find("OUT"); at != std::string::npos)
                err.replace(at, 3, d / "out.sw");
            EXPECT_EQ(r.err, err);
            EXPECT_EQ(snapshot(d), before);
        }
    }
}

// A successful run replaces the file the name leads to, keeping its
// permission bits; a link stays a link.  A file with several names gets a
// new file under the name given; its other names keep the old one.  No
// temporary file remains.
TEST(SafeFailure, ASuccessfulRunReplacesTheNamedFile) {
    umask_set mask(027);
    tst::tempdir d;
    std::string sound = big_input(30000);
    tst::write_file(d / "in.sw", sound);
    ASSERT_EQ(mkdir((d / "sub").c_str(), 0755), 0);
    auto convert = [&](const std::string& out) {
        auto r = tst::tep({d / "in.sw", "-t", "sw", d / out});
        EXPECT_EQ(r.status, 0) << out << r.err;
        EXPECT_EQ(r.err, "");
    };

    convert("new.sw");
    EXPECT_EQ(tst::read_file(d / "new.sw"), sound);
    EXPECT_EQ(stat_of(d / "new.sw").st_mode & 07777, 0640u);

    tst::write_file(d / "old.sw", "yesterday's");
    chmod((d / "old.sw").c_str(), 0604);
    convert("old.sw");
    EXPECT_EQ(tst::read_file(d / "old.sw"), sound);
    EXPECT_EQ(stat_of(d / "old.sw").st_mode & 07777, 0604u);

    tst::write_file(d / "sub/real.sw", "yesterday's");
    chmod((d / "sub/real.sw").c_str(), 0600);
    ASSERT_EQ(symlink("sub/real.sw", (d / "link.sw").c_str()), 0);
    convert("link.sw");
    EXPECT_EQ(kind_of(d / "link.sw"), S_IFLNK);
    EXPECT_EQ(link_text(d / "link.sw"), "sub/real.sw");
    EXPECT_EQ(tst::read_file(d / "sub/real.sw"), sound);
    EXPECT_EQ(stat_of(d / "sub/real.sw").st_mode & 07777, 0600u);

    ASSERT_EQ(symlink("sub/made.sw", (d / "dangling.sw").c_str()), 0);
    convert("dangling.sw");
    EXPECT_EQ(kind_of(d / "dangling.sw"), S_IFLNK);
    EXPECT_EQ(tst::read_file(d / "sub/made.sw"), sound);

    tst::write_file(d / "one.sw", "yesterday's");
    ASSERT_EQ(link((d / "one.sw").c_str(), (d / "two.sw").c_str()), 0);
    convert("one.sw");
    EXPECT_EQ(tst::read_file(d / "one.sw"), sound);
    EXPECT_EQ(tst::read_file(d / "two.sw"), "yesterday's");
    EXPECT_EQ(stat_of(d / "two.sw").st_nlink, 1u);

    // Root may give the new file the old one's owner and group.
    if (geteuid() == 0) {
        tst::write_file(d / "theirs.sw", "yesterday's");
        ASSERT_EQ(chown((d / "theirs.sw").c_str(), 65534, 65534), 0);
        convert("theirs.sw");
        EXPECT_EQ(stat_of(d / "theirs.sw").st_uid, 65534u);
        EXPECT_EQ(stat_of(d / "theirs.sw").st_gid, 65534u);
    }

    std::vector<std::string> names{"dangling.sw", "in.sw",  "link.sw", "new.sw",
                                   "old.sw",      "one.sw", "sub",     "two.sw"};
    if (geteuid() == 0) names.insert(names.end() - 1, "theirs.sw");
    EXPECT_EQ(d.list(), names);
    EXPECT_EQ(tst::run({"ls", "-A", d / "sub"}).out, "made.sw\nreal.sw\n");
}

// The output reaches the disk (fsync) only with --sync: the file before the
// rename, its directory after.  A stand-in for fsync, preloaded, logs each
// call and fails where asked.  A file that cannot be synced is a write
// error and the old file stays; a directory that cannot be synced is
// reported, the new file being in place by then.
TEST(SafeFailure, SyncOnlyWhenAskedAndAFailedSyncIsAWriteError) {
    struct sync_case {
        bool sync;            // --sync given
        bool replaces;        // the output's name holds a file already
        const char* fail;     // what the stand-in refuses to sync ("": nothing)
        const char* how;      // the run's ending
        const char* err;      // standard error; "OUT" stands for the output's name
        const char* calls;    // the stand-in's log
        bool new_file_stands; // the output's name holds the new sound
    };
    const sync_case cases[] = {
        {false, true, "file", "exit 0", "", "", true},
        {false, false, "file", "exit 0", "", "", true},
        {true, true, "", "exit 0", "", "file\ndirectory\n", true},
        {true, false, "", "exit 0", "", "file\ndirectory\n", true},
        {true, true, "file", "exit 2", "Error writing sample file: Input/output error\n", "file\n",
         false},
        {true, false, "file", "exit 2", "Error writing sample file: Input/output error\n", "file\n",
         false},
        {true, true, "directory", "exit 2",
         "Can't sync the directory of 'OUT': Input/output error\n", "file\ndirectory\n", true},
    };
    const std::string sound = big_input(3000);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sync ? "--sync" : "no --sync") +
                     (c.replaces ? ", replacing" : ", a new name") + ", failing: " + c.fail);
        tst::tempdir d, logs;
        tst::write_file(d / "in.sw", sound);
        if (c.replaces) tst::write_file(d / "out.sw", "yesterday's");
        std::string before = snapshot(d);
        launch l;
        if (c.sync) l.args.push_back("--sync");
        for (const char* a : {"-t", "sw"}) l.args.push_back(a);
        l.args.push_back(d / "in.sw");
        l.args.push_back(d / "out.sw");
        // The sanitizers' runtime wants to come first among the libraries;
        // the stand-in does not use it.
        l.env = {std::string("LD_PRELOAD=") + FSYNC_SHIM, "TEP_SHIM_FSYNC_LOG=" + logs / "calls",
                 std::string("TEP_SHIM_FSYNC_FAIL=") + c.fail,
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
        finished f = run_to_end(l, logs);
        EXPECT_EQ(f.how, c.how);
        std::string err = c.err;
        if (size_t at = err.find("OUT"); at != std::string::npos) err.replace(at, 3, d / "out.sw");
        EXPECT_EQ(f.err, err);
        EXPECT_EQ(tst::run({"cat", logs / "calls"}).out, c.calls);
        if (c.new_file_stands) {
            EXPECT_EQ(d.list(), (std::vector<std::string>{"in.sw", "out.sw"}));
            EXPECT_EQ(tst::read_file(d / "out.sw"), sound);
        } else {
            EXPECT_EQ(snapshot(d), before);
        }
    }
}

// A name that cannot be replaced is refused before the input is read: a
// directory this user may not write (even if the file in it is writable),
// and a read-only file.  The test runs the program as "nobody" when it is
// root, for whom permissions do not count (from a copy that nobody may run,
// wherever the build is).
TEST(SafeFailure, ANameThatCannotBeReplacedIsRefusedAtOnce) {
    tst::tempdir d, logs, bin;
    bool root = geteuid() == 0;
    uid_t user = root ? 65534 : geteuid();
    gid_t group = root ? 65534 : getegid();
    std::string program = TEP_BINARY;
    if (root) {
        program = bin / "tep";
        tst::write_file(program, tst::read_file(TEP_BINARY));
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
    }
    ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d / "locked").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d / "open").c_str(), 0755), 0);
    tst::write_file(d / "locked/out.sw", "yesterday's");
    tst::write_file(d / "open/ro.sw", "yesterday's");
    ASSERT_EQ(chmod((d / "open/ro.sw").c_str(), 0444), 0);
    for (const char* name : {"locked/out.sw", "open", "open/ro.sw"})
        ASSERT_EQ(chown((d / name).c_str(), user, group), 0);
    ASSERT_EQ(chmod((d / "locked").c_str(), 0555), 0);

    struct refusal {
        std::string out, err;
    };
    const refusal refusals[] = {
        {d / "locked/out.sw", "Can't open output file '" + d / "locked/out.sw" +
                                  "': can't create a file in its directory '" + d / "locked" +
                                  "': Permission denied\n"},
        {d / "locked/new.sw",
         "Can't open output file '" + d / "locked/new.sw" + "': Permission denied\n"},
        {d / "open/ro.sw",
         "Can't open output file '" + d / "open/ro.sw" + "': Permission denied\n"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.out);
        // Standard input stays open and empty: a run that read it first
        // would wait until the alarm ends it.
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        launch l{{"-t", "sw", "-r", "8000", "-", c.out}, -1, ""};
        l.user = user;
        l.program = program;
        l.in_fd = p[0];
        l.alarm_after = 20;
        auto f = run_to_end(l, logs);
        close(p[0]);
        close(p[1]);
        if (f.how == "exit 127") GTEST_SKIP() << "nobody cannot reach the temporary directory";
        EXPECT_EQ(f.how, "exit 2");
        EXPECT_EQ(f.err, c.err);
    }
    EXPECT_EQ(tst::read_file(d / "locked/out.sw"), "yesterday's");
    EXPECT_EQ(tst::read_file(d / "open/ro.sw"), "yesterday's");
    EXPECT_EQ(tst::run({"ls", "-A", d / "locked", d / "open"}).out,
              d / "locked" + ":\nout.sw\n\n" + d / "open" + ":\nro.sw\n");
    chmod((d / "locked").c_str(), 0755); // for the clean-up of a test that is not root
}

// Writing to the "full" device fails; neither the node nor a link to it is
// removed.
TEST(SafeFailure, LeavesADeviceNodeAndALinkToIt) {
    tst::tempdir probe;
    if (!tst::make_full_device(probe / "full"))
        GTEST_SKIP() << "making device nodes is not permitted here";
    // The node made here is the "full" device: every write fails.
    int fd = open((probe / "full").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(write(fd, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    close(fd);

    for (bool through_link : {false, true}) {
        SCOPED_TRACE(through_link ? "a link to the device" : "the device");
        tst::tempdir d;
        tst::write_file(d / "in.sw", big_input(100000));
        ASSERT_TRUE(tst::make_full_device(d / "full"));
        if (through_link) {
            ASSERT_EQ(symlink("full", (d / "out.sw").c_str()), 0);
        }
        std::string out = through_link ? d / "out.sw" : d / "full";
        std::string before = snapshot(d);
        auto r = tst::tep({d / "in.sw", "-t", "sw", out});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, DISK_FULL);
        EXPECT_EQ(snapshot(d), before);
        EXPECT_EQ(stat_of(d / "full").st_rdev, makedev(1, 7));
    }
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

// --- An interrupted run ------------------------------------------------------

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
    // The name of the temporary file the run writes.
    std::string temp_name() const {
        for (const auto& n : d.list())
            if (n.starts_with(".out.")) return n;
        return "";
    }
};

// Every signal that ends a process and can be caught removes the temporary
// file, leaves an existing file as it was, and ends the run by that signal.
TEST(SafeFailure, EverySignalRemovesOnlyTheTemporaryFile) {
    const int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM, SIGUSR1,
                           SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE, SIGRTMIN};
    for (int sig : signals) {
        // A new name for a few, an existing file for all.
        bool few = sig == SIGINT || sig == SIGQUIT || sig == SIGRTMIN;
        for (bool existing : {false, true}) {
            if (!existing && !few) continue;
            SCOPED_TRACE(std::string(strsignal(sig)) + (existing ? ", existing" : ", new"));
            interrupted_run run;
            if (existing) tst::write_file(run.d / "out.wav", "yesterday's");
            ASSERT_NO_FATAL_FAILURE(run.begin({run.d / "out.wav"}));
            EXPECT_NE(run.temp_name(), "");
            ASSERT_EQ(kill(run.pid, sig), 0);
            EXPECT_EQ(run.end(), killed_by(sig));
            std::vector<std::string> left{"in.fifo"};
            if (existing) left.push_back("out.wav");
            EXPECT_EQ(run.d.list(), left);
            if (existing) {
                EXPECT_EQ(tst::read_file(run.d / "out.wav"), "yesterday's");
            }
            EXPECT_EQ(tst::read_file(run.logs / "err"), "");
        }
    }
    // reverse keeps the samples in a temporary file of its own: it vanishes
    // too; so does the output's.
    interrupted_run run;
    ASSERT_NO_FATAL_FAILURE(run.begin({"-t", "sw", run.d / "out.raw", "reverse"}));
    ASSERT_EQ(kill(run.pid, SIGUSR1), 0);
    EXPECT_EQ(run.end(), killed_by(SIGUSR1));
    EXPECT_EQ(run.d.list(), std::vector<std::string>{"in.fifo"});
    EXPECT_EQ(run.tmp.list(), std::vector<std::string>{});
}

// A run killed outright (SIGKILL cannot be caught) leaves its temporary
// file: its name starts with as much of the output's name as fits in a file
// name (255 bytes with the '.' and ".tep-XXXXXX"), cut between UTF-8
// characters, so that whoever finds it knows whose it is.
TEST(SafeFailure, AKilledRunsTemporaryNameTellsWhoseItIs) {
    const std::string e_acute = "\xC3\xA9";
    struct long_name {
        std::string name, kept;
    };
    const long_name names[] = {
        {std::string(243, 'a'), std::string(243, 'a')}, // the longest kept whole
        {std::string(244, 'b'), std::string(243, 'b')},
        {std::string(250, 'c') + ".wav", std::string(243, 'c')},
        {std::string(242, 'd') + e_acute + "x.wav", std::string(242, 'd')},
        {std::string(241, 'e') + e_acute + "x.wav", std::string(241, 'e') + e_acute},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name.size());
        interrupted_run run;
        ASSERT_NO_FATAL_FAILURE(run.begin({"-t", "sw", run.d / n.name}));
        ASSERT_EQ(kill(run.pid, SIGKILL), 0);
        EXPECT_EQ(run.end(), killed_by(SIGKILL));
        auto left = run.d.list();
        ASSERT_EQ(left.size(), 2u);
        const std::string& temp = left[0]; // '.' sorts before 'i'
        EXPECT_EQ(left[1], "in.fifo");
        EXPECT_EQ(temp.size(), 1 + n.kept.size() + 11);
        EXPECT_EQ(temp.substr(0, 1 + n.kept.size() + 5), "." + n.kept + ".tep-");
        EXPECT_GT(tst::read_file(run.d / temp).size(), 0u);
    }
}

// A file put in the temporary file's place while the run went on is not
// the run's: the signal leaves it (and the renamed temporary file) alone.
TEST(SafeFailure, SignalLeavesAFileThatReplacedTheTemporaryFile) {
    interrupted_run run;
    ASSERT_NO_FATAL_FAILURE(run.begin({run.d / "out.sw"}));
    std::string temp = run.temp_name();
    ASSERT_NE(temp, "");
    ASSERT_EQ(rename((run.d / temp).c_str(), (run.d / "moved.sw").c_str()), 0);
    tst::write_file(run.d / temp, "someone else's");
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    EXPECT_EQ(run.end(), killed_by(SIGTERM));
    EXPECT_EQ(run.d.list(), (std::vector<std::string>{temp, "in.fifo", "moved.sw"}));
    EXPECT_EQ(tst::read_file(run.d / temp), "someone else's");
}

// A signal the caller ignores (as nohup does with SIGHUP) stays ignored: the
// run goes on to a complete output.
TEST(SafeFailure, IgnoredSignalStaysIgnored) {
    interrupted_run run;
    const std::vector<int> ignored{SIGHUP, SIGINT, SIGQUIT, SIGUSR1};
    ASSERT_NO_FATAL_FAILURE(run.begin({run.d / "out.sw"}, ignored));
    for (int sig : ignored) ASSERT_EQ(kill(run.pid, sig), 0);
    ASSERT_TRUE(write_all(run.feed, big_input(1000)));
    EXPECT_EQ(run.end(), "exit 0");
    EXPECT_EQ(tst::read_file(run.d / "out.sw"), big_input(500000) + big_input(1000));
    EXPECT_EQ(tst::read_file(run.logs / "err"), "");
    EXPECT_EQ(run.d.list(), (std::vector<std::string>{"in.fifo", "out.sw"}));
}

// --- Runs at the same time -------------------------------------------------

// Runs writing the same name at once each leave a complete file: the name
// holds exactly one run's output, whichever finished last.  The test feeds
// the runs' inputs through FIFOs in turns, so that all of them are writing
// at the same time.
TEST(SafeFailure, ConcurrentRunsEachLeaveACompleteFile) {
    tst::tempdir d, logs;
    const int runs = 4;
    const size_t chunk = 32768;
    std::vector<std::string> inputs, expected;
    for (int k = 0; k < runs; k++) {
        inputs.push_back(big_input(200000, static_cast<uint32_t>(k + 1)));
        tst::write_file(logs / "in.sw", inputs.back());
        auto r = tst::tep({"-t", "sw", "-r", "8000", logs / "in.sw", logs / "alone.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        expected.push_back(tst::read_file(logs / "alone.wav"));
        ASSERT_EQ(mkfifo((d / ("in" + std::to_string(k))).c_str(), 0644), 0);
    }
    std::vector<std::string> names{"in0", "in1", "in2", "in3", "out.wav"};
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<pid_t> pids;
        std::vector<int> feeds;
        for (int k = 0; k < runs; k++) {
            std::string in = d / ("in" + std::to_string(k));
            pids.push_back(start({{"-t", "sw", "-r", "8000", in, d / "out.wav"},
                                  -1,
                                  logs / ("err" + std::to_string(k))}));
            feeds.push_back(open(in.c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_GE(feeds.back(), 0);
        }
        // In turns, each turn starting with another run.
        for (size_t at = 0, turn = 0; at < inputs[0].size(); at += chunk, turn++)
            for (int i = 0; i < runs; i++) {
                int k = static_cast<int>((turn + static_cast<size_t>(i)) % runs);
                ASSERT_TRUE(write_all(feeds[k], inputs[k].substr(at, chunk)));
            }
        for (int fd : feeds) close(fd);
        for (pid_t pid : pids) EXPECT_EQ(ending(pid), "exit 0");
        std::string got = tst::read_file(d / "out.wav");
        int which = -1;
        for (int k = 0; k < runs; k++)
            if (got == expected[k]) which = k;
        EXPECT_NE(which, -1) << "the file is no run's complete output (" << got.size() << " bytes)";
        EXPECT_EQ(d.list(), names);
    }
}

// A slow run that fails or is interrupted does not remove the file that a
// quicker run writing the same name has finished meanwhile.
TEST(SafeFailure, ASlowRunThatFailsLeavesAnotherRunsFile) {
    interrupted_run slow;
    ASSERT_NO_FATAL_FAILURE(slow.begin({slow.d / "out.sw"}));
    std::string sound = big_input(2000, 7);
    tst::write_file(slow.logs / "quick.sw", sound);
    auto r = tst::tep({slow.logs / "quick.sw", slow.d / "out.sw"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(kill(slow.pid, SIGTERM), 0);
    EXPECT_EQ(slow.end(), killed_by(SIGTERM));
    EXPECT_EQ(tst::read_file(slow.d / "out.sw"), sound);
    EXPECT_EQ(slow.d.list(), (std::vector<std::string>{"in.fifo", "out.sw"}));
}

// --- Every way a run can end -------------------------------------------------

// A write past the file size limit (ulimit -f) is the ordinary write error
// with its reason, not a signal that leaves half a file.
TEST(SafeFailure, FileSizeLimitIsAWriteError) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing" : "new");
        tst::tempdir d, logs;
        tst::write_file(d / "in.sw", big_input(100000));
        if (existing) tst::write_file(d / "out.sw", "yesterday's");
        std::string before = snapshot(d);
        launch l{{d / "in.sw", d / "out.sw"}, -1, ""};
        l.file_limit = 20480;
        auto f = run_to_end(l, logs);
        EXPECT_EQ(f.how, "exit 2");
        EXPECT_EQ(f.err, "Error writing sample file: File too large\n");
        EXPECT_EQ(snapshot(d), before);
    }
}

// A closed standard descriptor stays unusable: reading standard input or
// writing standard output fails with its reason and status 2; a run that
// does not use it is not disturbed.
TEST(SafeFailure, ClosedStandardDescriptorsFailWhenUsed) {
    tst::tempdir d;
    std::string sound = big_input(1000);
    tst::write_file(d / "in.sw", sound);
    const std::string BADF = "write error: Bad file descriptor\n";
    struct closed_case {
        std::string redirections;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const closed_case cases[] = {
        {">&-",
         {d / "in.sw", "-t", "au", "-"},
         2,
         "Error writing sample file: Bad file descriptor\n"},
        {"<&-",
         {"-t", "sw", "-r", "8000", "-", d / "e.au"},
         2,
         "Error reading input file '-': Bad file descriptor\n"},
        {">&-", {"--version"}, 2, BADF},
        {">&-", {"--help"}, 2, BADF},
        {">&-", {"--info", d / "in.sw"}, 2, BADF},
        {">&-", {d / "in.sw", d / "out.sw"}, 0, ""},
        {"<&- 2>&-", {"-V", d / "in.sw", "-t", "sw", d / "quiet.sw"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirections + " " + c.args.front() + " ... " + c.args.back());
        auto r = tst::tep_closed(c.redirections, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(tst::read_file(d / "out.sw"), sound);
    EXPECT_EQ(tst::read_file(d / "quiet.sw"), sound);
    EXPECT_EQ(d.list(), (std::vector<std::string>{"in.sw", "out.sw", "quiet.sw"}));
}

// Text on standard output (stat's hint, auto's notice, --info, --help,
// --version) is checked like the sound: a full device behind standard
// output gives "write error: ..." and status 2, and a run that fails so
// leaves no output file.
TEST(SafeFailure, TextOnAFullStandardOutputIsAWriteError) {
    tst::tempdir d, logs;
    if (!tst::make_full_device(d / "full"))
        GTEST_SKIP() << "making device nodes is not permitted here";
    std::string ub(2000, '\0');
    for (size_t i = 0; i < ub.size(); i++)
        ub[i] = static_cast<char>(108 + (i * 7) % 41); // quiet unsigned bytes
    tst::write_file(d / "in.ub", ub);
    const std::string FULL = "write error: No space left on device\n";
    const std::vector<std::string> STAT_ON_SIGNED{"-t", "raw", "-r",       "8000",
                                                  "-b", "-s",  d / "in.ub"};
    struct text_case {
        std::vector<std::string> args;
        bool hint; // the text is a hint: standard error holds what a good run says first
    };
    std::vector<text_case> cases = {
        {{"--help"}, false},
        {{"--version"}, false},
        {{"--info", d / "in.ub", d / "in.ub"}, false},
        {{"-t", "auto", d / "in.ub", "-t", "ub", d / "out.ub"}, false},
    };
    for (bool with_output : {false, true}) {
        std::vector<std::string> args = STAT_ON_SIGNED;
        if (with_output)
            args.push_back(d / "out.ub");
        else
            args.push_back("-e");
        args.push_back("stat");
        cases.push_back({args, true});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        std::string good_err;
        if (c.hint) {
            auto good = run_to_end({c.args, -1, ""}, logs);
            ASSERT_EQ(good.how, "exit 0");
            ASSERT_NE(good.out, "");
            good_err = good.err;
            unlink((d / "out.ub").c_str());
        }
        int full = open((d / "full").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        auto f = run_to_end({c.args, full, ""}, logs);
        close(full);
        EXPECT_EQ(f.how, "exit 2");
        EXPECT_EQ(f.err, good_err + FULL);
        EXPECT_EQ(d.list(), (std::vector<std::string>{"full", "in.ub"}));
    }
    // The sound itself on the full device keeps its message.
    int full = open((d / "full").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    auto f = run_to_end({{"-t", "ub", d / "in.ub", "-t", "ub", "-"}, full, ""}, logs);
    close(full);
    EXPECT_EQ(f.how, "exit 2");
    EXPECT_EQ(f.err, DISK_FULL);
}

} // namespace
