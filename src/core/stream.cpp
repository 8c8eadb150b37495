// stream.cpp - buffered byte stream over a file descriptor or a memory copy.
//
// The buffer holds either bytes read ahead (reading) or bytes not yet
// written (writing); switching direction flushes or drops it.  `bufpos_` is
// the file offset of buf_[0], so the logical position is bufpos_ + rpos_
// while reading and bufpos_ + wlen_ while writing.
#include "core/stream.h"
#include "core/contract.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bstream::~bstream() {
    if (kind_ == kind::descriptor && owned_) ::close(fd_);
}

void bstream::init_after_open(int fd, bool owned) {
    kind_ = fd >= 0 ? kind::descriptor : kind::memory;
    fd_ = fd;
    owned_ = owned;
    eof_ = err_ = false;
    mode_ = mode::idle;
    rpos_ = rend_ = wlen_ = 0;
    bufpos_ = 0;
    // One buffer for the stream's life: kept over close() and reopening.
    if (!buf_) buf_ = std::make_unique_for_overwrite<unsigned char[]>(BUFSIZE);
    struct stat st;
    seekable_ = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (seekable_) {
        off_t here = lseek(fd, 0, SEEK_CUR);
        if (here < 0)
            seekable_ = false;
        else
            bufpos_ = here;
    }
}

bool bstream::open_read(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A directory opens for reading, but every read of it fails.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return false;
    }
    init_after_open(fd, true);
    role_ = role::input;
    name_ = path;
    return true;
}

bool bstream::open_write(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    init_after_open(fd, true);
    role_ = role::output;
    name_ = path;
    return true;
}

// An output handed over as a descriptor can go back to its header only if
// the header is the file's start.  One opened for appending (the shell's
// `>> file`) writes every byte at the file's end, wherever the stream seeks,
// so a header patched at the end would be added after the sound; one that
// already holds bytes before ours (`{ echo; tep ... -; } > file`) would have
// them overwritten by the header.  Such an output is written as a pipe is.
namespace {
bool header_cannot_be_patched(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return (flags != -1 && (flags & O_APPEND)) || lseek(fd, 0, SEEK_CUR) != 0;
}
} // namespace

void bstream::adopt_output(int fd, const char* name) {
    init_after_open(fd, true);
    if (header_cannot_be_patched(fd)) seekable_ = false;
    role_ = role::output;
    name_ = std::string(name); // see attach()
}

const char* bstream::temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

bool bstream::open_temp() {
    std::string name = std::string(temp_directory()) + "/tepXXXXXX";
    // Unlinked at once: the file vanishes when closed, whatever ends the run.
    // Signals are held back between the two calls, so the name never
    // outlives the process.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    int saved = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    if (fd < 0) return false;
    init_after_open(fd, true);
    role_ = role::scratch;
    name_.clear();
    return true;
}

void bstream::attach(int fd, const char* name) {
    init_after_open(fd, false);
    role_ = role::input;
    // Assigned from a temporary: copying a one-letter literal over the string
    // in place draws a false -Wrestrict warning from GCC 12 at -O3.
    name_ = std::string(name);
}

void bstream::attach_stdin() {
    attach(0, "-");
}
void bstream::attach_stdout() {
    init_after_open(1, false);
    if (header_cannot_be_patched(1)) seekable_ = false;
    role_ = role::output;
    name_ = std::string("-"); // from a temporary, as in attach()
}

bool bstream::open_memory(std::span<const unsigned char> bytes) {
    mem_.assign(bytes.begin(), bytes.end());
    memoff_ = 0;
    init_after_open(-1, false);
    seekable_ = true;
    role_ = role::input;
    name_ = "input";
    return true;
}

void bstream::fail_read(int err) const {
    switch (role_) {
    case role::input:
        fail("Error reading input file '%s': %s", name_.c_str(), std::strerror(err));
    case role::output:
        fail("Error reading output file '%s': %s", name_.c_str(), std::strerror(err));
    case role::scratch:
        break;
    }
    fail("Error reading temporary file: %s", std::strerror(err));
}

