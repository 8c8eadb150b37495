// messages.cpp - fail, report and warn, and text kept for the whole
// run.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "core/messages.h"

namespace {

fail_handler custom_fail = nullptr;
void (*fail_cleanup)() = nullptr;
bool reporting_on = false;
int write_error = 0;        // the reason of the last failed write
std::FILE* hints = nullptr; // nullptr: standard output
void (*before_message)() = nullptr;

// Whatever the application keeps on the terminal (a progress line) makes
// way before a message is printed.
void make_way() {
    if (before_message) before_message();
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

[[noreturn]] void throw_run_failed(const char* message) {
    throw run_failed{message};
}

} // namespace

void set_fail_handler(fail_handler h) {
    custom_fail = h;
}

void set_fail_cleanup(void (*cleanup)()) {
    fail_cleanup = cleanup;
}

void set_reporting(bool on) {
    reporting_on = on;
}

void set_hint_stream(std::FILE* f) {
    hints = f;
}

void set_before_message(void (*hook)()) {
    before_message = hook;
}

std::FILE* hint_stream() {
    make_way();
    return hints ? hints : stdout;
}

fail_to_exception::fail_to_exception() : previous_(custom_fail) {
    custom_fail = throw_run_failed;
}

fail_to_exception::~fail_to_exception() {
    custom_fail = previous_;
}

void report(const char* fmt, ...) {
    if (!reporting_on) return;
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    msg += '\n';
    make_way();
    std::fputs(msg.c_str(), stderr);
}

void warn(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = "Warning: " + vformat(fmt, ap) + '\n';
    va_end(ap);
    make_way();
    std::fputs(msg.c_str(), stderr);
}

void warn_length(const char* format_name, uint64_t samples, const char* how) {
    warn("the %s header cannot state the full length of this sound (%llu samples); %s", format_name,
         static_cast<unsigned long long>(samples), how);
}

void warn_short_input(const char* path, uint64_t promised_frames, uint64_t read_frames) {
    warn("premature end of file %s: its header promised %llu frames, %llu were read", path,
         static_cast<unsigned long long>(promised_frames),
         static_cast<unsigned long long>(read_frames));
}

void fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    make_way();
    if (custom_fail) {
        custom_fail(msg.c_str());
        std::abort(); // a handler must not return
    }
    msg += '\n';
    std::fputs(msg.c_str(), stderr);
    if (fail_cleanup) fail_cleanup();
    std::fflush(stdout);
    std::exit(2);
}

void note_write_error(int err) {
    write_error = err;
}

void fail_write() {
    // A full disk is by far the usual cause; any other reason (a file size
    // limit, a closed descriptor, a failing device) is named as it is.
    if (write_error == 0 || write_error == ENOSPC || write_error == EDQUOT)
        fail("Error writing sample file.  You are probably out of disk space.");
    fail("Error writing sample file: %s", std::strerror(write_error));
}

const char* keep_text(const char* data, size_t len) {
    kept_texts().emplace_back(data, len);
    return kept_texts().back().c_str();
}

void forget_texts() {
    kept_texts().clear();
}
