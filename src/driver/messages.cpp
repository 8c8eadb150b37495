// messages.cpp - report, fail and usage, and text kept for the whole run.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "driver/run.h"

namespace {

fail_handler custom_fail = nullptr;

// The output file this run created (or truncated), if any: the only file
// fail() may remove.
std::string created_output;
bool output_created = false;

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

void note_output_created(const char* path) {
    if (path) {
        created_output = path;
        output_created = true;
    } else {
        created_output.clear();
        output_created = false;
    }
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
    // Only a file this run opened for writing is removed: never standard
    // output, never a name whose opening failed or was refused.
    if (output_created) std::remove(created_output.c_str());
    std::fflush(stdout);
    std::exit(2);
}

void fail_write() {
    fail("Error writing sample file.  You are probably out of disk space.");
}

std::FILE* hint_stream() {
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
