// reverse.cpp - the whole input backwards.
//
// Nothing can come out before the last input sample is known, so every
// input sample is stored in a temporary file (4 bytes each, host order)
// while the input is read.  The driver's drain calls then read the file
// back from its end, one block of the room's size at a time, each block
// reversed in place.  Memory use does not depend on the input length.
//
// The sequence is reversed as a whole: in stereo, left and right trade
// places.
#include <algorithm>
#include <cstdio>

#include "effects/effects.h"

namespace {

struct reversepriv {
    bstream* spill;   // unnamed temporary file; gone when closed
    int64_t read_end; // byte position below which samples remain to be read back
    int16_t reading;  // 0 while storing, 1 once drain has begun reading back
};

void reverse_options(effectinst& effp, int argc, const char* const*) {
    init_priv<reversepriv>(effp);
    if (argc > 0) fail("Reverse effect takes no options.");
}

void reverse_start(effectinst& effp) {
    reversepriv& r = init_priv<reversepriv>(effp);
    auto* spill = new bstream;
    if (!spill->open_temp()) {
        delete spill;
        fail("Reverse effect can't create temporary file\n");
    }
    r.spill = spill;
    r.read_end = 0;
    r.reading = 0;
}

void reverse_flow(effectinst& effp, const sample* ibuf, sample*, int32_t& isamp, int32_t& osamp) {
    reversepriv& r = priv<reversepriv>(effp);
    if (r.reading) fail("Internal error: reverse_flow called in wrong phase");
    int32_t n = isamp > 0 ? isamp : 0;
    size_t bytes = sizeof(sample) * static_cast<size_t>(n);
    if (r.spill->write(ibuf, bytes) != bytes || r.spill->error())
        fail("Reverse effect write error on temporary file\n");
    isamp = n;
    osamp = 0;
}

void reverse_drain(effectinst& effp, sample* obuf, int32_t& osamp) {
    reversepriv& r = priv<reversepriv>(effp);
    if (!r.reading) {
        // Buffered samples that cannot reach the disk are lost: that is a
        // write error, not a shorter file.
        if (!r.spill->flush()) fail("Reverse effect write error on temporary file\n");
        if (r.spill->seek(0, SEEK_END) != 0)
            fail("Reverse effect read error from temporary file\n");
        r.read_end = r.spill->tell();
        if (r.read_end % 4 != 0) fail("Reverse effect finds odd temporary file\n");
        r.reading = 1;
    }
    int64_t n = osamp > 0 ? osamp : 0;
    if (r.read_end < 4 * n) n = r.read_end / 4;
    r.read_end -= 4 * n;
    size_t bytes = sizeof(sample) * static_cast<size_t>(n);
    if (n > 0 && (r.spill->seek(r.read_end, SEEK_SET) != 0 || r.spill->read(obuf, bytes) != bytes))
        fail("Reverse effect read error from temporary file\n");
    std::reverse(obuf, obuf + n);
    osamp = static_cast<int32_t>(n);
}

void reverse_stop(effectinst& effp) {
    reversepriv& r = priv<reversepriv>(effp);
    if (r.spill) {
        r.spill->close();
        delete r.spill;
        r.spill = nullptr;
    }
}

} // namespace

const effectdef reverse_effect = {
    .name = "reverse",
    .flags = 0,
    .options = reverse_options,
    .start = reverse_start,
    .flow = reverse_flow,
    .drain = reverse_drain,
    .stop = reverse_stop,
};
