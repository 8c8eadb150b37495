// contract.h - the contract between the application and every format and
// effect handler: the records, the codes, the shape of a table row, and the
// few services of a run that a handler may call (messages.h).  The
// application's own run state is in app/run.h, which no handler includes.
//
// A run owns its records: the input and output `audiostream` and an
// `effectinst` per effect.  The application finds a handler by name in the
// format table (formats/formats.h) or the effect table (effects/effects.h),
// stores the row in the record and calls the row's operations with the
// record as first argument.  A handler keeps its own state in the record's
// slot: begin_read, begin_write and an effect's options (always called
// first) construct it with init_priv<T>(), the other operations reach it
// with priv<T>(), and whoever owns the record resets the slot when the
// handler is done, on every path, so the state's destructor frees what the
// handler holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

#include "core/messages.h"
#include "core/stream.h"
#include "core/tags.h"

// One sample: a signed 32-bit integer, left-aligned (an 8-bit file value v
// travels as v << 24, a 16-bit one as v << 16, a 24-bit one as v << 8).
// Channels are interleaved.
using sample = int32_t;

constexpr int BLOCKLEN = 512;

// Size codes: the bytes a sample takes, but for the floating-point kinds.
// There is no code 0.
constexpr int16_t SIZE_8BIT = 1;
constexpr int16_t SIZE_16BIT = 2;
constexpr int16_t SIZE_24BIT = 3;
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

// The two names of a size or style code: `label` as the -V reports print
// it ("shorts", "signed (2's complement)"), `word` as --info prints it
// ("16-bit", "signed").  A code without names gets "NONSENSE!" and
// "unknown".
struct code_names {
    const char* label;
    const char* word;
};
code_names size_names(int code);
code_names style_names(int code);

// The rates a file may have: the parameter check refuses any other (the
// resampling arithmetic is sized for the highest).
constexpr int32_t MIN_RATE = 100;
constexpr int32_t MAX_RATE = 768000;

// rate 0 and size/style/channels -1 mean "not given".
struct signalspec {
    int32_t rate = 0;
    int16_t size = -1;
    int16_t style = -1;
    int16_t channels = -1;
};

struct formatdef;
struct effectdef;

// The state a handler keeps between its operations: any type, built by
// init_priv<T>() and destroyed by reset() (or with the record).  It is
// allocated once per handler and run, never per block.
class handler_state {
  public:
    handler_state() = default;
    handler_state(const handler_state&) = delete;
    handler_state& operator=(const handler_state&) = delete;
    handler_state(handler_state&& o) noexcept { take(o); }
    handler_state& operator=(handler_state&& o) noexcept {
        if (this != &o) {
            reset();
            take(o);
        }
        return *this;
    }
    ~handler_state() { reset(); }

    template <class T> T& emplace() {
        reset();
        T* p = new T{};
        ptr_ = p;
        destroy_ = [](void* q) { delete static_cast<T*>(q); };
        type_ = &type_id<T>;
        return *p;
    }
    template <class T> T& get() {
        // A handler reaches only the state it built; anything else is a
        // programming error, caught here rather than as a misread.
        if (type_ != &type_id<T>) std::abort();
        return *static_cast<T*>(ptr_);
    }
    bool has_value() const { return ptr_ != nullptr; }
    void reset() noexcept {
        if (ptr_) destroy_(ptr_);
        ptr_ = nullptr;
        destroy_ = nullptr;
        type_ = nullptr;
    }

  private:
    void take(handler_state& o) noexcept {
        ptr_ = std::exchange(o.ptr_, nullptr);
        destroy_ = std::exchange(o.destroy_, nullptr);
        type_ = std::exchange(o.type_, nullptr);
    }
    template <class T> static inline const char type_id = 0;
    void* ptr_ = nullptr;
    void (*destroy_)(void*) = nullptr;
    const char* type_ = nullptr;
};

