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
#include <cstring>

#include "wq.h"

#ifndef FUZZ_TYPE
#error "FUZZ_TYPE must name the format row"
#endif

namespace {

struct fatal {};

[[noreturn]] void throw_fatal(const char*) { throw fatal{}; }

// No real file is longer than this many samples per byte of input (8-bit
// data gives one per byte; compressed formats a few more).  The cap keeps a
// handler that never returns 0 from hanging the fuzzer: it is reported.
constexpr size_t SAMPLES_PER_BYTE_LIMIT = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bstream in;
    static sample block[BLOCKLEN];
    reset_run();
    set_fail_handler(throw_fatal);
    in.open_memory(data, size);
    input_stream.stream = &in;
    input_stream.path = "input";
    input_stream.type_name = FUZZ_TYPE;
    input_stream.comment = "input";
    input_stream.canseek = 1;
    if (std::strcmp(FUZZ_TYPE, "raw") == 0) {
        // Headerless data needs its parameters from the command line.
        input_stream.rate = 8000;
        input_stream.size = size % 2 ? SIZE_8BIT : SIZE_16BIT;
        input_stream.style = STYLE_SIGNED;
    }
    try {
        resolve_type(input_stream);
        input_stream.handler->begin_read(input_stream);
        check_params(input_stream);
        size_t total = 0;
        const size_t limit = (size + 16) * SAMPLES_PER_BYTE_LIMIT;
        for (;;) {
            int32_t n = input_stream.handler->read(input_stream, block, BLOCKLEN);
            if (n <= 0) break;
            if (n > BLOCKLEN) __builtin_trap(); // more than asked for
            total += static_cast<size_t>(n);
            if (total > limit) __builtin_trap(); // far more samples than the file can hold
        }
        input_stream.handler->end_read(input_stream);
    } catch (const fatal&) {
    }
    in.close();
    set_fail_handler(nullptr);
    return 0;
}
