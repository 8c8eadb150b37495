// output.cpp - the safe-output rule and the program's signals: a failed or
// interrupted run removes the output file it made, and nothing else.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/run.h"

namespace {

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

} // namespace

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

void remove_output_made() {
    remove_made_output();
}

void end_failed_run() {
    close_run_files();
    // Only the regular file this run created or truncated is removed: never
    // standard output, a device, a FIFO, a link, nor a name whose opening
    // failed or was refused.
    remove_made_output();
}
