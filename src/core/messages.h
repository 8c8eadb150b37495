// messages.h - how a run speaks: failures, reports and warnings, all on
// standard error, and the texts kept for the whole run.
// Handlers call these; the application sets, through the setters at the
// end, what a failure must clean up and how chatty the run is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// fail() prints the message and a newline on standard error, runs the
// clean-up the application registered (closing the files, removing what
// the run made) and exits with status 2.
[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The message every writer gives when the stream reports an error: "Error
// writing sample file.  You are probably out of disk space." for a full
// disk (or none known), "Error writing sample file: <reason>" otherwise.
[[noreturn]] void fail_write();
// Streams pass the system's reason for a failed write here (0: none known);
// fail_write() names the last one.
void note_write_error(int err);
// report() prints only with -V.
void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// warn() prints "Warning: ", the message and a newline on standard error,
// with or without -V: the run goes on, but the user must know.
void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The warning of a writer whose header fields cannot count `samples`; `how`
// says what was written instead.
void warn_length(const char* format_name, uint64_t samples, const char* how);
// The warning of a reader whose file ends before the count its header
// states: the run goes on with what the file holds.
void warn_short_input(const char* path, uint64_t promised_frames, uint64_t read_frames);

// Keeps a copy of a text for the rest of the run (for comments read from
// headers) and returns it.
const char* keep_text(const char* data, size_t len);
// Drops the kept texts (between the files of --info).
void forget_texts();

// Where hints meant for the user go (stat's summary, auto's notice):
// standard output unless the application said otherwise.  Asking for it
// runs the set_before_message hook, as the caller is about to print.
std::FILE* hint_stream();

// --- Set by the application ---

// Whether report() prints.
void set_reporting(bool on);
// The stream hint_stream() returns.
void set_hint_stream(std::FILE* f);
// Run before fail(), warn() and report() print anything, and when
// hint_stream() is asked for: the application erases what it keeps drawn
// on the terminal (the progress line), so that no message starts in the
// middle of it.  nullptr: nothing.
void set_before_message(void (*hook)());
// Run by fail() after the message is printed and before the exit: closes
// the run's files and removes what the run made.  nullptr: nothing.
void set_fail_cleanup(void (*cleanup)());

// A program that embeds the library (--info, a test, a fuzz harness) may
// take over the end of a failed run: the handler gets the finished message
// and must not return (it may throw).  nullptr restores the normal
// behaviour.
using fail_handler = void (*)(const char* message);
void set_fail_handler(fail_handler h);

// The message of a failure turned into an exception by fail_to_exception.
struct run_failed {
    std::string message;
};

// While it lives, fail() throws run_failed instead of ending the program;
// the previous handler comes back when it goes.  The caller resets the
// records it used (their slots free the handlers' state).
class fail_to_exception {
  public:
    fail_to_exception();
    ~fail_to_exception();
    fail_to_exception(const fail_to_exception&) = delete;
    fail_to_exception& operator=(const fail_to_exception&) = delete;

  private:
    fail_handler previous_;
};