// Reads at least `want` bytes into buf_ (from rend_ on) unless the source
// ends first.  A read error is fatal: taken as the end of the data, it
// would end the run with a truncated result reported as a success.
bool bstream::fill() {
    if (kind_ == kind::memory) {
        size_t room = BUFSIZE - rend_;
        size_t n = std::min(room, mem_.size() - memoff_);
        if (n) std::memcpy(buf_.get() + rend_, mem_.data() + memoff_, n);
        memoff_ += n;
        rend_ += n;
        if (n == 0) eof_ = true;
        return true;
    }
    // The first fill of a stream keeps reading until PROBE_KEEP bytes are in
    // (a pipe may deliver less per call), so that those bytes can be
    // revisited even when the stream cannot seek.
    size_t want = (bufpos_ == 0 && rend_ == 0 && !seekable_) ? PROBE_KEEP : 1;
    size_t got = 0;
    while (got < want && rend_ < BUFSIZE) {
        ssize_t n = ::read(fd_, buf_.get() + rend_, BUFSIZE - rend_);
        if (n < 0) {
            if (errno == EINTR) continue;
            err_ = true;
            fail_read(errno);
        }
        if (n == 0) {
            if (got == 0) eof_ = true;
            break;
        }
        rend_ += static_cast<size_t>(n);
        got += static_cast<size_t>(n);
    }
    return true;
}

void bstream::drop_read_buffer() {
    bufpos_ += static_cast<int64_t>(rpos_);
    rpos_ = rend_ = 0;
}

int bstream::getc_slow() {
    if (kind_ == kind::closed) {
        eof_ = true;
        return EOF;
    }
    if (mode_ == mode::writing && !flush()) return EOF;
    mode_ = mode::reading;
    if (rpos_ >= rend_) {
        // Keep the start of a non-seekable stream in the buffer for probing.
        if (!(bufpos_ == 0 && !seekable_ && rend_ < PROBE_KEEP && rend_ < BUFSIZE))
            drop_read_buffer();
        if (!fill() || rpos_ >= rend_) {
            eof_ = true;
            return EOF;
        }
    }
    return buf_[rpos_++];
}

size_t bstream::read(void* dst, size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    size_t done = 0;
    if (mode_ == mode::reading) {
        size_t k = std::min(n, rend_ - rpos_);
        std::memcpy(out, buf_.get() + rpos_, k);
        rpos_ += k;
        done = k;
    }
    while (done < n) {
        int c = getc_slow(); // refills the buffer
        if (c == EOF) break;
        out[done++] = static_cast<unsigned char>(c);
        size_t k = std::min(n - done, rend_ - rpos_);
        std::memcpy(out + done, buf_.get() + rpos_, k);
        rpos_ += k;
        done += k;
    }
    return done;
}

size_t bstream::peek(void* dst, size_t n) {
    if (kind_ == kind::closed || n > PROBE_KEEP) return 0;
    if (mode_ == mode::writing && !flush()) return 0;
    if (mode_ != mode::reading) {
        drop_read_buffer();
        mode_ = mode::reading;
    }
    while (rend_ - rpos_ < n) {
        // Room behind the bytes still unread: move them to the front.
        if (BUFSIZE - rend_ < n) {
            std::memmove(buf_.get(), buf_.get() + rpos_, rend_ - rpos_);
            bufpos_ += static_cast<int64_t>(rpos_);
            rend_ -= rpos_;
            rpos_ = 0;
        }
        const size_t before = rend_;
        fill();
        if (rend_ == before) break; // the end of the data
    }
    eof_ = false;
    const size_t k = std::min(n, rend_ - rpos_);
    std::memcpy(dst, buf_.get() + rpos_, k);
    return k;
}

size_t bstream::read_at(void* dst, size_t n, int64_t offset) {
    if (offset < 0 || (mode_ == mode::writing && !flush())) return 0;
    auto* out = static_cast<unsigned char*>(dst);
    size_t done = 0;
    if (kind_ == kind::memory) {
        if (static_cast<uint64_t>(offset) < mem_.size()) {
            done = std::min(n, mem_.size() - static_cast<size_t>(offset));
            std::memcpy(out, mem_.data() + offset, done);
        }
        return done;
    }
    while (done < n) {
        ssize_t k = ::pread(fd_, out + done, n - done, offset + static_cast<int64_t>(done));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) fail_read(errno);
        if (k == 0) break;
        done += static_cast<size_t>(k);
    }
    return done;
}

bool bstream::to_writing() {
    if (kind_ != kind::descriptor) {
        err_ = true;
        note_write_error(0);
        return false;
    }
    if (mode_ == mode::reading) {
        // Drop read-ahead: put the descriptor where the reader is.
        int64_t pos = bufpos_ + static_cast<int64_t>(rpos_);
        if (rend_ != rpos_) {
            if (!seekable_ || lseek(fd_, pos, SEEK_SET) < 0) {
                err_ = true;
                note_write_error(seekable_ ? errno : 0);
                return false;
            }
        }
        bufpos_ = pos;
        rpos_ = rend_ = 0;
    }
    mode_ = mode::writing;
    return true;
}

