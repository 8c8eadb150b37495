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
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The type names read_target takes: the first name of every row of the
// format table, in its order (the table is the only list; a new row is a
// new type here, and needs its corpus).  The corpus of each is
// fuzz/corpus/<name>/, that of the effects fuzz/corpus/fuzz_effect/.
std::vector<std::string_view> read_type_list();
inline const std::vector<std::string_view> read_types = read_type_list();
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

// The block decoders of the codecs (IMA ADPCM in WAV and Apple blocks,
// Microsoft ADPCM, G.72x), on their own.  The first byte picks the decoder
// and its variant, the second the channel count, then come the block size
// and, for Microsoft ADPCM, the coefficient sets; the rest is the data, cut
// into blocks (see codec_target in targets.cpp).  A decoder's failure code
// is the failure; a count or a code it may not return, a store outside the
// samples it returns or any store after a failure, or an Apple state out of
// range is a violation.
inline constexpr std::string_view codec_corpus = "fuzz_codec";
outcome codec_target(std::span<const uint8_t> bytes);

// For the libFuzzer programs: a violation is printed after `who` and turned
// into a crash, which the fuzzer keeps as a finding.
inline void trap_on_violation(const outcome& o, const char* who) {
    if (o.violation.empty()) return;
    std::fprintf(stderr, "%s: %s\n", who, o.violation.c_str());
    __builtin_trap();
}

} // namespace fuzz
