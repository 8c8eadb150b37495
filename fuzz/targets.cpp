// targets.cpp - the fuzz targets: one input run as the program runs it.
//
// A fatal error would end the program; here the fail handler turns it into
// an exception that is caught below, and what the handler holds is released
// as the end of the program would release it, so that the leak checks of
// the fuzzer stay meaningful and the next input starts clean.
#include "targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "app/run.h"
#include "formats/formats.h"

namespace fuzz {

namespace {

struct fatal {
    std::string message;
};

[[noreturn]] void throw_fatal(const char* message) {
    throw fatal{message};
}

// Restores the normal end of a failed run however the target is left.
struct fail_guard {
    fail_guard() { set_fail_handler(throw_fatal); }
    ~fail_guard() { set_fail_handler(nullptr); }
    fail_guard(const fail_guard&) = delete;
    fail_guard& operator=(const fail_guard&) = delete;
};

// No file of a type is longer than this many samples per byte of input,
// plus a little for a header: 8-bit data gives one per byte, compressed
// formats a few more, and a VOC silence block stands for up to 65535
// samples in 7 bytes (type, 24-bit length, 16-bit period, rate code).  The
// cap keeps a reader that never returns 0 from hanging the fuzzer.
// A FLAC frame of constant subframes stands for up to 65536 frames of 8
// channels in 16 bytes or more (an 8-byte header, a byte and a few bits per
// channel, the 2-byte CRC).
constexpr size_t SAMPLES_PER_BYTE = 64;
constexpr size_t VOC_SAMPLES_PER_BYTE = 65535 / 7 + 1;
constexpr size_t FLAC_SAMPLES_PER_BYTE = 65536 * 8 / 16;
constexpr size_t SLACK_BYTES = 16;

size_t sample_limit(const formatdef* handler, size_t bytes) {
    const size_t per_byte = handler == &voc_format    ? VOC_SAMPLES_PER_BYTE
                            : handler == &flac_format ? FLAC_SAMPLES_PER_BYTE
                                                      : SAMPLES_PER_BYTE;
    return (bytes + SLACK_BYTES) * per_byte;
}

// A multi-channel 8SVX input opens its file once more per channel, by name,
// so for that format the input is also written to a scratch file whose name
// becomes the stream's path.  It is removed when the program exits.  It goes
// to /dev/shm where there is one: rewriting a file on a disk file system may
// flush it to the disk each time, which slows the fuzzer down a hundredfold.
std::string scratch_path;

void remove_scratch() {
    if (!scratch_path.empty()) unlink(scratch_path.c_str());
}

const char* input_path(std::string_view type, std::span<const uint8_t> bytes) {
    if (type != "8svx") return "input";
    if (scratch_path.empty()) {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/fuzz8svxXXXXXX";
        int fd = mkstemp(name.data());
        if (fd < 0) std::abort();
        close(fd);
        scratch_path = name;
        std::atexit(remove_scratch);
    }
    std::FILE* f = std::fopen(scratch_path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        std::abort();
    return scratch_path.c_str();
}

} // namespace

bool is_read_type(std::string_view name) {
    return std::find(std::begin(read_types), std::end(read_types), name) != std::end(read_types);
}

outcome read_target(std::string_view type, std::span<const uint8_t> bytes) {
    static bstream in;
    static sample block[BLOCKLEN];
    const std::string type_name(type);
    outcome result;
    reset_run();
    fail_guard guard;
    in.open_memory(bytes);
    input_stream.stream = &in;
    input_stream.path = input_path(type, bytes);
    input_stream.type_name = type_name.c_str();
    input_stream.comment = "input";
    input_stream.canseek = 1;
    if (type == "raw") {
        // Headerless data needs its parameters from the command line.
        input_stream.rate = 8000;
        input_stream.size = bytes.size() % 2 ? SIZE_8BIT : SIZE_16BIT;
        input_stream.style = STYLE_SIGNED;
    }
    bool begun = false; // begin_read returned: the handler may hold resources
    try {
        resolve_type(input_stream);
        input_stream.handler->begin_read(input_stream);
        begun = true;
        check_params(input_stream);
        const size_t limit = sample_limit(input_stream.handler, bytes.size());
        size_t total = 0;
        for (;;) {
            int32_t n = input_stream.handler->read(input_stream, block, BLOCKLEN);
            if (n <= 0) break;
            if (n > BLOCKLEN) {
                result.violation = "a read delivered more samples than asked for";
                break;
            }
            total += static_cast<size_t>(n);
            if (total > limit) {
                // An HCOM sound coded by a one-leaf dictionary (a constant
                // difference, e.g. silence) uses no bits per sample: its
                // length is the header's count, which ends the reading.
                if (input_stream.handler == &hcom_format) break;
                result.violation = "more samples than the file can hold";
                break;
            }
        }
        begun = false;
        input_stream.handler->end_read(input_stream);
    } catch (const fatal& e) {
        result.failure = e.message.empty() ? "(empty message)" : e.message;
        if (begun) {
            try {
                input_stream.handler->end_read(input_stream);
            } catch (const fatal&) {
            }
        }
    }
    in.close();
    return result;
}

// The second byte: bit 0 stereo input; bit 7 four input channels; bit 2 one
// output channel, or two from four with bit 0; bit 1 another output rate,
// chosen by bits 5 and 6; bits 3 and 4 the input rate.  The rest is split at
// newlines into words; the first word is ignored, the others are the
// effect's arguments ("\n-n\n1000\n" gives the two arguments -n 1000).  The
// effect then runs as the driver would run it on a short signal, through
// options, start, flow in blocks, drain (capped) and stop.
outcome effect_target(std::span<const uint8_t> bytes) {
    outcome result;
    if (bytes.size() < 2) return result;
    std::vector<std::string> words;
    std::string word;
    for (uint8_t c : bytes.subspan(2)) {
        if (c == '\n') {
            words.push_back(word);
            word.clear();
        } else if (c != 0)
            word += static_cast<char>(c);
    }
    // A newline ends a word, so a final newline adds no empty argument
    // (an empty argument is still there between two newlines).
    if (!word.empty()) words.push_back(word);
    if (words.size() > 64) return result;
    std::vector<const char*> argv;
    for (size_t i = 1; i < words.size(); i++) argv.push_back(words[i].c_str());

    reset_run();
    fail_guard guard;
    const effectdef* def = effect_rows()[bytes[0] % effect_rows().size()];
    const uint8_t shape = bytes[1];
    effectinst& effp = active_effect;
    effp.name = def->name;
    // Rates from the ends of the range the driver accepts (100 to 50000).
    static constexpr int32_t in_rates[] = {8000, 100, 44100, 50000};
    static constexpr int32_t out_rates[] = {16000, 100, 44100, 50000};
    int channels = (shape & 0x80) ? 4 : 1 + (shape & 1);
    int32_t rate = in_rates[(shape >> 3) & 3];
    effp.insig = signalspec{rate, SIZE_16BIT, STYLE_SIGNED, static_cast<int16_t>(channels)};
    effp.outsig = effp.insig;
    // As the driver does, only an effect that can change the rate or the
    // channel count gets an output that differs in it.
    if ((shape & 2) && (def->flags & CHGRATE)) effp.outsig.rate = out_rates[(shape >> 5) & 3];
    if ((shape & 4) && (def->flags & CHGCHAN))
        effp.outsig.channels = channels == 4 && (shape & 1) ? 2 : 1;
    static sample in[BLOCKLEN], out[BLOCKLEN];
    bool configured = false; // options returned: the effect may hold memory or a file
    try {
        attach_effect(effp);
        effp.handler->options(effp, static_cast<int>(argv.size()), argv.data());
        configured = true;
        effp.handler->start(effp);
        for (int block = 0; block < 8 && result.violation.empty(); block++) {
            for (int i = 0; i < BLOCKLEN; i++)
                in[i] = static_cast<sample>((i * 2654435761u + block * 40503u) & 0xFFFF0000u);
            int32_t pos = 0, guard_calls = 0;
            while (pos < BLOCKLEN && guard_calls++ < 4 * BLOCKLEN) {
                int32_t isamp = BLOCKLEN - pos, osamp = BLOCKLEN;
                effp.handler->flow(effp, in + pos, out, isamp, osamp);
                if (isamp < 0 || isamp > BLOCKLEN - pos || osamp < 0 || osamp > BLOCKLEN) {
                    result.violation = "flow consumed or produced outside its bounds";
                    break;
                }
                if (isamp == 0) break;
                pos += isamp;
            }
        }
        // Each drain call keeps to its room.  How long a tail runs is the
        // effect's own matter (an echo may run for minutes); a few dozen
        // blocks of it are enough here and keep the fuzzer fast.
        for (int i = 0; i < 64 && result.violation.empty(); i++) {
            int32_t osamp = BLOCKLEN;
            effp.handler->drain(effp, out, osamp);
            if (osamp < 0 || osamp > BLOCKLEN) result.violation = "drain produced outside its room";
            if (osamp < BLOCKLEN) break;
        }
        configured = false;
        effp.handler->stop(effp);
    } catch (const fatal& e) {
        result.failure = e.message.empty() ? "(empty message)" : e.message;
        // The effect releases what it holds, as the end of the program would.
        if (configured) {
            try {
                effp.handler->stop(effp);
            } catch (const fatal&) {
            }
        }
    }
    return result;
}

} // namespace fuzz
