// support.h - helpers shared by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/run.h"

struct count_header;

namespace tst {

// The usage summary a command-line error prints on standard error, before
// its "Failed at:" line.
inline const std::string USAGE =
    "Usage: [ -V -S ] [ fopts ] ifile [ fopts ] ofile [ effect [ effopts ] ]\n"
    "fopts: -r rate -v volume -c channels -s/-u/-U/-A -b/-w/-l/-f/-d/-D -x\n"
    "effects and effopts: various";

// The result of running a program.
struct run_result {
    int status = -1; // exit status, or 128 + signal
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the built tep with the given words (argv[0] is "tep"), standard
// input from `input`, in directory `cwd` (empty: the current one).
run_result tep(const std::vector<std::string>& args, const std::string& input = "",
               const std::string& cwd = "");

// Runs tep through a shell that closes some of its standard descriptors
// (`redirections` such as ">&- 2>&-"), standard input from `input`.
run_result tep_closed(const std::string& redirections, const std::vector<std::string>& args,
                      const std::string& input = "");

// A file the program refuses to read: `tep DIR/name DIR/output`, in a fresh
// directory DIR holding `bytes` as `name`, ends with status 2 and the
// message alone on standard error, and leaves only the input there.
void expect_input_refused(const std::string& name, const std::string& bytes,
                          const std::string& output, const std::string& message);

// Runs tep under a file-size limit of 16 blocks (ulimit -f 16), with the
// signal the limit raises ignored, so that a write past it fails as a
// full disk does ("File too large"); TMPDIR is `tmpdir` if one is given.
run_result tep_with_small_file_limit(const std::vector<std::string>& args,
                                     const std::string& tmpdir = "");

// Runs any program found on PATH (or an absolute path) the same way.
run_result run(const std::vector<std::string>& argv, const std::string& input = "",
               const std::string& cwd = "");

// True if a program is on PATH.
bool have_program(const std::string& name);

// A fresh empty directory, removed with its contents when destroyed.
class tempdir {
  public:
    tempdir();
    ~tempdir();
    tempdir(const tempdir&) = delete;
    tempdir& operator=(const tempdir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> list() const;

  private:
    std::string path_;
};

// Tests of counts past 32 bits write files of 4 to 8 GiB, minutes of disk
// writing: they run only when TEP_LARGE_FILE_TESTS is set in the environment and
// the file system under `dir` has `bytes` free (with a margin); returns the
// reason when not.  Run them by their programs, which have no time limit:
//   TEP_LARGE_FILE_TESTS=1 build/tests/test_smp --gtest_filter='*Beyond32*'
// (CTest stops any test after 300 s).
std::string large_file_refusal(const std::string& dir, uint64_t bytes);

// Makes `path` a sparse file of `bytes` zero bytes; false if the file
// system refuses.
bool sparse_file(const std::string& path, uint64_t bytes);

// The input of a test of counts past 32 bits: makes `path` a sparse file of
// `bytes` zero bytes and returns "", or returns why the test cannot run
// (built with the sanitizers, which make writing 4 GiB too slow; the
// refusals of large_file_refusal, for the directory of `path`; no sparse
// files).  The test skips with TST_LARGE_INPUT.
std::string large_input(const std::string& path, uint64_t bytes);

// The warning (a line of standard error) of an input that ends before the
// frames its header promised.
std::string premature_end(const std::string& path, uint64_t promised, uint64_t read);

// Makes the "full" device (every write fails with ENOSPC) at `path`, in a
// temporary directory (never the machine's /dev/full); false where making
// device nodes is not permitted.
bool make_full_device(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// The bytes of a header built by the writers' header functions
// (formats/headers.h).
std::string header_bytes(const count_header& h);

// Builds byte strings for fixtures: Bytes().tag("RIFF").le32(36)...
class Bytes {
  public:
    Bytes& tag(const std::string& s) {
        data_ += s;
        return *this;
    }
    Bytes& u8(unsigned v) {
        data_ += static_cast<char>(v & 0xFF);
        return *this;
    }
    Bytes& le16(unsigned v) { return u8(v).u8(v >> 8); }
    Bytes& be16(unsigned v) { return u8(v >> 8).u8(v); }
    Bytes& le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    Bytes& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
    Bytes& zeros(size_t n) {
        data_.append(n, '\0');
        return *this;
    }
    Bytes& fill(size_t n, char c) {
        data_.append(n, c);
        return *this;
    }
    Bytes& raw(const std::string& s) {
        data_ += s;
        return *this;
    }
    Bytes& s16le(const std::vector<int16_t>& v) {
        for (int16_t x : v) le16(static_cast<uint16_t>(x));
        return *this;
    }
    Bytes& s16be(const std::vector<int16_t>& v) {
        for (int16_t x : v) be16(static_cast<uint16_t>(x));
        return *this;
    }
    const std::string& str() const { return data_; }
    operator std::string() const { return data_; }
    size_t size() const { return data_.size(); }

  private:
    std::string data_;
};

// RIFF and IFF chunks: the four-character `id`, the size of `body` in 32
// bits (little-endian in RIFF, big-endian in IFF), the body, and a zero pad
// byte after an odd body, which the size does not count.  A fixture whose
// sizes are wrong on purpose writes them by hand.
Bytes riff_chunk(const std::string& id, const std::string& body);

// An au file of two 16-bit samples at 8000 Hz whose info text (its comment)
// is `text`, padded with NULs as the header wants.
std::string au_with_comment(const std::string& text);
Bytes iff_chunk(const std::string& id, const std::string& body);

// A RIFF WAVE file: "RIFF", the length 4 + the size of `chunks`, "WAVE",
// then `chunks` as they are.
Bytes wav_file(const std::string& chunks);

// The 16-byte body of a format chunk: the format tag, channels, rate, the
// bytes a second and a frame worked out from `bits` (rate * channels *
// bits / 8 in 32-bit arithmetic, channels * bits / 8 cut to 16), and bits.
Bytes fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits);
// The whole format chunk of that body: "fmt ", 16, the body.
Bytes fmt_chunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits);

// An IFF file: "FORM", the length 4 + the size of `chunks` (big-endian),
// the form type, then `chunks` as they are.
Bytes iff_form(const std::string& type, const std::string& chunks);

// The 80-bit extended form of a whole number, worked out independently of
// the program: the exponent (biased by 16383) is the position of the
// highest set bit, the mantissa the value shifted so that this bit is the
// top bit of 64 (the integer bit); 0 is ten zero bytes.
std::string extended(uint32_t n);

// An AIFF COMM chunk of 18 bytes: channels, frames, bits and the rate as
// an extended number.
Bytes aiff_comm(uint16_t channels, uint32_t frames, uint16_t bits, uint32_t rate);

// Headerless little-endian signed 16-bit data of the given values.
std::string s16le(const std::vector<int16_t>& v);
std::vector<int16_t> from_s16le(const std::string& bytes);

// A deterministic test signal: a mix of two sines with a little noise, in
// 16-bit values, `frames` frames of `channels` interleaved channels.
std::vector<int16_t> test_signal(size_t frames, int channels = 1, uint32_t seed = 1);

// Runs a short python3 script (the system /usr/bin/python3, which has the
// Debian soundfile and numpy modules) and returns its result.
run_result python(const std::string& script, const std::string& input = "");

// fail() as an exception, for as long as the guard lives: the library's
// own guard and exception, under the names the tests use.
using fatal_error = run_failed;
using fail_guard = fail_to_exception;

// Reads bytes through the library as a conversion reads its input (the
// input session): the type and the given parameters, begin_read, then
// reads in requests of `chunk` samples until 0, end_read.  The parameters
// are returned as begin_read left them, before the driver's check; the
// comment is "input" unless the file has one.  A fatal error is thrown as
// fatal_error, after the handler has let go of what it holds.
struct decoded {
    signalspec spec;
    std::vector<sample> samples;
    std::string comment;
};
decoded read_with_library(const std::string& type, const std::string& bytes, int chunk = 512,
                          const signalspec& given = signalspec{});

// The message of the fatal error read_with_library meets on these bytes,
// or "(no failure)".
std::string read_failure(const std::string& type, const std::string& bytes,
                         const signalspec& given = signalspec{});

// 16-bit values as samples: each value in the upper half.
std::vector<sample> widen16(const std::vector<int16_t>& v);

// A file read by libsndfile (python3-soundfile) as 16-bit values.
struct soundfile_read {
    run_result run;   // the python run
    std::string head; // "RATE SHAPE", the shape as numpy prints it: "(3000, 2)", "(1001,)"
    std::vector<int16_t> values; // interleaved
};
soundfile_read read_with_soundfile(const std::string& path);

// The frame bytes of a WAV file as Python's wave module reads them;
// expects the python run to succeed.
std::string wave_frames(const std::string& path);

} // namespace tst

// Skips the test unless tst::large_input made its input.
#define TST_LARGE_INPUT(path, bytes)                                                               \
    do {                                                                                           \
        const std::string tst_why_ = ::tst::large_input(path, bytes);                              \
        if (!tst_why_.empty()) GTEST_SKIP() << tst_why_;                                           \
    } while (0)
