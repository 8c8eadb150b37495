// scratch_file.cpp - the effects' unnamed temporary file and its messages.
#include "effects/scratch_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Every failure message comes through here; err 0 means a short read, which sets no errno, so the
// message ends "unexpected end of file" instead of a system reason.
[[noreturn]] void scratch_failure(const scratch_file& s, const char* what, int err) {
    fail("%s: %s temporary file in %s: %s", s.who, what, s.dir.c_str(),
         err ? std::strerror(err) : "unexpected end of file");
}

} // namespace

void scratch_file::open(const char* effect_name) {
    who = effect_name;
    dir = bstream::temp_directory();
    if (!file.open_temp())
        fail("%s: can't create temporary file in %s: %s", who, dir.c_str(), std::strerror(errno));
}

void scratch_file::append(const void* src, size_t n) {
    // Cleared so that a failing write that sets no errno reports EIO, not a code left over from an
    // earlier call.
    errno = 0;
    if (file.write(src, n) != n || file.error())
        scratch_failure(*this, "write error on", errno ? errno : EIO);
}

void scratch_file::write_at(const void* src, size_t n, int64_t offset) {
    errno = 0;
    // A failed seek is reported as a write error, since it only happens on the way to a write.
    if (file.seek(offset, SEEK_SET) != 0)
        scratch_failure(*this, "write error on", errno ? errno : EIO);
    append(src, n);
}

void scratch_file::read_at(void* dst, size_t n, int64_t offset) {
    // pending output is written first; a failing read ends the run there.
    flush();
    // Any count other than n fails, including a read that stops at the end of the file.
    if (file.read_at(dst, n, offset) != n) scratch_failure(*this, "read error from", 0);
}

void scratch_file::flush() {
    errno = 0;
    if (!file.flush()) scratch_failure(*this, "write error on", errno ? errno : EIO);
}
