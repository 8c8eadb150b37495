// fuzz_codec.cpp - libFuzzer program for the block decoders of the codecs
// (IMA and Microsoft ADPCM, G.72x).  The layout of an input is described at
// codec_target in targets.cpp.
#include <cstdio>

#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::outcome o = fuzz::codec_target({data, size});
    if (!o.violation.empty()) {
        std::fprintf(stderr, "fuzz_codec: %s\n", o.violation.c_str());
        __builtin_trap();
    }
    return 0;
}