// One open sound file.  The signalspec comes first, so a stream can be used
// wherever its signalspec is wanted.
struct audiostream : signalspec {
    uint8_t byteswap = 0; // sample words are in the order opposite to the host's
    uint8_t canseek = 0;  // the stream can really be repositioned
    // -C as given: the level, quality or bit rate of an output type that
    // compresses, which its row reads (check_compression); none: the
    // type's default.
    const char* compression = nullptr;
    // Floating-point samples the raw reader held at the limits of a sample
    // (NaN read as 0): the driver warns once, at the end of the input.
    uint64_t held = 0;
    // The size code is nominal: a reader's samples carry more bits than it
    // says (the mp3, Ogg Vorbis and Opus decoders), or a writer takes every
    // bit of the samples it is given (their encoders).  The chain's last
    // step to 8 or 16 bits looks at it (a wide input is dithered, a wide
    // output is not).
    bool wide = false;
    const char* path = nullptr;
    const char* type_name = nullptr; // selects the handler; none = not given
    const char* comment = nullptr;
    // The file's tags and pictures (core/tags.h): filled by a reader that
    // knows them; an output's are the input's as the run passes them on.
    tag_set tags;
    // What a reader can tell beyond the signal (a codec, its bit rate), as
    // lines of key=value for --info, each ended by a newline; the text
    // lives in the reader's state.  None: nothing more to tell.
    const char* details = nullptr;
    bstream* stream = nullptr;
    const formatdef* handler = nullptr;
    handler_state state;
};

// One effect of the run.
struct effectinst {
    const char* name = nullptr;
    signalspec insig;
    signalspec outsig;
    const effectdef* handler = nullptr;
    handler_state state;
    // Set by flow: the effect wants no more input.  The effects before it
    // are then no longer fed or drained and the input is read no further;
    // what it gives in that call and drains goes on as usual.
    bool finished = false;
};

// Constructs a fresh state of type T (value-initialised) in the record's
// slot, replacing any earlier one, and returns it.
template <class T, class R> T& init_priv(R& rec) {
    return rec.state.template emplace<T>();
}
// The state that init_priv<T>() built.
template <class T, class R> T& priv(R& rec) {
    return rec.state.template get<T>();
}

// One row of the format table: the aliases (ended by nullptr), a one-line
// description for --help, six operations, and the probe that `auto` asks
// whether the first bytes of an input are this format's.
struct formatdef {
    const char* const* aliases;
    const char* description;
    void (*begin_read)(audiostream& ft);
    int32_t (*read)(audiostream& ft, sample* buf, int32_t len); // samples stored, 0 at end
    void (*end_read)(audiostream& ft);
    void (*begin_write)(audiostream& ft);
    void (*write)(audiostream& ft, const sample* buf, int32_t len);
    void (*end_write)(audiostream& ft);
    // Looks at the first bytes of an input (the span may be shorter than
    // what the probe tests: then it is not this format's) and answers 0,
    // "not mine", or how sure it is (formats/formats.h gives the scale).
    // A pure function of the bytes; null for a format without a magic.
    int (*probe)(std::span<const unsigned char> head) = nullptr;
    // For a type that compresses: reads the text of -C, failing with the
    // type's own message for a value it cannot take.  The run calls it as
    // soon as the output's type is known, before any byte is read, and
    // begin_write reads the same text again.  Null: -C means nothing to
    // the type and is not looked at.
    void (*check_compression)(const char* level) = nullptr;
    // What -C means for the type, for --help TYPE; null for none.
    const char* compression_help = nullptr;
};

// One row of the effect table: the name, its arguments and a one-line
// description (for --help and the usage messages), and five operations.
struct effectdef {
    const char* name;
    const char* usage; // the arguments, "" for none
    const char* description;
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

// Case-insensitive (A-Z only) whole-name comparison: the rule for every
// type and effect name.
bool names_match(const char* a, const char* b);
