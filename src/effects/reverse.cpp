// reverse.cpp - the whole input backwards, frame by frame.
//
// Nothing can come out before the last input frame is known, so every
// input sample is stored in a temporary file (4 bytes each, host order)
// while the input is read.  The driver's drain calls then take the frames
// back from the file's end: the file is read backwards through a window of
// WINDOW_BYTES, one positioned read per window, and each drain call serves
// as many whole frames as its room holds, last frame first, the channels
// of each frame in their order.  Memory use does not depend on the input
// length.
//
// Only whole frames are taken; a partial frame at the end of the offered
// samples is left for the next call.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "effects/effects.h"

namespace {

constexpr size_t WINDOW_BYTES = 256 * 1024;

struct reversepriv {
    bstream* spill;   // owned: unnamed temporary file, gone when closed
    sample* window;   // owned: the part of the file read back last
    int64_t read_end; // byte position below which frames remain to be read back
    int32_t win_frames; // frames of the window not yet served (at its start)
    int32_t channels;
    int16_t reading; // 0 while storing, 1 once drain has begun reading back
};

void reverse_options(effectinst& effp, int argc, const char* const*) {
    init_priv<reversepriv>(effp);
    if (argc > 0) fail("Reverse effect takes no options.");
}

void reverse_start(effectinst& effp) {
    reversepriv& r = init_priv<reversepriv>(effp);
    r.channels = effp.insig.channels > 0 ? effp.insig.channels : 1;
    auto spill = std::make_unique<bstream>();
    if (!spill->open_temp()) fail("Reverse effect can't create temporary file\n");
    // The window holds whole frames (at least one, however many channels).
    size_t frames = std::max<size_t>(1, WINDOW_BYTES / sizeof(sample) / r.channels);
    std::unique_ptr<sample[]> window(new sample[frames * r.channels]);
    r.spill = spill.release();
    r.window = window.release();
}

void reverse_flow(effectinst& effp, const sample* ibuf, sample*, int32_t& isamp, int32_t& osamp) {
    reversepriv& r = priv<reversepriv>(effp);
    if (r.reading) fail("Internal error: reverse_flow called in wrong phase");
    int32_t n = isamp > 0 ? isamp - isamp % r.channels : 0;
    size_t bytes = sizeof(sample) * static_cast<size_t>(n);
    if (r.spill->write(ibuf, bytes) != bytes || r.spill->error())
        fail("Reverse effect write error on temporary file\n");
    isamp = n;
    osamp = 0;
}

void reverse_drain(effectinst& effp, sample* obuf, int32_t& osamp) {
    reversepriv& r = priv<reversepriv>(effp);
    const int32_t nch = r.channels;
    const int64_t frame_bytes = static_cast<int64_t>(sizeof(sample)) * nch;
    if (!r.reading) {
        // Buffered samples that cannot reach the disk are lost: that is a
        // write error, not a shorter file.
        if (!r.spill->flush()) fail("Reverse effect write error on temporary file\n");
        if (r.spill->seek(0, SEEK_END) != 0)
            fail("Reverse effect read error from temporary file\n");
        r.read_end = r.spill->tell();
        if (r.read_end % frame_bytes != 0) fail("Reverse effect finds odd temporary file\n");
        r.reading = 1;
    }
    const int32_t room = osamp > 0 ? osamp / nch : 0;
    const int64_t capacity = std::max<int64_t>(1, WINDOW_BYTES / frame_bytes);
    int32_t done = 0;
    while (done < room) {
        if (r.win_frames == 0) {
            // The next window: the frames just below read_end.
            int64_t frames = std::min(capacity, r.read_end / frame_bytes);
            if (frames == 0) break;
            size_t bytes = static_cast<size_t>(frames * frame_bytes);
            r.read_end -= static_cast<int64_t>(bytes);
            if (r.spill->read_at(r.window, bytes, r.read_end) != bytes)
                fail("Reverse effect read error from temporary file\n");
            r.win_frames = static_cast<int32_t>(frames);
        }
        int32_t n = std::min(room - done, r.win_frames);
        const sample* src = r.window + static_cast<size_t>(r.win_frames) * nch;
        sample* dst = obuf + static_cast<size_t>(done) * nch;
        if (nch == 1) {
            std::reverse_copy(src - n, src, dst);
        } else if (nch == 2) {
            // Stereo, the common case: no per-frame copy call.
            for (int32_t f = 0; f < n; f++, dst += 2) {
                src -= 2;
                dst[0] = src[0];
                dst[1] = src[1];
            }
        } else {
            for (int32_t f = 0; f < n; f++) {
                src -= nch;
                std::copy(src, src + nch, dst);
                dst += nch;
            }
        }
        r.win_frames -= n;
        done += n;
    }
    osamp = done * nch;
}

void reverse_stop(effectinst& effp) {
    reversepriv& r = priv<reversepriv>(effp);
    std::unique_ptr<sample[]> window(std::exchange(r.window, nullptr));
    std::unique_ptr<bstream> spill(std::exchange(r.spill, nullptr));
    if (spill) spill->close();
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
