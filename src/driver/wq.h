// wq.h - the contract between the driver and every format and effect
// handler: the records, codes and tables, and the few services of the run
// that a handler may call.  The driver's own run state is in run.h, which
// no handler includes.
//
// A run owns three records: the input and output `audiostream` and the one
// `effectinst`.  The driver finds a handler by name in `format_table` or
// `effect_table`, stores the row in the record and calls the row's
// operations with the record as first argument.  A handler keeps its own
// state in the record's private area, reached through priv<T>().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include "driver/stream.h"

// One sample: a signed 32-bit integer, left-aligned (an 8-bit file value v
// travels as v << 24, a 16-bit one as v << 16).  Channels are interleaved.
using sample = int32_t;

constexpr int PRIVSIZE = 100;
constexpr int BLOCKLEN = 512;

// Size codes.  There is no code 0 or 3.
constexpr int16_t SIZE_8BIT = 1;
constexpr int16_t SIZE_16BIT = 2;
constexpr int16_t SIZE_32BIT = 4;
constexpr int16_t SIZE_FLOAT32 = 5;
constexpr int16_t SIZE_FLOAT64 = 6;
constexpr int16_t SIZE_IEEE = 7;

// Style codes.
constexpr int16_t STYLE_UNSIGNED = 1;
constexpr int16_t STYLE_SIGNED = 2;
constexpr int16_t STYLE_ULAW = 3;
constexpr int16_t STYLE_ALAW = 4;

// Effect capability bits.
constexpr uint16_t CHGCHAN = 1;  // may change the channel count
constexpr uint16_t CHGRATE = 2;  // may change the sample rate
constexpr uint16_t PASSTHRU = 4; // output samples equal input samples

// Display names of the size and style codes ("NONSENSE!" for anything else).
const char* size_label(int code);
const char* style_label(int code);

// rate 0 and size/style/channels -1 mean "not given".
struct signalspec {
    int32_t rate = 0;
    int16_t size = -1;
    int16_t style = -1;
    int16_t channels = -1;
};

struct formatdef;
struct effectdef;

// One open sound file.  The signalspec comes first, so a stream can be used
// wherever its signalspec is wanted.
struct audiostream : signalspec {
    uint8_t byteswap = 0; // sample words are in the order opposite to the host's
    uint8_t canseek = 0;  // the stream can really be repositioned
    const char* path = nullptr;
    const char* type_name = nullptr; // selects the handler; none = not given
    const char* comment = nullptr;
    bstream* stream = nullptr;
    const formatdef* handler = nullptr;
    alignas(std::max_align_t) std::byte privarea[PRIVSIZE];
};

// The one effect of the run.
struct effectinst {
    const char* name = nullptr;
    signalspec insig;
    signalspec outsig;
    const effectdef* handler = nullptr;
    alignas(std::max_align_t) std::byte privarea[PRIVSIZE];
};

// A handler's view of its private area.  The private record must be a plain
// record; one that needs more (a buffer, a delay line) keeps a pointer here
// and owns that memory until its end_* or stop operation.
template <class T, class R> T& priv(R& rec) {
    static_assert(sizeof(T) <= PRIVSIZE, "private record too large");
    static_assert(alignof(T) <= alignof(std::max_align_t));
    static_assert(std::is_trivially_copyable_v<T>);
    return *std::launder(reinterpret_cast<T*>(rec.privarea));
}

// Constructs a fresh private record (value-initialised) and returns it.
template <class T, class R> T& init_priv(R& rec) {
    static_assert(sizeof(T) <= PRIVSIZE, "private record too large");
    static_assert(alignof(T) <= alignof(std::max_align_t));
    static_assert(std::is_trivially_copyable_v<T>);
    return *std::construct_at(reinterpret_cast<T*>(rec.privarea));
}

// One row of format_table: the aliases (ended by nullptr) and six operations.
struct formatdef {
    const char* const* aliases;
    void (*begin_read)(audiostream& ft);
    int32_t (*read)(audiostream& ft, sample* buf, int32_t len); // samples stored, 0 at end
    void (*end_read)(audiostream& ft);
    void (*begin_write)(audiostream& ft);
    void (*write)(audiostream& ft, const sample* buf, int32_t len);
    void (*end_write)(audiostream& ft);
};

// One row of effect_table.
struct effectdef {
    const char* name;
    uint16_t flags;
    void (*options)(effectinst& effp, int argc, const char* const* argv);
    void (*start)(effectinst& effp);
    // On entry isamp is the number of samples at ibuf and osamp the room at
    // obuf; on return they are the samples consumed and produced.
    void (*flow)(effectinst& effp, const sample* ibuf, sample* obuf, int32_t& isamp,
                 int32_t& osamp);
    void (*drain)(effectinst& effp, sample* obuf, int32_t& osamp);
    void (*stop)(effectinst& effp);
};

// The shared do-nothing operations.
void no_op(audiostream&);
void no_op(audiostream&, const sample*, int32_t);
void no_op(effectinst&);
void no_op(effectinst&, int, const char* const*);
int32_t no_op(audiostream&, sample*, int32_t); // a read that delivers nothing
void null_drain(effectinst& effp, sample* obuf, int32_t& osamp);

// The two tables, each ended by a null entry.
extern const formatdef* const format_table[];
extern const effectdef* const effect_table[];
// Their rows without the null entry, for range-for.
std::span<const formatdef* const> format_rows();
std::span<const effectdef* const> effect_rows();

// Case-insensitive (A-Z only) whole-name comparison.
bool names_match(const char* a, const char* b);

// Messages.  fail() prints the message and a newline on standard error,
// closes both files, removes an output file this run created and exits
// with status 2.  report() prints only with -V.
[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// warn() prints "Warning: ", the message and a newline on standard error,
// with or without -V: the run goes on, but the user must know.
void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The warning of a writer whose header fields cannot count `samples`; `how`
// says what was written instead.
void warn_length(const char* format_name, uint64_t samples, const char* how);
[[noreturn]] void usage(const char* reason);
// The message every writer gives when the stream reports an error.
[[noreturn]] void fail_write();

// Keeps a copy of a text for the rest of the run (for comments read from
// headers) and returns it.
const char* keep_text(const char* data, size_t len);

// Finds the row of ft.type_name in format_table and stores it in
// ft.handler ("auto" uses it once it has recognised a header).
void resolve_type(audiostream& ft);

// Where hints meant for the user go: standard output, or standard error
// when the sound itself is written to standard output.
std::FILE* hint_stream();
