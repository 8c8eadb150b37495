// fuzz_codec.cpp - libFuzzer program for the block decoders of the codecs
// (IMA and Microsoft ADPCM, G.72x).  The layout of an input is described at
// codec_target in targets.cpp.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::trap_on_violation(fuzz::codec_target({data, size}), "fuzz_codec");
    return 0;
}
