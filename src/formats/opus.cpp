// opus.cpp - Ogg Opus, read through libopusfile and written through
// libopusenc.
//
// An Ogg stream is a run of pages, each "OggS", a version, flags (the first
// page of a logical stream, its last), a granule position, a serial number,
// a sequence number, a CRC and a table of segment lengths that cuts the body
// into packets.  An Opus stream's first packet is the ID header "OpusHead"
// (channels, the pre-skip, the rate the sound was encoded from, an output
// gain and the channel mapping), its second the comment header "OpusTags"
// (a vendor string and TAG=value comments), and the rest are Opus packets.
// The decoder always runs at 48000 Hz; the granule position counts 48 kHz
// frames, so the last page's granule minus the pre-skip is the exact length
// (libopusfile trims both ends).  Several streams one after another make a
// chained file, each a link with its own headers.  All the coding is
// libopus's; this file moves bytes and samples between the libraries and
// the program.
//
// Reading: libopusfile reads through the input stream, never seeking (it is
// given no seek callback), so a pipe is read as a file is, chains included.
// The floats it decodes are carried at full precision (x * 2^31, values
// beyond full scale held at the limits and counted).  The same bytes pass
// through an Ogg page scanner of this file's own (libogg's sync layer), which
// sees what the decoder skips without saying: bytes that are no page (the
// stretches are counted and reported once, at the end, with the holes the
// decoder reports), whether the stream ends with its last page, and the
// granule that states the length.  A later link whose channel count differs
// is refused; one from another input rate decodes at 48000 Hz like the rest.
// The comment is the first TITLE of the tags, or else the first COMMENT;
// the comments of the first link are the tags, METADATA_BLOCK_PICTURE
// fields the pictures (sampleio/vorbis_comment.h).
//
// Writing: any rate and 1 to 255 channels; libopusenc resamples to 48000 Hz
// itself and keeps the input's rate in the header.  -C is the bit rate in
// kb/s, 6 to 510 (a trailing k allowed), by default 64 for mono, 96 for
// stereo and libopusenc's own choice for more channels.  The tags are
// written as comments, the pictures as METADATA_BLOCK_PICTURE fields.  The
// encoder only writes forward, so pipes are written as files are.
//
// The libraries call back into this file from inside their C code, where an
// exception must not pass: a failure met there is kept and raised again once
// the library has returned.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ogg/ogg.h>
#include <opus/opusenc.h>
#include <opus/opusfile.h>

#include "formats/formats.h"
#include "sampleio/sampleio.h"
#include "sampleio/vorbis_comment.h"

namespace {

constexpr const char* names[] = {"opus", nullptr};

constexpr int32_t OPUS_RATE = 48000;
// The longest Opus packet: 120 ms at 48 kHz.
constexpr int MAX_PACKET_FRAMES = 5760;
constexpr int MAX_CHANNELS = 255;
constexpr int LOWEST_KBPS = 6;
constexpr int HIGHEST_KBPS = 510;

// ------------------------------------------------------------------ reading

struct opusfile_deleter {
    void operator()(OggOpusFile* f) const { op_free(f); }
};

// Watches the bytes the decoder reads, page by page.
struct page_scanner {
    ogg_sync_state sync{};
    bool skipping = false;     // inside a stretch of bytes that are no page
    uint64_t stretches = 0;    // such stretches
    bool last_was_end = false; // the last page seen ends its logical stream
    int beginnings = 0;        // first pages of logical streams seen (links)
    int64_t end_granule = -1;  // the granule of the last page that ended a stream
    uint64_t audio_bytes = 0;  // bytes of pages past the headers

    page_scanner() { ogg_sync_init(&sync); }
    ~page_scanner() { ogg_sync_clear(&sync); }
    page_scanner(const page_scanner&) = delete;
    page_scanner& operator=(const page_scanner&) = delete;