bool bstream::flush() {
    if (mode_ != mode::writing || wlen_ == 0) return !err_;
    size_t off = 0;
    while (off < wlen_) {
        ssize_t n = ::write(fd_, buf_.get() + off, wlen_ - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            err_ = true;
            note_write_error(errno);
            break;
        }
        off += static_cast<size_t>(n);
    }
    bufpos_ += static_cast<int64_t>(wlen_);
    wlen_ = 0;
    return !err_;
}

size_t bstream::write(const void* src, size_t n) {
    if (mode_ != mode::writing && !to_writing()) return 0;
    const auto* in = static_cast<const unsigned char*>(src);
    size_t done = 0;
    while (done < n) {
        if (wlen_ == BUFSIZE && !flush()) return done;
        size_t k = std::min(n - done, BUFSIZE - wlen_);
        std::memcpy(buf_.get() + wlen_, in + done, k);
        wlen_ += k;
        done += k;
    }
    return done;
}

unsigned char* bstream::write_room(size_t n) {
    if (err_ || n > BUFSIZE) return nullptr;
    if (mode_ != mode::writing && !to_writing()) return nullptr;
    if (BUFSIZE - wlen_ < n && !flush()) return nullptr;
    return buf_.get() + wlen_;
}

int bstream::putc_slow(int c) {
    unsigned char b = static_cast<unsigned char>(c);
    return write(&b, 1) == 1 ? b : EOF;
}

int bstream::printf(const char* fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int len = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (len < 0) return len;
    if (static_cast<size_t>(len) < sizeof small) return write(small, len) == size_t(len) ? len : -1;
    std::string big(static_cast<size_t>(len) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    return write(big.data(), len) == size_t(len) ? len : -1;
}

int64_t bstream::tell() const {
    if (mode_ == mode::writing) return bufpos_ + static_cast<int64_t>(wlen_);
    return bufpos_ + static_cast<int64_t>(rpos_);
}

int bstream::seek(int64_t offset, int whence) {
    if (kind_ == kind::closed) return -1;
    int64_t target;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = tell() + offset;
    else if (whence == SEEK_END) {
        if (!seekable_) return -1;
        if (mode_ == mode::writing && !flush()) return -1;
        int64_t end;
        if (kind_ == kind::memory)
            end = static_cast<int64_t>(mem_.size());
        else {
            struct stat st;
            if (fstat(fd_, &st) != 0) return -1;
            end = st.st_size;
        }
        target = end + offset;
    } else
        return -1;
    if (target < 0) return -1;

    // Inside the read buffer: just move (this is also how a pipe rewinds
    // over the bytes kept from its start).
    if (mode_ == mode::reading && target >= bufpos_ &&
        target <= bufpos_ + static_cast<int64_t>(rend_)) {
        rpos_ = static_cast<size_t>(target - bufpos_);
        eof_ = false;
        return 0;
    }
    if (!seekable_) {
        // Forward only: read and discard.
        if (mode_ == mode::writing || target < tell()) return -1;
        int64_t skip = target - tell();
        while (skip > 0) {
            if (getc() == EOF) return -1;
            --skip;
            size_t k = static_cast<size_t>(std::min<int64_t>(skip, rend_ - rpos_));
            rpos_ += k;
            skip -= static_cast<int64_t>(k);
        }
        eof_ = false;
        return 0;
    }
    if (mode_ == mode::writing && !flush()) return -1;
    if (kind_ == kind::memory)
        memoff_ = static_cast<size_t>(std::min<int64_t>(target, static_cast<int64_t>(mem_.size())));
    else if (lseek(fd_, target, SEEK_SET) < 0)
        return -1;
    bufpos_ = target;
    rpos_ = rend_ = wlen_ = 0;
    if (mode_ == mode::reading) mode_ = mode::idle;
    eof_ = false;
    return 0;
}

bool bstream::close() {
    bool ok = true;
    if (kind_ == kind::closed) return true;
    if (mode_ == mode::writing) ok = flush();
    if (err_) ok = false;
    if (kind_ == kind::descriptor && owned_ && ::close(fd_) != 0) {
        // A file system may report a failed write only now (NFS, quotas).
        if (role_ != role::input) note_write_error(errno);
        ok = false;
    }
    kind_ = kind::closed;
    fd_ = -1;
    owned_ = false;
    mode_ = mode::idle;
    rpos_ = rend_ = wlen_ = 0;
    mem_ = {};
    memoff_ = 0;
    return ok;
}
