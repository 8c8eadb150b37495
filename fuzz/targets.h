// targets.h - the fuzz targets, shared by the libFuzzer programs and the
// corpus replay in the test suite.
//
// Each target runs one input the way the program would and reports how it
// ended.  A fatal error (fail) is an ordinary outcome for hostile bytes; a
// broken contract (more samples than asked for, far more than the file can
// hold, a flow that consumes or produces outside its bounds) is a fault the
// caller turns into a crash (fuzzer) or a test failure (replay).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

// The type names read_target takes: every input row of the format table
// (by one of its names).  The corpus of each is fuzz/corpus/<name>/, that of
// the effects fuzz/corpus/fuzz_effect/.
inline constexpr std::string_view read_types[] = {"auto", "raw",  "wav",  "au",   "voc",
                                                  "aiff", "8svx", "hcom", "sndt", "sndr",
                                                  "smp",  "sf",   "cdr",  "dat",  "flac"};
bool is_read_type(std::string_view name);

struct outcome {
    std::string failure;   // the fatal message; empty when the run reached its end
    std::string violation; // a broken contract; empty when none
};

// The bytes are a whole input file of the given type: type resolution,
// begin_read, the parameter check, reads until 0 (capped), end_read.
outcome read_target(std::string_view type, std::span<const uint8_t> bytes);

// The first byte picks the effect (modulo the table), the second the shape
// of the signal, the rest are the effect's arguments (see effect_target in
// targets.cpp).
outcome effect_target(std::span<const uint8_t> bytes);

} // namespace fuzz