    bool take(const unsigned char* data, size_t n) {
        char* room = ogg_sync_buffer(&sync, static_cast<long>(n));
        if (!room) return false;
        std::memcpy(room, data, n);
        ogg_sync_wrote(&sync, static_cast<long>(n));
        ogg_page page;
        for (;;) {
            const long got = ogg_sync_pageseek(&sync, &page);
            if (got == 0) return true;
            if (got < 0) {
                if (!skipping) stretches++;
                skipping = true;
                continue;
            }
            skipping = false;
            last_was_end = ogg_page_eos(&page) != 0;
            if (ogg_page_bos(&page)) beginnings++;
            const int64_t granule = ogg_page_granulepos(&page);
            if (last_was_end) end_granule = granule;
            if (granule != 0) audio_bytes += static_cast<uint64_t>(page.header_len + page.body_len);
        }
    }
    // Bytes held at the end that make no whole page.
    bool leftover() const { return sync.fill > sync.returned; }
};

struct opus_reader {
    // Declared first, so destroyed last: the decoder goes before anything
    // its callbacks could reach.
    audiostream* ft = nullptr;
    std::exception_ptr raised; // a failure met inside a callback
    page_scanner scanner;
    bool scanner_failed = false;

    int channels = 0;
    uint32_t original_rate = 0;
    unsigned pre_skip = 0;
    int link = 0;
    uint64_t holes = 0;
    uint64_t frames_read = 0;
    std::string details;

    std::vector<float> pcm; // a packet's worth, at most 120 ms
    size_t used = 0;
    size_t filled = 0;
    bool ended = false;

