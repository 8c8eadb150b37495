// The progress line of a long run.  The built program runs with its
// standard error on a pseudo-terminal (or a pipe), and the test makes the
// run last more than a second without a large file: it feeds standard
// input a little at a time, or reads standard output a little at a time.
// Only the shape of what is drawn is checked (how many lines are drawn
// depends on the machine's speed): carriage returns, the fields, and the
// erasing at the end, before any message.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "support.h"

namespace {

// How a run is driven.
struct drive {
    std::vector<std::string> args;
    std::string input;         // standard input, fed `chunk` bytes every `pause_ms`
    bool terminal = true;      // standard error on a pseudo-terminal; else a pipe
    bool out_on_err = false;   // standard output is standard error's pipe (not with terminal)
    size_t drain = 0;          // >0: standard output read this many bytes every `pause_ms`
    int signal_once_drawn = 0; // sent once the first line is seen
    rlim_t file_limit = RLIM_INFINITY; // the size a file may grow to
    size_t chunk = 8192;
    int pause_ms = 20;
};

struct outcome {
    int status = -1; // exit status, or 128 + signal
    std::string err; // what reached standard error (the terminal's bytes as written)
    std::string out; // standard output
};

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A pseudo-terminal that passes bytes as they are (no "\n" to "\r\n"),
// 80 columns wide: returns the master, and the slave in `slave`.  The
// slave stays open from before the program starts until it ends, so that
// the master reads the end (EIO) only once the program has gone.
int open_terminal(int& slave) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return -1;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    ioctl(master, TIOCSWINSZ, &ws);
    return master;
}

outcome run_driven(const drive& d, const std::string& cwd) {
    outcome r;
    int err_read = -1, err_write = -1;
    if (d.terminal) {
        err_read = open_terminal(err_write);
        if (err_read < 0) return r;
    } else {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return r;
        err_read = p[0];
        err_write = p[1];
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int err_fd = err_write;
        dup2(in[0], 0);
        dup2(d.out_on_err ? err_fd : out[1], 1);
        dup2(err_fd, 2);
        rlimit lim{d.file_limit, d.file_limit};
        if (d.file_limit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &lim);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(TEP_BINARY)};
        for (const auto& a : d.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (err_write >= 0) close(err_write);
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    int feed = in[1];
    fcntl(feed, F_SETFL, O_NONBLOCK);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    size_t fed = 0;
    bool err_open = true, out_open = true, signalled = false;
    int64_t next = now_ms();
    char buf[65536];
    auto read_out = [&](size_t most) {
        ssize_t k = read(out[0], buf, std::min(most, sizeof buf));
        if (k > 0) r.out.append(buf, static_cast<size_t>(k));
        if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR)) out_open = false;
    };
    while (err_open || out_open) {
        if (now_ms() >= next) {
            next += d.pause_ms;
            if (feed >= 0) {
                ssize_t k =
                    write(feed, d.input.data() + fed, std::min(d.chunk, d.input.size() - fed));
                if (k > 0) fed += static_cast<size_t>(k);
                if ((k < 0 && errno != EAGAIN) || fed == d.input.size()) {
                    close(feed);
                    feed = -1;
                }
            }
            if (d.drain && out_open) read_out(d.drain);
        }
        pollfd fds[2] = {{err_read, static_cast<short>(err_open ? POLLIN : 0), 0},
                         {out[0], static_cast<short>(out_open && !d.drain ? POLLIN : 0), 0}};
        int wait = static_cast<int>(std::max<int64_t>(0, next - now_ms()));
        if (poll(fds, 2, wait) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            ssize_t k = read(err_read, buf, sizeof buf);
            if (k > 0)
                r.err.append(buf, static_cast<size_t>(k));
            else if (k == 0 || errno != EINTR)
                err_open = false; // EIO: the terminal's last user has gone
        }
        if (fds[1].revents) read_out(sizeof buf);
        if (d.signal_once_drawn && !signalled &&
            r.err.find_first_not_of("\r ") != std::string::npos) {
            kill(pid, d.signal_once_drawn);
            signalled = true;
        }
    }
    if (feed >= 0) close(feed);
    close(err_read);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// 16-bit mono at 8000 Hz, headerless: 8 KB every 20 ms is 25 times real
// time, and 600 KB last 1.5 s.
const std::vector<std::string> RAW_IN = {"-t", "sw", "-r", "8000", "-c", "1"};
std::string sound(size_t bytes) {
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; i++) s[i] = static_cast<char>(i * 37 % 251);
    return s;
}
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string TIME = R"(\d+:\d\d:\d\d\.\d)";
const std::string SPEED_BYTES = R"(  \d+\.\dx  \d+(\.\d+)? (B|kB|MB|GB) written)";
// The line of an input whose length is not known (a pipe), and of one that
// is a regular file.
const std::string LINE = TIME + SPEED_BYTES;
const std::string LINE_TOTAL = TIME + " / " + TIME + R"(  \d{1,3}%)" + SPEED_BYTES;

