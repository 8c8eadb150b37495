// output.cpp - where a run's output goes and how a run ends.
//
// A regular-file output is written under a temporary name in the directory
// of the file it will replace, and renamed onto the output's name only when
// the run has succeeded.  Until then the name keeps what it held (a file, or
// nothing), so a failed or interrupted run loses nothing, and two runs
// writing the same name each leave a complete file (the last one to finish
// wins).  Standard output, FIFOs and devices are written directly; nothing of
// theirs is ever removed.
//
// A name that stands for one of the descriptors the program was started with
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or a link to one of
// them) is written through that descriptor, as "-" is through standard
// output: the shell's `>> log` stays appended to, a pipe stays a pipe, and no
// file is made beside the one the descriptor has open.  Following such a
// name as a path would find the shell's file and put a new one in its place,
// or a pipe's "pipe:[N]", which names nothing.
//
// A failure or a signal removes the temporary file, and only while its name
// still refers to the file this run created (the same device and inode):
// the one file a failed run may remove is the one it made.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/output.h"
#include "app/progress.h"
#include "core/contract.h"

namespace {

// --- The file this run made -------------------------------------------------

// The temporary file, recorded with its identity as soon as it exists.  The
// record is a fixed buffer so that the signal handler reads it without
// allocating, and `made_known` is set last, so that a handler never sees half
// a record.
struct made_file {
    char path[PATH_MAX];
    dev_t dev;
    ino_t ino;
};
made_file made{};
volatile std::sig_atomic_t made_known = 0;

// Removes the recorded file if the name still refers to it: lstat, so that a
// symbolic link put in its place is never followed, and the same device and
// inode, so that a file put in its place meanwhile is left alone.  Only
// lstat and unlink are called, both safe in a signal handler.
void remove_made_file() {
    if (!made_known) return;
    made_known = 0;
    struct stat st;
    if (lstat(made.path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == made.dev &&
        st.st_ino == made.ino)
        unlink(made.path);
}

void record_made_file(const char* path, int fd) {
    made_known = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    struct stat st;
    if (std::strlen(path) >= sizeof made.path || fstat(fd, &st) != 0) return;
    std::memcpy(made.path, path, std::strlen(path) + 1);
    made.dev = st.st_dev;
    made.ino = st.st_ino;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    made_known = 1;
}

// Where the temporary file goes when the run succeeds.
struct pending_output {
    std::string temp;   // the temporary file
    std::string target; // the name it takes: the output's, or its link's target
    std::string shown;  // the output's name as given, for messages
    std::string dir;    // the directory of both
};
pending_output pending;   // none while temp is empty
bool sync_wanted = false; // --sync: the file and its directory synced at the end

// --- Signals -----------------------------------------------------------------

// Every signal whose default action ends the process and that a program can
// catch, except SIGXFSZ (ignored: see catch_signals).  The real-time signals
// are added at run time.
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// A signal that ends the run: the temporary file is removed, then the
// signal is raised again with its default action, so that the caller sees
// the process ended by it (and a core dump where one is due).
extern "C" void on_ending_signal(int sig) {
    int saved = errno;
    progress_erase();
    remove_made_file();
    std::signal(sig, SIG_DFL);
    std::raise(sig); // delivered when the handler returns and unblocks it
    errno = saved;
}

// Puts the handler on `sig`, reading the action it replaces in the same
// call (one system call per signal: the program starts often, on small
// files), and puts that action back where the caller chose one.  A signal
// the caller ignores (nohup, a background job of a shell without job
// control) stays ignored, and one that already has a handler (a
// sanitizer's) keeps it.  SIGPIPE is the exception: a reader that goes
// away ends the run quietly, as it ends other filters, instead of turning
// into a misleading write error.  Called with every signal held, so that
// none is delivered to the handler in between; one that arrives meanwhile
// is discarded as ignored, or left to the caller's handler.
void install_handler(int sig, const struct sigaction& sa) {
    struct sigaction old;
    if (sigaction(sig, &sa, &old) != 0) return;
    bool is_default = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
    if (!is_default && sig != SIGPIPE) sigaction(sig, &old, nullptr);
}

// Holds back every signal that can be held while it lives: a file made in
// its scope is recorded, or put in place and forgotten, before a signal can
// end the run.
class signals_held {
  public:
    signals_held() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

  private:
    sigset_t old_;
};

// --- Text on standard output -------------------------------------------------

std::FILE* text_stream = nullptr;
int text_error = 0; // the reason of the first failed write; 0: none

ssize_t write_text(void*, const char* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t k = ::write(STDOUT_FILENO, buf + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            if (!text_error) text_error = k < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(k);
    }
    return static_cast<ssize_t>(done); // short: the stream's error indicator is set
}

// --- Opening the output ----------------------------------------------------

[[noreturn]] void fail_open(const char* name, int err) {
    fail("Can't open output file '%s': %s", name, std::strerror(err));
}

// The directory part of a path, with its final '/' ("" for none).
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows `name` through symbolic links of its last part to the name of the
// file that is written: `target`, with its lstat in `st`.  Returns 0 with
// `exists` telling whether a file of that name exists (a link that points
// nowhere names a file yet to be made), or the error.
int resolve_output(const char* name, std::string& target, struct stat& st, bool& exists) {
    target = name;
    for (int hops = 0;; hops++) {
        if (lstat(target.c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            exists = false;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return 0;
        }
        if (hops == 40) return ELOOP;
        std::string link(PATH_MAX, '\0');
        ssize_t len = readlink(target.c_str(), link.data(), link.size());
        if (len < 0) return errno;
        if (static_cast<size_t>(len) >= link.size()) return ENAMETOOLONG;
        link.resize(static_cast<size_t>(len));
        target = link[0] == '/' ? link : directory_of(target) + link;
    }
}

// --- Names that stand for descriptors ----------------------------------------

// The descriptor number a name's last part spells (decimal digits only, as
// the kernel names the entries of /proc/self/fd), or -1.
int descriptor_number(const std::string& base) {
    if (base.empty() || base.size() > 9) return -1;
    int n = 0;
    for (char c : base) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The descriptor `name` stands for: N when the name, or a link its last part
// leads through, is an entry N of this process's own descriptor directory
// (/proc/self/fd, which /dev/fd and /dev/stdout lead to, /proc/<pid>/fd, or
// the thread's /proc/thread-self/fd);
// the directory is known by its device and inode, however it is reached.
// -1 for any other name, and where there is no /proc.
int named_descriptor(const char* name) {
    // The process's directory and its thread's are two directories with the
    // same entries.
    struct stat own, thread;
    if (stat("/proc/self/fd", &own) != 0) return -1;
    if (stat("/proc/thread-self/fd", &thread) != 0) thread = own;
    std::string path = name;
    for (int hops = 0; hops <= 40; hops++) {
        std::string where = directory_of(path);
        int n = descriptor_number(path.substr(where.size()));
        struct stat dir;
        if (n >= 0 && stat(where.empty() ? "." : where.c_str(), &dir) == 0 &&
            ((dir.st_dev == own.st_dev && dir.st_ino == own.st_ino) ||
             (dir.st_dev == thread.st_dev && dir.st_ino == thread.st_ino)))
            return n;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        std::string link(PATH_MAX, '\0');
        ssize_t len = readlink(path.c_str(), link.data(), link.size());
        if (len < 0 || static_cast<size_t>(len) >= link.size()) return -1;
        link.resize(static_cast<size_t>(len));
        path = link[0] == '/' ? link : where + link;
    }
    return -1;
}

mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Opens a FIFO or a device as it is: never created, truncated or recorded.
// Returns the descriptor, -1 with errno set, or -2 if the name turned out to
// be a regular file (it was replaced meanwhile).
int open_special(const char* name) {
    int fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        close(fd);
        return -2;
    }
    return fd;
}

} // namespace

int output_descriptor(const char* name) {
    int n = named_descriptor(name);
    if (n < 0) return -1;
    // Every descriptor the program opens itself is close-on-exec (the
    // placeholders on closed standard descriptors too), and none that is can
    // have come through exec: a descriptor without the flag is one the
    // program was started with.  Any other number names nothing the caller
    // gave, as for a process that has it closed, whatever the program holds
    // there now (the input, a placeholder).
    int flags = fcntl(n, F_GETFD);
    if (flags == -1 || (flags & FD_CLOEXEC)) fail_open(name, ENOENT);
    return n;
}

void open_output_descriptor(bstream& out, int fd, const char* name) {
    made_known = 0;
    pending = {};
    // A descriptor open for reading only would fail at the first write,
    // after the work: refuse it now.
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) fail_open(name, errno);
    if ((flags & O_ACCMODE) == O_RDONLY) fail_open(name, EBADF);
    // A copy, so that closing the output reports what the file system
    // reports; it shares the descriptor's file, position and O_APPEND.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) fail_open(name, errno);
    out.adopt_output(copy, name);
}

void open_output_file(bstream& out, const char* name) {
    made_known = 0;
    pending = {};
    for (int attempt = 0;; attempt++) {
        std::string target;
        struct stat st;
        bool exists = false;
        if (int err = resolve_output(name, target, st, exists)) fail_open(name, err);

        if (exists && !S_ISREG(st.st_mode)) {
            // A FIFO or a device; a directory or a socket is refused by open().
            int fd = open_special(name);
            if (fd == -1) fail_open(name, errno);
            if (fd == -2 && attempt < 3) continue;
            if (fd == -2) fail_open(name, EAGAIN);
            out.adopt_output(fd, name);
            return;
        }

        // The file is made beside the one it replaces: a rename within one
        // directory is what puts it in place at once.
        std::string where = directory_of(target);
        std::string base = target.substr(where.size());
        if (base.empty()) fail_open(name, EISDIR);
        std::string dir = where.empty()      ? "."
                          : where.size() > 1 ? where.substr(0, where.size() - 1)
                                             : where;

        mode_t mode = 0666 & ~current_umask();
        struct stat old {};
        if (exists) {
            // The file is replaced only where it could be written in place:
            // a read-only file (or one on a read-only mount, or immutable)
            // is refused now, as it always was, not at the end of the work.
            // Opening it for writing without truncation changes nothing.
            int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) fail_open(name, errno);
            bool regular = fstat(fd, &old) == 0 && S_ISREG(old.st_mode);
            close(fd);
            if (!regular && attempt < 3) continue; // replaced meanwhile
            if (!regular) fail_open(name, EAGAIN);
            mode = old.st_mode & 0777;
        }

        // ".NAME.tep-XXXXXX": hidden, and telling whose it is should a
        // crash leave it behind.  A name too long for that keeps as much of
        // its start as fits in a file name, cut between UTF-8 characters.
        const size_t name_max = 255;
        const std::string suffix = ".tep-XXXXXX";
        size_t keep = std::min(base.size(), name_max - 1 - suffix.size());
        for (int back = 0; back < 3 && keep > 0 && keep < base.size() &&
                           (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80;
             back++)
            keep--;
        std::string temp = where + "." + base.substr(0, keep) + suffix;
        if (temp.size() >= PATH_MAX) fail_open(name, ENAMETOOLONG);
        int fd;
        {
            // Created and recorded with no signal in between: an interrupt
            // can never leave behind a file it does not know of.
            signals_held held;
            fd = mkostemp(temp.data(), O_CLOEXEC);
            if (fd >= 0) record_made_file(temp.c_str(), fd);
        }
        if (fd < 0) {
            int err = errno;
            if (!exists) fail_open(name, err);
            // The file itself may be writable: say why it cannot be replaced.
            fail("Can't open output file '%s': can't create a file in its directory '%s': %s", name,
                 dir.c_str(), std::strerror(err));
        }
        struct stat now;
        if (exists && fstat(fd, &now) == 0 &&
            (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
            // The new file takes the old one's owner and group where this
            // user may give them (root may; anyone may give a group of their
            // own), and its permission bits in any case.
            if (fchown(fd, old.st_uid, old.st_gid) != 0)
                (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
        (void)!fchmod(fd, mode);
        out.adopt_output(fd, name);
        pending = {temp, target, name, dir};
        return;
    }
}

void sync_output(bool on) {
    sync_wanted = on;
}

void finish_output(bstream* out) {
    check_text_output();
    if (!out) return;
    bool ok = out->flush();
    if (ok && sync_wanted && !pending.temp.empty() && fsync(out->fd()) != 0) {
        // The new file must be on the disk before the old name is given to
        // it, so that a crash right after the rename finds one of them whole.
        note_write_error(errno);
        ok = false;
    }
    if (!out->close() || !ok) fail_write();
    if (pending.temp.empty()) return;
    {
        signals_held held;
        if (rename(pending.temp.c_str(), pending.target.c_str()) != 0) {
            int err = errno;
            fail("Can't put the output in place as '%s': %s", pending.shown.c_str(),
                 std::strerror(err));
        }
        made_known = 0;
    }
    std::string dir = pending.dir;
    std::string shown = pending.shown;
    pending = {};
    if (sync_wanted) {
        // The rename is an entry of the directory: on the disk once the
        // directory is.  A file system that cannot sync a directory says
        // EINVAL; nothing more can be done there.
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int err = fd < 0 ? errno : fsync(fd) != 0 ? errno : 0;
        if (fd >= 0) close(fd);
        if (err && err != EINVAL)
            fail("Can't sync the directory of '%s': %s", shown.c_str(), std::strerror(err));
    }
}

void forget_output() {
    made_known = 0;
    pending = {};
    sync_wanted = false;
    text_error = 0;
    if (text_stream) std::clearerr(text_stream);
}

void end_failed_run() {
    // Only the temporary file this run made is removed: never standard
    // output, a device, a FIFO, a link, the file being replaced, nor a name
    // whose opening failed or was refused.
    remove_made_file();
    pending = {};
}

std::FILE* text_output() {
    if (!text_stream) {
        cookie_io_functions_t io{};
        io.write = write_text;
        text_stream = fopencookie(nullptr, "w", io);
        if (!text_stream) return stdout;
        // Unbuffered: each piece reaches the descriptor when it is printed,
        // in its place among the messages on standard error.
        std::setvbuf(text_stream, nullptr, _IONBF, 0);
    }
    return text_stream;
}

bool text_output_failed() {
    return text_error != 0;
}

void check_text_output() {
    if (text_stream) std::fflush(text_stream);
    if (text_error) fail("write error: %s", std::strerror(text_error));
}

void guard_standard_descriptors() {
    // A program started with a standard stream closed (`>&-`) would
    // otherwise get descriptor 0, 1 or 2 for the first file it opens, and
    // write its reports and hints into the sound data.  The placeholder is
    // open the wrong way round: reading standard input, or writing standard
    // output, fails with EBADF as it would on the closed descriptor.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Close-on-exec like every descriptor the program opens, so that a
        // name such as /dev/stdout never stands for it (output_descriptor).
        int got = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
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
    signals_held held;
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sigfillset(&sa.sa_mask);
    for (int sig : ending_signals) install_handler(sig, sa);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) install_handler(sig, sa);
    // A write past the file size limit (ulimit -f) then fails with EFBIG and
    // ends the run with a message, like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
}