    std::unique_ptr<OggOpusFile, opusfile_deleter> file;
};

int read_cb(void* stream, unsigned char* ptr, int nbytes) {
    auto& st = *static_cast<opus_reader*>(stream);
    if (st.raised || nbytes <= 0) return st.raised ? -1 : 0;
    try {
        const size_t got = st.ft->stream->read(ptr, static_cast<size_t>(nbytes));
        if (got && !st.scanner.take(ptr, got)) st.scanner_failed = true;
        return static_cast<int>(got);
    } catch (...) {
        st.raised = std::current_exception();
        return -1;
    }
}

const char* reason(int code) {
    switch (code) {
    case OP_EREAD:
        return "a read failed";
    case OP_EFAULT:
        return "out of memory";
    case OP_EIMPL:
        return "it uses a feature libopusfile does not implement";
    case OP_ENOTFORMAT:
        return "it holds no Opus stream";
    case OP_EBADHEADER:
        return "a header is damaged or missing";
    case OP_EVERSION:
        return "its Opus version is unknown";
    case OP_EBADPACKET:
        return "a packet cannot be decoded";
    case OP_EBADLINK:
        return "a link cannot be found again";
    case OP_EBADTIMESTAMP:
        return "a link's timestamps are invalid";
    default:
        return "the stream cannot be decoded";
    }
}

void check_raised(opus_reader& st) {
    if (st.raised) std::rethrow_exception(std::exchange(st.raised, nullptr));
    if (st.scanner_failed) fail("Out of memory reading Ogg Opus file '%s'", st.ft->path);
}

const char* channel_words(int n) {
    return n == 1 ? "mono" : n == 2 ? "stereo" : nullptr;
}

std::string layout(int channels) {
    const char* w = channel_words(channels);
    return w ? w : std::to_string(channels) + " channels";
}

// The tag value for TITLE, else COMMENT, kept for the run.
const char* tag_comment(const OpusTags* tags) {
    if (!tags) return nullptr;
    for (const char* name : {"TITLE", "COMMENT"}) {
        const char* v = opus_tags_query(tags, name, 0);
        if (v && *v) return keep_text(v, std::strlen(v));
    }
    return nullptr;
}

void set_details(opus_reader& st, bool whole) {
    st.details = "codec=Opus\n";
    if (whole && st.frames_read > 0) {
        const uint64_t bps = st.scanner.audio_bytes * 8 * OPUS_RATE / st.frames_read;
        st.details += "bitrate=" + std::to_string(bps) + "\n";
    }
    // Only a single whole stream states its length.
    if (whole && st.scanner.beginnings == 1 && st.scanner.last_was_end &&
        st.scanner.end_granule >= static_cast<int64_t>(st.pre_skip))
        st.details += "stated_frames=" +
                      std::to_string(st.scanner.end_granule - static_cast<int64_t>(st.pre_skip)) +
                      "\n";
    if (st.original_rate) st.details += "original_rate=" + std::to_string(st.original_rate) + "\n";
    st.ft->details = st.details.c_str();
}

void opus_begin_read(audiostream& ft) {
    opus_reader& st = init_priv<opus_reader>(ft);
    st.ft = &ft;
    // No seek: the decoder reads forward only, on files as on pipes.
    const OpusFileCallbacks callbacks = {read_cb, nullptr, nullptr, nullptr};
    int error = 0;
    st.file.reset(op_open_callbacks(&st, &callbacks, nullptr, 0, &error));
    check_raised(st);
    if (!st.file) {
        // The input ended before the headers and the first audio page were
        // whole: a file cut short.
        unsigned char next;
        if (error != OP_EREAD && !st.scanner.last_was_end && ft.stream->peek(&next, 1) == 0 &&
            st.scanner.beginnings > 0)
            fail("Error reading Ogg Opus file '%s': it ends before its first audio page", ft.path);
        if (error == OP_ENOTFORMAT) fail("Sorry, '%s' is not an Ogg Opus file", ft.path);
        fail("Error reading Ogg Opus file '%s': %s", ft.path, reason(error));
    }
    const OpusHead* head = op_head(st.file.get(), -1);
    st.channels = head->channel_count;
    st.original_rate = head->input_sample_rate;
    st.pre_skip = head->pre_skip;
    st.pcm.resize(static_cast<size_t>(MAX_PACKET_FRAMES) * static_cast<size_t>(st.channels));

    ft.rate = OPUS_RATE;
    ft.channels = static_cast<int16_t>(st.channels);
    ft.size = SIZE_16BIT;
    ft.wide = true;
    ft.style = STYLE_SIGNED;
    const OpusTags* tags = op_tags(st.file.get(), -1);
    if (const char* c = tag_comment(tags)) ft.comment = c;
    // The tags of the first link (libopusfile has bounded every field by
    // the header packet that holds it).
    if (tags && tags->comments > 0 && tags->user_comments && tags->comment_lengths) {
        std::vector<std::string_view> fields;
        fields.reserve(static_cast<size_t>(tags->comments));
        for (int i = 0; i < tags->comments; i++)
            if (tags->user_comments[i] && tags->comment_lengths[i] >= 0)
                fields.emplace_back(tags->user_comments[i],
                                    static_cast<size_t>(tags->comment_lengths[i]));
        read_vorbis_fields(fields, ft.path, ft.tags);
    }
    set_details(st, false);
    report("Ogg Opus input %s: %s, decoded at 48000 Hz, encoded from %u Hz", ft.path,
           layout(st.channels).c_str(), st.original_rate);
}

// The end of the stream: what the page scanner saw of it.
void finish_reading(opus_reader& st) {
    st.ended = true;
    const char* path = st.ft->path;
    set_details(st, true);
    // Bytes after the last page that make no page are one more stretch.
    if (st.scanner.last_was_end && st.scanner.leftover() && !st.scanner.skipping)
        st.scanner.stretches++;
    // A page damaged inside is both a stretch the scanner skips and a hole
    // the decoder reports: the larger count is the number of places.
    const uint64_t lost = std::max(st.scanner.stretches, st.holes);
    if (lost)
        warn("%s: skipped %llu damaged or unreadable stretch%s", path,
             static_cast<unsigned long long>(lost), lost == 1 ? "" : "es");
    if (!st.scanner.last_was_end)
        warn("premature end of file %s: the Ogg Opus stream ends without its last page, %llu "
             "frames were read",
             path, static_cast<unsigned long long>(st.frames_read));
}

int32_t opus_read(audiostream& ft, sample* buf, int32_t len) {
    opus_reader& st = priv<opus_reader>(ft);
    if (len <= 0) return 0;
    while (st.used == st.filled) {
        if (st.ended) return 0;
        int li = 0;
        const int n =
            op_read_float(st.file.get(), st.pcm.data(), static_cast<int>(st.pcm.size()), &li);
        check_raised(st);
        if (n == OP_HOLE) {
            st.holes++;
            continue;
        }
        if (n < 0) fail("Error reading Ogg Opus file '%s': %s", ft.path, reason(n));
        if (li != st.link) {
            const int now = op_head(st.file.get(), li)->channel_count;
            if (now != st.channels)
                fail("Sorry, the Ogg Opus stream in %s changes from %s to %s at link %d", ft.path,
                     layout(st.channels).c_str(), layout(now).c_str(), li + 1);
            st.link = li;
        }
        if (n == 0) {
            finish_reading(st);
            return 0;
        }
        st.used = 0;
        st.filled = static_cast<size_t>(n) * static_cast<size_t>(st.channels);
        st.frames_read += static_cast<uint64_t>(n);
    }
    const size_t n = std::min(static_cast<size_t>(len), st.filled - st.used);
    const float* in = st.pcm.data() + st.used;
    for (size_t i = 0; i < n; i++) buf[i] = float_to_sample(in[i], ft.held);
    st.used += n;
    return static_cast<int32_t>(n);
}

// ------------------------------------------------------------------ writing

struct encoder_deleter {
    void operator()(OggOpusEnc* e) const { ope_encoder_destroy(e); }
};
struct comments_deleter {
    void operator()(OggOpusComments* c) const { ope_comments_destroy(c); }
};

struct opus_writer {
    audiostream* ft = nullptr;
    bool stream_failed = false; // a write of the output failed
    bool dead = false;          // being destroyed: the callbacks touch nothing
    int bitrate = 0;            // bits per second; 0: the encoder's own choice
    int depth = 24;             // the significant bits of the samples given
    bool written = false;       // samples have gone to the encoder
    size_t channels = 0;
    std::vector<float> converted; // whole frames, as the encoder takes them
    std::vector<sample> carry;    // a frame begun, waiting for its other samples
    std::unique_ptr<OggOpusEnc, encoder_deleter> encoder;