// `err` is lines drawn over each other, the last erased, then `after`:
// returns "" or what is wrong.
std::string drawn_then_erased(const std::string& err, const std::string& line,
                              const std::string& after) {
    std::smatch m;
    static const std::string esc = R"([\\^$.|?*+()\[\]{}])";
    std::string tail = std::regex_replace(after, std::regex(esc), R"(\$&)");
    if (!std::regex_match(err, m, std::regex("(\r(" + line + ") *)+\r( +)\r" + tail)))
        return "not lines drawn, erased, then the message";
    // The erasing covers the last line drawn (and a shorter line covers a
    // longer one before it: the spaces after it).
    if (m[m.size() - 1].length() != m[2].length())
        return "the erasing does not cover the last line";
    return "";
}

std::string escaped(const std::string& s) {
    std::string e;
    for (char c : s)
        e += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n\n") : std::string(1, c);
    return e;
}

} // namespace

// On a terminal: lines drawn over each other while the input comes, then
// erased; nothing else on standard error, and the output is whole.
TEST(Progress, TerminalLineDrawnThenErased) {
    tst::tempdir d;
    const std::string in = sound(600000);
    outcome r = run_driven({.args = with(RAW_IN, {"-", "out.sw"}), .input = in}, d.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(drawn_then_erased(r.err, LINE, ""), "") << escaped(r.err);
    EXPECT_EQ(tst::read_file(d / "out.sw"), in);
}

// A regular file states its length: the line has the total and the share
// read.  The output goes to a pipe the test empties slowly.
TEST(Progress, TerminalLineOfAFileHasTotalAndPercent) {
    tst::tempdir d;
    const std::string in = sound(600000);
    tst::write_file(d / "in.sw", in);
    outcome r = run_driven(
        {.args = with(RAW_IN, {"in.sw", "-t", "sw", "-"}), .input = "", .drain = 8192}, d.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(drawn_then_erased(r.err, LINE_TOTAL, ""), "") << escaped(r.err);
    // 600000 bytes of 16-bit mono at 8000 Hz: 37.5 s.
    EXPECT_NE(r.err.find(" / 0:00:37.5  "), std::string::npos) << escaped(r.err);
    EXPECT_EQ(r.out, in);
}

// A failure while the line is drawn: the line is erased before the
// message, and nothing is left of the output.  The write fails at a file
// size limit.
TEST(Progress, FailureErasesTheLineBeforeTheMessage) {
    tst::tempdir d;
    outcome r = run_driven(
        {.args = with(RAW_IN, {"-", "out.sw"}), .input = sound(1000000), .file_limit = 640 * 1024},
        d.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(drawn_then_erased(r.err, LINE, "Error writing sample file: File too large\n"), "")
        << escaped(r.err);
    EXPECT_EQ(d.list(), std::vector<std::string>{});
}

// A signal that ends the run erases the line too (and the run still ends
// by that signal, its file removed).
TEST(Progress, SignalErasesTheLine) {
    tst::tempdir d;
    outcome r = run_driven({.args = with(RAW_IN, {"-", "out.sw"}),
                            .input = sound(600000),
                            .signal_once_drawn = SIGTERM},
                           d.path());
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(drawn_then_erased(r.err, LINE, ""), "") << escaped(r.err);
    EXPECT_EQ(d.list(), std::vector<std::string>{});
}

// Where nothing is drawn, a run as long prints nothing new: --no-progress
// on a terminal; a pipe, unless --progress (or --no-progress after it);
// and a pipe that the sound itself goes into, even with --progress.
TEST(Progress, NothingDrawnWhereNotWanted) {
    struct row {
        const char* name;
        std::vector<std::string> options;
        bool terminal;
        bool out_on_err;
    };
    const std::string in = sound(600000);
    for (const row& c :
         {row{"--no-progress on a terminal", {"--no-progress"}, true, false},
          row{"a pipe", {}, false, false},
          row{"--progress --no-progress", {"--progress", "--no-progress"}, false, false},
          row{"the sound on standard error", {"--progress"}, false, true}}) {
        SCOPED_TRACE(c.name);
        tst::tempdir d;
        std::vector<std::string> args = with(c.options, RAW_IN);
        args = with(args, c.out_on_err ? std::vector<std::string>{"-", "-t", "sw", "-"}
                                       : std::vector<std::string>{"-", "out.sw"});
        outcome r = run_driven(
            {.args = args, .input = in, .terminal = c.terminal, .out_on_err = c.out_on_err},
            d.path());
        EXPECT_EQ(r.status, 0);
        if (c.out_on_err) {
            EXPECT_EQ(r.err, in); // the sound, and nothing else
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(tst::read_file(d / "out.sw"), in);
        }
    }
}

// --progress where standard error is no terminal: plain lines, one after
// the first second (and one every five seconds), nothing erased.
TEST(Progress, ForcedOnAPipeGivesPlainLines) {
    tst::tempdir d;
    const std::string in = sound(600000);
    outcome r = run_driven({.args = with({"--progress"}, with(RAW_IN, {"-", "out.sw"})),
                            .input = in,
                            .terminal = false},
                           d.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("(" + LINE + "\n)+"))) << escaped(r.err);
    EXPECT_EQ(tst::read_file(d / "out.sw"), in);
}
