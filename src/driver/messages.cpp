// messages.cpp - report, fail and usage, and text kept for the whole run.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/run.h"

namespace {

fail_handler custom_fail = nullptr;
bool hints_on_stderr = false;

// The output file this run created (or truncated), if any: the only file a
// failed or interrupted run may remove.  It is recorded only when the opened
// descriptor is a regular file, with that file's identity; a device node, a
// FIFO or a socket given as the output is never recorded.  The record is a
// fixed buffer so that the signal handler reads it without allocating, and
// `known` is set last, so that a handler never sees half a record.
struct made_output {
    char path[PATH_MAX];
    dev_t dev;
    ino_t ino;
};
made_output made{};
volatile std::sig_atomic_t made_known = 0;

// Removes the recorded output file if the name still refers to it: lstat, not
// stat, so that a symbolic link (whose target open() followed) is never taken
// for the file, and the same device and inode, so that a file put in its
// place meanwhile is left alone.  Only lstat and unlink are called, both
// safe in a signal handler.
void remove_made_output() {
    if (!made_known) return;
    made_known = 0;
    struct stat st;
    if (lstat(made.path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == made.dev &&
        st.st_ino == made.ino)
        unlink(made.path);
}

// SIGINT, SIGTERM and SIGHUP end the run like a failure: the output made so
// far is removed, then the signal is raised again with its default action so
// that the caller sees the process killed by it.
extern "C" void on_fatal_signal(int sig) {
    int saved = errno;
    remove_made_output();
    std::signal(sig, SIG_DFL);
    std::raise(sig); // delivered when the handler returns and unblocks it
    errno = saved;
}

std::deque<std::string>& kept_texts() {
    static std::deque<std::string> texts;
    return texts;
}

std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    int len = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (len < 0) return std::string(fmt);
    if (static_cast<size_t>(len) < sizeof small)
        return std::string(small, static_cast<size_t>(len));
    std::string big(static_cast<size_t>(len) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(static_cast<size_t>(len));
    return big;
}

} // namespace

void set_fail_handler(fail_handler h) {
    custom_fail = h;
}

void note_output_created(const char* path, int fd) {
    made_known = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    struct stat st;
    if (!path || fd < 0 || std::strlen(path) >= sizeof made.path) return;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::memcpy(made.path, path, std::strlen(path) + 1);
    made.dev = st.st_dev;
    made.ino = st.st_ino;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    made_known = 1;
}

void guard_standard_descriptors() {
    // A program started with standard output or error closed (`>&-`) would
    // otherwise get descriptor 1 or 2 for the first file it opens, and its
    // reports and hints would be written into the sound data.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int got = open("/dev/null", O_RDWR);
        if (got < 0) std::_Exit(2); // nothing safe is left to report with
        if (got != fd) {
            // Lower descriptors are open by now, so this cannot happen; but
            // never leave a stray descriptor behind if it does.
            close(got);
            std::_Exit(2);
        }
    }
}

void catch_signals() {
    // A signal the caller ignores (nohup, a background job of a shell
    // without job control) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sigaddset(&sa.sa_mask, SIGINT);
        sigaddset(&sa.sa_mask, SIGTERM);
        sigaddset(&sa.sa_mask, SIGHUP);
        sigaction(sig, &sa, nullptr);
    }
    // A reader that goes away ends the run by SIGPIPE, quietly and at the
    // first write, as it ends other filters; even if the caller ignored the
    // signal, which would turn it into a misleading write error.
    std::signal(SIGPIPE, SIG_DFL);
}

fatal_signals_held::fatal_signals_held() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &old_);
}

fatal_signals_held::~fatal_signals_held() {
    sigprocmask(SIG_SETMASK, &old_, nullptr);
}

void report(const char* fmt, ...) {
    if (!reporting) return;
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    msg += '\n';
    std::fputs(msg.c_str(), stderr);
}

void warn(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = "Warning: " + vformat(fmt, ap) + '\n';
    va_end(ap);
    std::fputs(msg.c_str(), stderr);
}

void warn_length(const char* format_name, uint64_t samples, const char* how) {
    warn("the %s header cannot state the full length of this sound (%llu samples); %s",
         format_name, static_cast<unsigned long long>(samples), how);
}

void fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    if (custom_fail) {
        custom_fail(msg.c_str());
        std::abort(); // a handler must not return
    }
    msg += '\n';
    std::fputs(msg.c_str(), stderr);
    if (input_stream.stream) input_stream.stream->close();
    if (output_stream.stream) output_stream.stream->close();
    // Only the regular file this run created or truncated is removed: never
    // standard output, a device, a FIFO, a link, nor a name whose opening
    // failed or was refused.
    remove_made_output();
    std::fflush(stdout);
    std::exit(2);
}

void fail_write() {
    fail("Error writing sample file.  You are probably out of disk space.");
}

void hints_to_stderr(bool on) {
    hints_on_stderr = on;
}

std::FILE* hint_stream() {
    if (hints_on_stderr) return stderr;
    bool sound_on_stdout =
        has_output && output_stream.path && std::strcmp(output_stream.path, "-") == 0;
    return sound_on_stdout ? stderr : stdout;
}

void usage(const char* reason) {
    std::fprintf(stderr, "Usage: %s",
                 "[ -V -S ] [ fopts ] ifile [ fopts ] ofile [ effect [ effopts ] ]\n"
                 "fopts: -r rate -v volume -c channels -s/-u/-U/-A -b/-w/-l/-f/-d/-D -x\n"
                 "effects and effopts: various");
    if (reason) std::fprintf(stderr, "\nFailed at: %s\n", reason);
    std::fflush(stdout);
    std::exit(1);
}

const char* keep_text(const char* data, size_t len) {
    kept_texts().emplace_back(data, len);
    return kept_texts().back().c_str();
}

void forget_texts() {
    kept_texts().clear();
}