    opus_writer() = default;
    opus_writer(const opus_writer&) = delete;
    opus_writer& operator=(const opus_writer&) = delete;
    ~opus_writer() {
        // An encoder dropped before its end (a failed run) is destroyed
        // without completing the stream.
        dead = true;
        encoder.reset();
    }
};

int write_cb(void* user, const unsigned char* ptr, opus_int32 len) {
    auto& st = *static_cast<opus_writer*>(user);
    if (st.dead || st.stream_failed) return 1;
    const auto n = static_cast<size_t>(len);
    if (st.ft->stream->write(ptr, n) != n || st.ft->stream->error()) {
        st.stream_failed = true;
        return 1;
    }
    return 0;
}

int close_cb(void*) {
    return 0;
}

// -C: the bit rate in kb/s, 6 to 510, whole or with decimals, a trailing k
// allowed; the result in bits per second.
int opus_bitrate(const char* text) {
    const char* p = text;
    long whole = 0;
    for (; *p >= '0' && *p <= '9' && whole <= HIGHEST_KBPS; p++) whole = whole * 10 + (*p - '0');
    bool digits = p != text;
    long thousandths = 0;
    if (digits && *p == '.') {
        const char* frac = ++p;
        long scale = 100;
        for (; *p >= '0' && *p <= '9'; p++, scale /= 10) thousandths += (*p - '0') * scale;
        digits = p != frac;
    }
    if (*p == 'k') p++;
    const long bps = whole * 1000 + thousandths;
    if (!digits || *p != '\0' || bps < LOWEST_KBPS * 1000 || bps > HIGHEST_KBPS * 1000)
        fail("Opus bit rate %s is not one of %d to %d kb/s", text, LOWEST_KBPS, HIGHEST_KBPS);
    return static_cast<int>(bps);
}

void opus_check_compression(const char* text) {
    opus_bitrate(text);
}

void opus_begin_write(audiostream& ft) {
    opus_writer& st = init_priv<opus_writer>(ft);
    st.ft = &ft;
    // The encoder is told how many bits of the samples it is given matter
    // (the size the output would otherwise have, the input's; 8 to 24),
    // as the opusenc command does: it spends nothing on noise below them.
    st.depth = ft.size == SIZE_8BIT ? 8 : ft.size == SIZE_16BIT ? 16 : 24;
    // Nominal: the encoder takes every bit of the samples as floats.
    ft.size = SIZE_16BIT;
    ft.wide = true;
    ft.style = STYLE_SIGNED;
    if (ft.channels > MAX_CHANNELS)
        fail("Sorry, Ogg Opus holds 1 to %d channels, not %d", MAX_CHANNELS, ft.channels);
    if (ft.compression) st.bitrate = opus_bitrate(ft.compression);
}

// The encoder is set up at the first samples (or at the end of an empty
// sound), once the program has checked the output's rate and channels.
void start_encoder(opus_writer& st) {
    audiostream& ft = *st.ft;
    const int channels = ft.channels;
    st.channels = static_cast<size_t>(channels);
    st.converted.resize((BLOCKLEN / st.channels + 1) * st.channels); // whole frames
    st.carry.reserve(st.channels);
    if (!st.bitrate && channels <= 2) st.bitrate = channels == 1 ? 64000 : 96000;

    std::unique_ptr<OggOpusComments, comments_deleter> comments(ope_comments_create());
    if (!comments) fail("Out of memory for the Opus encoder");
    // Pictures go as METADATA_BLOCK_PICTURE fields made here, which keep
    // every field of the picture as the input stated it.
    for (const auto& [name, value] : vorbis_fields(ft.tags, true, ft.path))
        if (ope_comments_add(comments.get(), name.c_str(), value.c_str()) != OPE_OK)
            fail("Out of memory for the Opus encoder");
    // Mapping family 0 holds mono and stereo, 1 the surround layouts up to
    // 8 channels, 255 any count of uncoupled channels.
    const int family = channels <= 2 ? 0 : channels <= 8 ? 1 : 255;
    const OpusEncCallbacks callbacks = {write_cb, close_cb};
    int error = OPE_OK;
    st.encoder.reset(ope_encoder_create_callbacks(&callbacks, &st, comments.get(), ft.rate,
                                                  channels, family, &error));
    if (!st.encoder)
        fail("Opus encoder for '%s' refuses %s at %d Hz: %s", ft.path, layout(channels).c_str(),
             ft.rate, ope_strerror(error));
    if (st.bitrate &&
        (error = ope_encoder_ctl(st.encoder.get(), OPUS_SET_BITRATE(st.bitrate))) != OPE_OK)
        fail("Opus encoder for '%s' refuses %d b/s: %s", ft.path, st.bitrate, ope_strerror(error));
    // Unconstrained VBR, as the opusenc command's default (libopusenc's own
    // is constrained): the bit rate is an average, spent where the sound
    // needs it.
    if ((error = ope_encoder_ctl(st.encoder.get(), OPUS_SET_VBR_CONSTRAINT(0))) != OPE_OK)
        fail("Opus encoder for '%s': %s", ft.path, ope_strerror(error));
    if ((error = ope_encoder_ctl(st.encoder.get(), OPUS_SET_LSB_DEPTH(st.depth))) != OPE_OK)
        fail("Opus encoder for '%s' refuses a depth of %d bits: %s", ft.path, st.depth,
             ope_strerror(error));
    if (ft.rate != OPUS_RATE)
        report("Opus: libopusenc resamples %d Hz to %d Hz", ft.rate, OPUS_RATE);
}

[[noreturn]] void encoder_failed(opus_writer& st, int error) {
    if (st.stream_failed) fail_write();
    fail("Opus encoder for '%s': %s", st.ft->path, ope_strerror(error));
}

void encode(opus_writer& st, size_t n) {
    const int error = ope_encoder_write_float(st.encoder.get(), st.converted.data(),
                                              static_cast<int>(n / st.channels));
    st.written = true;
    if (error != OPE_OK || st.stream_failed) encoder_failed(st, error);
}

void opus_write(audiostream& ft, const sample* buf, int32_t len) {
    opus_writer& st = priv<opus_writer>(ft);
    if (len <= 0) return;
    if (!st.encoder) start_encoder(st);
    constexpr float scale = 1.0f / 2147483648.0f;
    const size_t chans = st.channels;
    const size_t total = static_cast<size_t>(len);
    float* out = st.converted.data();
    size_t n = 0, i = 0;
    // A frame begun in the last call is completed first.
    if (!st.carry.empty()) {
        while (st.carry.size() < chans && i < total) st.carry.push_back(buf[i++]);
        if (st.carry.size() < chans) return;
        for (sample s : st.carry) out[n++] = static_cast<float>(s) * scale;
        st.carry.clear();
    }
    // Whole frames, as many as the buffer holds at a time.
    for (;;) {
        const size_t take = std::min(st.converted.size() - n, total - i) / chans * chans;
        for (size_t k = 0; k < take; k++) out[n + k] = static_cast<float>(buf[i + k]) * scale;
        i += take;
        n += take;
        if (n == 0) break;
        encode(st, n);
        n = 0;
        if (total - i < chans) break;
    }
    while (i < total) st.carry.push_back(buf[i++]);
}

void opus_end_write(audiostream& ft) {
    opus_writer& st = priv<opus_writer>(ft);
    if (!st.encoder) start_encoder(st);
    if (!st.carry.empty())
        warn("the last %zu samples written to '%s' are not a whole frame of %zu channels and are "
             "dropped",
             st.carry.size(), ft.path, st.channels);
    // libopusenc sets up its stream at the first write: an empty sound
    // still makes one (of no samples), or the last page's granule position
    // is left unset.
    if (!st.written) {
        const int error = ope_encoder_write_float(st.encoder.get(), st.converted.data(), 0);
        if (error != OPE_OK || st.stream_failed) encoder_failed(st, error);
    }
    // Encodes what is buffered and writes the last page.
    const int error = ope_encoder_drain(st.encoder.get());
    if (error != OPE_OK || st.stream_failed) encoder_failed(st, error);
}

} // namespace

namespace {

// "OggS" and, behind the first page's header (27 bytes) and its segment
// table, the ID header's "OpusHead".
int opus_probe(std::span<const unsigned char> head) {
    if (!magic_at(head, 0, "OggS") || head.size() < 27) return 0;
    return magic_at(head, 27 + static_cast<size_t>(head[26]), "OpusHead") ? PROBE_MAGIC : 0;
}

} // namespace

const formatdef opus_format = {
    .aliases = names,
    .description = "Ogg Opus (libopusfile, libopusenc), decoded at 48000 Hz; -C sets the bit rate",
    .begin_read = opus_begin_read,
    .read = opus_read,
    .end_read = no_op,
    .begin_write = opus_begin_write,
    .write = opus_write,
    .end_write = opus_end_write,
    .probe = opus_probe,
    .check_compression = opus_check_compression,
    .compression_help = "-C KBPS: the bit rate in kb/s, 6 to 510, default 64 for mono, 96 for "
                        "stereo, libopusenc's choice for more channels",
};
