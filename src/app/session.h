// session.h - one file read or written as a conversion does it: the input
// session (open, resolve, begin_read, check, read, end_read) for the run,
// --info, the tests and the fuzz harnesses, and the output session (open,
// resolve, begin_write, check, write, end_write, put in place) for the run
// and the tests.  Below the chain and the command line: it calls neither.
#pragma once

#include <span>
#include <vector>

#include "core/contract.h"

// The type named by a file name's suffix: the text after the last '.' of
// the part after the last '/'; nullptr when that part has no '.'.
const char* type_from_name(const char* name);

// Finds the row of ft.type_name and stores it in ft.handler, failing for a
// type not given or not known.
void resolve_type(audiostream& ft);

// The checks every file's parameters pass once its header is read or
// written: a rate in range, a size and a style given, a channel count of at
// least 1 (1 when none was given).
void check_params(audiostream& ft);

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
    // ("Can't open input file ..."): the record's path is the name,
    // canseek tells whether the stream can be repositioned, and a type not
    // given is the name's suffix, else "auto" (the record points into
    // `name`, which must outlive the session).
    void open_file(const char* name);
    // A copy of `bytes`, repositionable; `path` names it in messages (and a
    // handler that opens its file again by name, 8svx, opens that).
    void open_memory(std::span<const unsigned char> bytes, const char* path);
    // Resolves the type (a failure here comes before any byte is read).
    void resolve();
    // Resolves the type, runs begin_read and, with `check`, check_params.
    void begin(bool check = true);
    // The handler's next read into buf, of at most `len` samples: its count
    // as given (a handler that breaks its contract may return more), 0 at
    // the end.
    int32_t read(sample* buf, int32_t len);
    // end_read (unless `read_to_end` is false: the reading stopped early,
    // and the handler's checks are about the whole data); then the state
    // is released and the stream closed.
    void finish(bool read_to_end = true);

    // The record: before begin() a caller may set its options and comment;
    // after it, the parameters, handler and comment are the file's.
    audiostream& record() { return rec_; }

  private:
    void close();

    bstream stream_;
    audiostream rec_;
};

// An output file written as a conversion writes it: opened once the whole
// command line is accepted (a regular file under a temporary name, put in
// place by finish()), the type resolved, the parameters the options did not
// give taken from the input, begin_write, the checks, writes, end_write.
// The session owns the record and its stream; going out of scope releases
// the handler's state and closes the stream without putting anything in
// place (the clean-up of a failed run removes what it made).
class output_session {
  public:
    output_session();
    ~output_session();
    output_session(const output_session&) = delete;
    output_session& operator=(const output_session&) = delete;

    // Opens `name` ("-": standard output; a name that stands for a
    // descriptor the program was started with: that descriptor; else the
    // file), failing with "Can't open output file ..." (also when it is the
    // file `input` reads).  The record's path is the name, canseek tells
    // whether the stream can be repositioned, and a type not given is the
    // name's suffix (the record points into `name`, which must outlive
    // the session).  Returns true when the output is written where
    // standard output goes: hints must not go into the sound there.
    bool open_file(const char* name, const bstream* input = nullptr);
    // Resolves the type (a failure here comes before any byte is written).
    void resolve();
    // Resolves the type, gives the record what it lacks from `input` (the
    // rate, size, style, channels and comment), runs begin_write and, with
    // `check`, check_params.
    void begin(const audiostream* input = nullptr, bool check = true);
    // The handler's write of `len` samples.
    void write(const sample* buf, int32_t len);
    // end_write; then the state is released, and the file closed and put
    // in place (finish_output).
    void finish();

    audiostream& record() { return rec_; }

    // The tags begin() gives the record: the input's (unless carry_tags is
    // false), then each edit in order, "KEY=VALUE" or "KEY=" (removes).
    bool carry_tags = true;
    std::vector<const char*> tag_edits;

  private:
    bstream stream_;
    audiostream rec_;
};
