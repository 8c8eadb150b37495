// reverse.cpp - the whole input backwards, frame by frame.
//
// Nothing can come out before the last input frame is known, so the input
// is stored until the driver drains the effect.  It collects in a store of
// STORE_BYTES in memory; each time the store is full it goes to a temporary
// file and empties.  A short sound therefore never touches the file, and a
// long one leaves its last part in memory.  Memory use does not depend on
// the input length.
//
// Samples are stored compactly while they can be: as long as every sample
// so far has zero lower 16 bits (any 8- or 16-bit input without a volume
// change), only the upper 16 bits are kept, 2 bytes each, and widened back
// exactly when read.  The first sample with nonzero lower bits turns the
// rest of the run to 4 bytes a sample (host order).  What was stored in 2
// bytes stays so: the store is widened in place if nothing has reached the
// file and it still fits; otherwise it is written out as it is.  The file
// is then a 2-byte part followed by a 4-byte part, `narrow_end` bytes into
// it, so no byte is ever rewritten.  Every flow call takes whole frames,
// so the store, both parts and every window hold whole frames.
//
// The drain calls serve the store first (the end of the input), then read
// the file backwards through windows of the store's size (it is free by
// then), one positioned read each, from the end to `narrow_end` and on to
// the start; each call gives as many whole frames as its room holds, last
// frame first, the channels of each frame in their order.
//
// Only whole frames are taken; a partial frame at the end of the offered
// samples is left for the next call.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "effects/effects.h"

namespace {

constexpr int32_t STORE_BYTES = 1024 * 1024;

struct reversepriv {
    bstream spill;                  // unnamed temporary file, gone when closed
    std::string spill_dir;          // where it is, for messages
    std::vector<unsigned char> buf; // the store while storing, then the read window
    int64_t file_end = 0;           // bytes written to the file
    int64_t narrow_end = 0;         // bytes of the file's 2-byte part
    int64_t read_end = 0;           // reading back: file bytes below this remain
    int32_t cap = 0;                // bytes of buf
    int32_t used = 0;               // bytes held in buf (not yet served, when reading)
    int32_t channels = 1;
    bool reading = false;  // drain has begun reading back
    bool wide = false;     // storing 4 bytes a sample (else the upper 2)
    bool win_wide = false; // the width of what buf holds, when reading
};

// The failures of the temporary file name its directory and the reason
// (`err`, an errno value), so that a missing, read-only or full directory
// shows at once.  `what` is "write error on" or "read error from".
[[noreturn]] void spill_failure(const reversepriv& r, const char* what, int err) {
    fail("Reverse effect %s temporary file in %s: %s", what, r.spill_dir.c_str(),
         err ? std::strerror(err) : "unexpected end of file");
}

// A write to the temporary file (`op` returns whether it succeeded): one
// that fails ends the run with the reason it left in errno, else EIO.
template <typename Op> void checked_write(const reversepriv& r, Op op) {
    errno = 0;
    if (!op()) spill_failure(r, "write error on", errno ? errno : EIO);
}

void reverse_options(effectinst& effp, int argc, const char* const*) {
    init_priv<reversepriv>(effp);
    if (argc > 0) fail("Reverse effect takes no options.");
}

void reverse_start(effectinst& effp) {
    reversepriv& r = priv<reversepriv>(effp);
    r.channels = effp.insig.channels > 0 ? effp.insig.channels : 1;
    // The file is made now, even if the sound turns out short enough for
    // the store, so that a missing temporary directory shows at once.
    r.spill_dir = bstream::temp_directory();
    if (!r.spill.open_temp())
        fail("Reverse effect can't create temporary file in %s: %s", r.spill_dir.c_str(),
             std::strerror(errno));
    // The store holds at least one frame of 4-byte samples.
    r.cap = std::max<int32_t>(STORE_BYTES, static_cast<int32_t>(sizeof(sample)) * r.channels);
    r.buf.resize(static_cast<size_t>(r.cap));
}

// Writes the store to the end of the file and empties it.
void spill_store(reversepriv& r) {
    if (r.used == 0) return;
    size_t bytes = static_cast<size_t>(r.used);
    checked_write(r,
                  [&] { return r.spill.write(r.buf.data(), bytes) == bytes && !r.spill.error(); });
    r.file_end += r.used;
    if (!r.wide) r.narrow_end = r.file_end;
    r.used = 0;
}

// From 2 to 4 bytes a sample, for the rest of the run.
void widen(reversepriv& r) {
    if (r.file_end == 0 && static_cast<int64_t>(r.used) * 2 <= r.cap) {
        // Back to front, so no value is overwritten before it is moved.
        for (int32_t i = r.used / 2; i-- > 0;) {
            int16_t v;
            std::memcpy(&v, r.buf.data() + 2 * static_cast<size_t>(i), sizeof v);
            sample s = static_cast<sample>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16);
            std::memcpy(r.buf.data() + 4 * static_cast<size_t>(i), &s, sizeof s);
        }
        r.used *= 2;
    } else {
        spill_store(r);
    }
    r.wide = true;
}

