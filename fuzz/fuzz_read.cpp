// fuzz_read.cpp - libFuzzer harness for the input side of one format row.
//
// The fuzz input is the whole input file.  It goes through the same steps as
// a real run: type resolution, begin_read, the parameter check, then read
// until 0 (capped), then end_read.  A fatal error ends the run the program
// would end; here the fail handler turns it into an exception that is caught
// below, so the fuzzer carries on with the next input.
//
// Built once per format, with FUZZ_TYPE naming the row ("auto", "wav", ...).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "formats/formats.h"
#include "driver/run.h"

#ifndef FUZZ_TYPE
#error "FUZZ_TYPE must name the format row"
#endif

namespace {

struct fatal {};

[[noreturn]] void throw_fatal(const char*) {
    throw fatal{};
}

// No real file is longer than this many samples per byte of input (8-bit
// data gives one per byte; compressed formats a few more).  The cap keeps a
// handler that never returns 0 from hanging the fuzzer: it is reported.
constexpr size_t SAMPLES_PER_BYTE_LIMIT = 64;
// A VOC silence block stands for up to 65535 samples in 7 bytes (type,
// 24-bit length, 16-bit period, rate code).
constexpr size_t VOC_SAMPLES_PER_BYTE_LIMIT = 65535 / 7 + 1;

// A multi-channel 8SVX input opens its file once more per channel, by name,
// so for that format the input is also written to a scratch file whose name
// becomes the stream's path.  It is removed when the fuzzer exits.  It goes
// to /dev/shm where there is one: rewriting a file on a disk file system may
// flush it to the disk each time, which slows the fuzzer down a hundredfold.
std::string scratch_path;

void remove_scratch() {
    if (!scratch_path.empty()) unlink(scratch_path.c_str());
}

const char* input_path(const uint8_t* data, size_t size) {
    if (std::strcmp(FUZZ_TYPE, "8svx") != 0) return "input";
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
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
    return scratch_path.c_str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bstream in;
    static sample block[BLOCKLEN];
    reset_run();
    set_fail_handler(throw_fatal);
    in.open_memory(data, size);
    input_stream.stream = &in;
    input_stream.path = input_path(data, size);
    input_stream.type_name = FUZZ_TYPE;
    input_stream.comment = "input";
    input_stream.canseek = 1;
    if (std::strcmp(FUZZ_TYPE, "raw") == 0) {
        // Headerless data needs its parameters from the command line.
        input_stream.rate = 8000;
        input_stream.size = size % 2 ? SIZE_8BIT : SIZE_16BIT;
        input_stream.style = STYLE_SIGNED;
    }
    bool begun = false; // begin_read returned: the handler may hold resources
    try {
        resolve_type(input_stream);
        input_stream.handler->begin_read(input_stream);
        begun = true;
        check_params(input_stream);
        size_t total = 0;
        const size_t per_byte = input_stream.handler == &voc_format ? VOC_SAMPLES_PER_BYTE_LIMIT
                                                                    : SAMPLES_PER_BYTE_LIMIT;
        const size_t limit = (size + 16) * per_byte;
        for (;;) {
            int32_t n = input_stream.handler->read(input_stream, block, BLOCKLEN);
            if (n <= 0) break;
            if (n > BLOCKLEN) __builtin_trap(); // more than asked for
            total += static_cast<size_t>(n);
            if (total > limit) __builtin_trap(); // far more samples than the file can hold
        }
        begun = false;
        input_stream.handler->end_read(input_stream);
    } catch (const fatal&) {
        // The program would end here, and its end would release what the
        // handler holds (open channel files, buffers); the harness goes on,
        // so it lets the handler release them.
        if (begun) {
            try {
                input_stream.handler->end_read(input_stream);
            } catch (const fatal&) {
            }
        }
    }
    in.close();
    set_fail_handler(nullptr);
    return 0;
}
