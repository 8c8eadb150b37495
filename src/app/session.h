// session.h - one input file read as a conversion reads it, for the
// programs that read files without converting them: --info, the tests and
// the fuzz harnesses.
#pragma once

#include <span>

#include "core/contract.h"

// Opens the input `name` ("-": standard input) on ft's stream as a
// conversion does, failing with "Can't open input file ...": ft's path is
// the name, canseek tells whether the stream can be repositioned, and a type
// not given is the name's suffix, else "auto".
void open_input(audiostream& ft, const char* name);

// What is known of an input before its header is read: the options of the
// command line, or what a test or a harness gives.
struct input_options {
    signalspec given;                // rate 0 and -1: not given
    bool byteswap = false;           // -x
    const char* type_name = nullptr; // -t; none: the name's suffix, else "auto"
};

// The steps are those of a conversion: open the stream, resolve the type,
// begin_read, check the parameters, read blocks until 0, end_read.  The
// session owns the record and its stream, and however it ends (finish(), a
// failure that fail_to_exception turned into an exception, or simply going
// out of scope) the handler's state is released and the stream closed.
//
// A failure inside fail() ends the program unless the caller holds a
// fail_to_exception; the session does not decide that for its caller.
class input_session {
  public:
    explicit input_session(const input_options& options = {});
    ~input_session();
    input_session(const input_session&) = delete;
    input_session& operator=(const input_session&) = delete;

    // The named file, "-" for standard input; fails as a conversion does
    // ("Can't open input file ...").
    void open_file(const char* name);
    // A copy of `bytes`, repositionable; `path` names it in messages (and a
    // handler that opens its file again by name, 8svx, opens that).
    void open_memory(std::span<const unsigned char> bytes, const char* path);
    // Resolves the type, runs begin_read and, with `check`, check_params.
    void begin(bool check = true);
    // The handler's next read into buf, of at most `len` samples: its count
    // as given (a handler that breaks its contract may return more), 0 at
    // the end.
    int32_t read(sample* buf, int32_t len);
    // end_read; then the state is released and the stream closed.
    void finish();

    // The record: before begin() a caller may set its comment; after it,
    // the parameters, handler and comment are the file's.
    audiostream& record() { return rec_; }

  private:
    void close();

    bstream stream_;
    audiostream rec_;
};