void reverse_flow(effectinst& effp, const sample* ibuf, sample*, int32_t& isamp, int32_t& osamp) {
    reversepriv& r = priv<reversepriv>(effp);
    if (r.reading) fail("Internal error: reverse_flow called in wrong phase");
    const int32_t nch = r.channels;
    int32_t n = isamp > 0 ? isamp - isamp % nch : 0;
    if (!r.wide) {
        uint32_t low = 0;
        for (int32_t i = 0; i < n; i++) low |= static_cast<uint32_t>(ibuf[i]) & 0xFFFF;
        if (low) widen(r);
    }
    const int32_t width = r.wide ? 4 : 2;
    // More than the store holds is never offered by the program; take what fits.
    n = std::min(n, r.cap / (width * nch) * nch);
    if (r.used + n * width > r.cap) spill_store(r);
    unsigned char* dst = r.buf.data() + r.used;
    if (r.wide) {
        std::memcpy(dst, ibuf, sizeof(sample) * static_cast<size_t>(n));
    } else {
        for (int32_t i = 0; i < n; i++) {
            int16_t v = static_cast<int16_t>(ibuf[i] >> 16);
            std::memcpy(dst + 2 * static_cast<size_t>(i), &v, sizeof v);
        }
    }
    r.used += n * width;
    isamp = n;
    osamp = 0;
}

// The sample stored as a T at p, as it came in.
inline sample load(const unsigned char* p, int16_t) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<sample>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16);
}
inline sample load(const unsigned char* p, sample) {
    sample v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Copies `frames` frames that end at `end`, last frame first, into dst.
template <typename T>
void copy_back(const unsigned char* end, sample* dst, int32_t frames, int32_t nch) {
    constexpr size_t W = sizeof(T);
    if (nch == 1) {
        for (int32_t f = 0; f < frames; f++) {
            end -= W;
            dst[f] = load(end, T{});
        }
    } else if (nch == 2) {
        // Stereo, the common case: no loop over the channels.
        for (int32_t f = 0; f < frames; f++, dst += 2) {
            end -= 2 * W;
            dst[0] = load(end, T{});
            dst[1] = load(end + W, T{});
        }
    } else {
        for (int32_t f = 0; f < frames; f++, dst += nch) {
            end -= W * static_cast<size_t>(nch);
            for (int32_t c = 0; c < nch; c++) dst[c] = load(end + W * static_cast<size_t>(c), T{});
        }
    }
}

void reverse_drain(effectinst& effp, sample* obuf, int32_t& osamp) {
    reversepriv& r = priv<reversepriv>(effp);
    const int32_t nch = r.channels;
    if (!r.reading) {
        // Buffered samples that cannot reach the disk are lost: that is a
        // write error, not a shorter sound.
        checked_write(r, [&] { return r.spill.flush(); });
        r.read_end = r.file_end;
        r.win_wide = r.wide;
        r.reading = true;
    }
    const int32_t room = osamp > 0 ? osamp / nch : 0;
    int32_t done = 0;
    while (done < room) {
        if (r.used == 0) {
            // The next window: the frames just below read_end, all of one
            // width.
            if (r.read_end == 0) break;
            r.win_wide = r.read_end > r.narrow_end;
            const int64_t start = r.win_wide ? r.narrow_end : 0;
            const int64_t frame_bytes = (r.win_wide ? 4 : 2) * static_cast<int64_t>(nch);
            int64_t bytes = std::min(r.read_end - start, r.cap / frame_bytes * frame_bytes);
            r.read_end -= bytes;
            // A failing read ends the run in read_at; a short one means the
            // file lost its end.
            if (r.spill.read_at(r.buf.data(), static_cast<size_t>(bytes), r.read_end) !=
                static_cast<size_t>(bytes))
                spill_failure(r, "read error from", 0);
            r.used = static_cast<int32_t>(bytes);
        }
        const int32_t frame_bytes = (r.win_wide ? 4 : 2) * nch;
        int32_t n = std::min(room - done, r.used / frame_bytes);
        sample* dst = obuf + static_cast<size_t>(done) * nch;
        if (r.win_wide)
            copy_back<sample>(r.buf.data() + r.used, dst, n, nch);
        else
            copy_back<int16_t>(r.buf.data() + r.used, dst, n, nch);
        r.used -= n * frame_bytes;
        done += n;
    }
    osamp = done * nch;
}

} // namespace

const effectdef reverse_effect = {
    .name = "reverse",
    .usage = "",
    .description = "play the sound backwards",
    .flags = 0,
    .options = reverse_options,
    .start = reverse_start,
    .flow = reverse_flow,
    .drain = reverse_drain,
    .stop = no_op,
};
