// ogg.cpp - Ogg Vorbis, read through libvorbisfile, written through
// libvorbisenc and libogg.
//
// An Ogg stream is a run of pages, each "OggS", a version byte, flags
// (continued packet, first page of a logical stream, last page), a 64-bit
// granule position, the stream's serial number, a page sequence number, a
// CRC, a count of segments and their lengths, then the segments, which
// carry the packets of one logical stream.  A Vorbis logical stream begins
// with three header packets ("\x01vorbis": version, channels, rate, the
// nominal, lowest and highest bit rates; "\x03vorbis": the vendor and the
// comments, NAME=value; "\x05vorbis": the codebooks), then audio packets.
// A page's granule position is the number of frames decoded at the end of
// the last packet that ends on it, so the last page says exactly how long
// the sound is: the decoder drops what the last block holds beyond it.
// Logical streams may follow one another (a chain); each link has its own
// headers.  All the coding is libvorbis's; this file moves bytes and
// samples between it and the program.
//
// Reading: libvorbisfile reads the input as a stream, going forward only,
// on files and pipes alike, and decodes to floats, each carried at full
// precision as x * 2^31, rounded, held at the limits (NaN as 0) and counted
// as clipped.  The comment is the first TITLE, else the first COMMENT; the
// comments of the first link are the tags, METADATA_BLOCK_PICTURE fields
// the pictures (sampleio/vorbis_comment.h).  A
// later link whose rate or channel count differs is refused where it
// starts; one of the same parameters is read on.  Beside the decoder, the
// bytes it takes pass through a page scanner of libogg's own, which counts
// the stretches of bytes that are no valid page (garbage, a damaged page:
// libogg skips them) for one warning at the end, sees whether the stream
// ends with its last page whole and marked as the last, and adds up the
// last granule positions of the links (the length the file states, for
// --info).
//
// Writing: the quality given with -C (-1 to 10, decimals allowed, 5 by
// default, as oggenc -q), any rate and 1 to 255 channels as far as
// libvorbisenc can encode them; the samples go to the encoder as floats.
// The tags are written as comments, the pictures as METADATA_BLOCK_PICTURE
// fields.  Nothing is patched at the end, so a pipe takes the same bytes as
// a file.
//
// libvorbisfile calls back into this file from inside its own C code, where
// an exception must not pass: a failure met there is kept and raised again
// once the library has returned.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include "formats/formats.h"
#include "sampleio/sampleio.h"
#include "sampleio/vorbis_comment.h"

namespace {

constexpr const char* names[] = {"ogg", "oga", nullptr};

constexpr double DEFAULT_QUALITY = 5.0;
constexpr double LOWEST_QUALITY = -1.0;
constexpr double HIGHEST_QUALITY = 10.0;

// "mono", "stereo" or "N channels", for messages.
std::string channel_words(long channels) {
    if (channels == 1) return "mono";
    if (channels == 2) return "stereo";
    return std::to_string(channels) + " channels";
}

// ------------------------------------------------------------------ reading

// Follows the pages of the bytes the decoder takes, with libogg's own sync.
struct page_scanner {
    ogg_sync_state sync{};
    bool skipping = false;         // within a stretch of bytes that are no page
    uint64_t stretches = 0;        // such stretches
    bool in_link = false;          // a Vorbis logical stream has begun
    long serial = 0;               // its serial number
    bool link_ended = false;       // its last page has been seen
    int64_t last_granule = 0;      // its last granule position
    uint64_t earlier_granules = 0; // the lengths of the links before it

    page_scanner() { ogg_sync_init(&sync); }
    ~page_scanner() { ogg_sync_clear(&sync); }
    page_scanner(const page_scanner&) = delete;
    page_scanner& operator=(const page_scanner&) = delete;

    void page(ogg_page& pg) {
        if (ogg_page_bos(&pg)) {
            // A logical stream of another codec (multiplexed beside the
            // Vorbis one) is not followed.
            if (pg.body_len < 7 || std::memcmp(pg.body, "\x01vorbis", 7) != 0) return;
            if (in_link && last_granule > 0)
                earlier_granules += static_cast<uint64_t>(last_granule);
            in_link = true;
            serial = ogg_page_serialno(&pg);
            link_ended = false;
            last_granule = 0;
            return;
        }
        if (!in_link || ogg_page_serialno(&pg) != serial) return;
        const int64_t g = ogg_page_granulepos(&pg);
        if (g >= 0) last_granule = g;
        if (ogg_page_eos(&pg)) link_ended = true;
    }

    // Takes the next bytes of the input; false if libogg has no room.
    bool take(const void* bytes, size_t n) {
        char* room = ogg_sync_buffer(&sync, static_cast<long>(n));
        if (!room) return false;
        std::memcpy(room, bytes, n);
        ogg_sync_wrote(&sync, static_cast<long>(n));
        ogg_page pg;
        for (;;) {
            const long got = ogg_sync_pageseek(&sync, &pg);
            if (got == 0) break;
            if (got < 0) {
                if (!skipping) stretches++;
                skipping = true;
                continue;
            }
            skipping = false;
            page(pg);
        }
        return true;
    }

    // Bytes of a page begun and not completed.
    size_t unfinished() const { return static_cast<size_t>(sync.fill - sync.returned); }

    uint64_t stated() const {
        return earlier_granules +
               (in_link && last_granule > 0 ? static_cast<uint64_t>(last_granule) : 0);
    }
};

struct ogg_reader {
    // Declared first, so destroyed last: the decoder goes before anything
    // its callbacks could reach.
    audiostream* ft = nullptr;
    std::exception_ptr raised; // a failure met inside a callback
    page_scanner scanner;
    uint64_t bytes_in = 0;

    long rate = 0;
    int channels = 0;
    long nominal = 0;
    bool vbr = true;
    int bitstream = -1; // the link being read, as the decoder numbers it
    int link = 1;       // the same, counted from 1
    uint64_t frames_read = 0;
    uint64_t holes = 0; // interruptions the decoder reported
    bool hole_pending = false;
    bool ended = false;

    // The frame handed out a sample at a time when a request is smaller.
    std::vector<sample> carry;
    size_t carry_used = 0;

    std::string details;

    bool open = false;
    OggVorbis_File vf{};

    ogg_reader() = default;
    ogg_reader(const ogg_reader&) = delete;
    ogg_reader& operator=(const ogg_reader&) = delete;
    ~ogg_reader() {
        if (open) ov_clear(&vf);
    }
};

size_t read_cb(void* ptr, size_t size, size_t nmemb, void* client) {
    auto& st = *static_cast<ogg_reader*>(client);
    if (st.raised || !st.ft) {
        errno = EIO;
        return 0;
    }
    try {
        const size_t n = st.ft->stream->read(ptr, size * nmemb);
        st.bytes_in += n;
        if (n && !st.scanner.take(ptr, n)) throw std::bad_alloc();
        errno = 0;
        return size ? n / size : 0;
    } catch (...) {
        st.raised = std::current_exception();
        errno = EIO;
        return 0;
    }
}

const char* reason(long code) {
    switch (code) {
    case OV_EREAD:
        return "a read from the input failed";
    case OV_ENOTVORBIS:
        return "it holds no Vorbis data";
    case OV_EVERSION:
        return "its Vorbis version is not one libvorbis reads";
    case OV_EBADHEADER:
        return "a Vorbis header is damaged";
    case OV_ENOTAUDIO:
        return "a packet is not audio";
    case OV_EBADPACKET:
        return "a packet is damaged";
    case OV_EBADLINK:
        return "a link of the chained stream is damaged";
    case OV_EFAULT:
        return "libvorbisfile failed inside";
    case OV_EINVAL:
        return "the stream cannot be read on";
    default:
        return "libvorbisfile reported an error";
    }
}

void raise_kept(ogg_reader& st) {
    if (st.raised) std::rethrow_exception(std::exchange(st.raised, nullptr));
}

// The --info lines: what the header states, and at the end the length the
// pages state (and the average bit rate where no nominal one is given).
void set_details(ogg_reader& st) {
    long bitrate = st.nominal;
    if (bitrate <= 0 && st.ended && st.frames_read > 0 && st.rate > 0)
        bitrate = std::lround(static_cast<double>(st.bytes_in) * 8.0 *
                              static_cast<double>(st.rate) / static_cast<double>(st.frames_read));
    st.details = "codec=Vorbis\n";
    if (bitrate > 0) st.details += "bitrate=" + std::to_string(bitrate) + "\n";
    st.details += st.vbr ? "vbr=yes\n" : "vbr=no\n";
    if (st.ended && st.scanner.stated() > 0)
        st.details += "stated_frames=" + std::to_string(st.scanner.stated()) + "\n";
    st.ft->details = st.details.c_str();
}

const char* first_value(vorbis_comment* vc, const char* tag) {
    if (!vc) return nullptr;
    const char* v = vorbis_comment_query(vc, tag, 0);
    if (!v || !*v) return nullptr;
    return keep_text(v, std::strlen(v));
}

void ogg_begin_read(audiostream& ft) {
    ogg_reader& st = init_priv<ogg_reader>(ft);
    st.ft = &ft;
    // No seek callback: the decoder goes forward only, on files as on pipes,
    // so that every byte it takes passes the page scanner once, in order.
    const ov_callbacks callbacks = {read_cb, nullptr, nullptr, nullptr};
    const int r = ov_open_callbacks(&st, &st.vf, nullptr, 0, callbacks);
    raise_kept(st);
    if (r < 0) {
        // A stream that has begun (a Vorbis first page, or a page begun)
        // and ends before its three headers are whole is cut short; bytes
        // that were never a page are not.
        if (ft.stream->eof() &&
            (st.scanner.in_link || (st.scanner.unfinished() > 0 && st.scanner.stretches == 0)))
            fail("unexpected end of file in the Ogg Vorbis headers of '%s'", ft.path);
        if (r == OV_ENOTVORBIS) fail("Sorry, '%s' is not an Ogg Vorbis file", ft.path);
        fail("Error decoding Ogg Vorbis file '%s': %s", ft.path, reason(r));
    }
    st.open = true;
    const vorbis_info* vi = ov_info(&st.vf, -1);
    if (!vi || vi->channels < 1 || vi->rate < 1)
        fail("Error decoding Ogg Vorbis file '%s': %s", ft.path, reason(OV_EBADHEADER));
    st.rate = vi->rate;
    st.channels = vi->channels;
    st.nominal = vi->bitrate_nominal;
    st.vbr = !(vi->bitrate_nominal > 0 && vi->bitrate_upper == vi->bitrate_nominal &&
               vi->bitrate_lower == vi->bitrate_nominal);
    st.carry.resize(static_cast<size_t>(st.channels));
    st.carry_used = st.carry.size();

    ft.rate = static_cast<int32_t>(vi->rate);
    ft.channels = static_cast<int16_t>(vi->channels);
    ft.size = SIZE_16BIT;
    ft.wide = true;
    ft.style = STYLE_SIGNED;
    vorbis_comment* vc = ov_comment(&st.vf, -1);
    if (const char* title = first_value(vc, "TITLE"))
        ft.comment = title;
    else if (const char* comment = first_value(vc, "COMMENT"))
        ft.comment = comment;
    // The tags of the first link (libvorbis has bounded every field by the
    // header packet that holds it).
    if (vc && vc->comments > 0 && vc->user_comments && vc->comment_lengths) {
        std::vector<std::string_view> fields;
        fields.reserve(static_cast<size_t>(vc->comments));
        for (int i = 0; i < vc->comments; i++)
            if (vc->user_comments[i] && vc->comment_lengths[i] >= 0)
                fields.emplace_back(vc->user_comments[i],
                                    static_cast<size_t>(vc->comment_lengths[i]));
        read_vorbis_fields(fields, ft.path, ft.tags);
    }
    set_details(st);
    report("Ogg Vorbis input %s: %d channels, %ld Hz, nominal bit rate %ld", ft.path, st.channels,
           st.rate, st.nominal);
}

// The end of the stream: a last page cut short or missing, and the
// stretches skipped on the way.
void finish_reading(ogg_reader& st) {
    st.ended = true;
    const char* path = st.ft->path;
    if (st.scanner.unfinished() > 0)
        warn("premature end of file %s: it ends inside an Ogg page, %llu frames were read", path,
             static_cast<unsigned long long>(st.frames_read));
    else if (!st.scanner.link_ended)
        warn("premature end of file %s: the Ogg Vorbis stream has no last page, %llu frames were "
             "read",
             path, static_cast<unsigned long long>(st.frames_read));
    const uint64_t skipped = std::max(st.scanner.stretches, st.holes);
    if (skipped > 0)
        warn("%s: skipped %llu damaged or unreadable stretch%s of the Ogg stream", path,
             static_cast<unsigned long long>(skipped), skipped == 1 ? "" : "es");
    set_details(st);
}

// Decodes up to `frames` frames into `out`, interleaved; 0 at the end.
size_t decode(ogg_reader& st, sample* out, int frames) {
    audiostream& ft = *st.ft;
    for (;;) {
        float** pcm = nullptr;
        int bs = 0;
        const long n = ov_read_float(&st.vf, &pcm, frames, &bs);
        raise_kept(st);
        if (n == OV_HOLE) {
            st.hole_pending = true;
            continue;
        }
        if (n < 0) fail("Error decoding Ogg Vorbis file '%s': %s", ft.path, reason(n));
        if (n == 0) {
            if (std::exchange(st.hole_pending, false)) st.holes++;
            finish_reading(st);
            return 0;
        }
        // libvorbisfile reports an interruption where one link gives way to
        // the next on a stream it reads going forward: that one is no damage.
        if (std::exchange(st.hole_pending, false) && bs == st.bitstream) st.holes++;
        if (bs != st.bitstream) {
            if (st.bitstream != -1) st.link++;
            st.bitstream = bs;
            const vorbis_info* vi = ov_info(&st.vf, -1);
            if (!vi || vi->rate != st.rate || vi->channels != st.channels)
                fail("Sorry, the Ogg Vorbis stream in %s changes from %ld Hz %s to %ld Hz %s at "
                     "link %d",
                     ft.path, st.rate, channel_words(st.channels).c_str(), vi ? vi->rate : 0L,
                     channel_words(vi ? vi->channels : 0).c_str(), st.link);
        }
        const size_t chans = static_cast<size_t>(st.channels);
        const size_t count = static_cast<size_t>(std::min<long>(n, frames));
        for (size_t c = 0; c < chans; c++) {
            const float* in = pcm[c];
            for (size_t i = 0; i < count; i++) out[i * chans + c] = float_to_sample(in[i], ft.held);
        }
        st.frames_read += count;
        return count;
    }
}

int32_t ogg_read(audiostream& ft, sample* buf, int32_t len) {
    ogg_reader& st = priv<ogg_reader>(ft);
    if (len <= 0 || st.ended) return 0;
    const size_t chans = static_cast<size_t>(st.channels);
    size_t done = 0;
    // A frame begun in the last call is handed out first.
    while (st.carry_used < chans && done < static_cast<size_t>(len))
        buf[done++] = st.carry[st.carry_used++];
    if (done > 0) return static_cast<int32_t>(done);
    const int frames = static_cast<int>(static_cast<size_t>(len) / chans);
    if (frames > 0) return static_cast<int32_t>(decode(st, buf, frames) * chans);
    // Room for less than a frame: one frame is decoded aside.
    if (decode(st, st.carry.data(), 1) == 0) return 0;
    st.carry_used = 0;
    while (st.carry_used < chans && done < static_cast<size_t>(len))
        buf[done++] = st.carry[st.carry_used++];
    return static_cast<int32_t>(done);
}

// ------------------------------------------------------------------ writing

struct ogg_writer {
    audiostream* ft = nullptr;
    double quality = DEFAULT_QUALITY;
    size_t channels = 0;
    std::vector<sample> carry; // a frame not yet whole

    bool started = false;
    vorbis_info vi{};
    vorbis_comment vc{};
    vorbis_dsp_state vd{};
    vorbis_block vb{};
    ogg_stream_state os{};
    bool have_info = false, have_dsp = false, have_block = false, have_stream = false;

    ogg_writer() = default;
    ogg_writer(const ogg_writer&) = delete;
    ogg_writer& operator=(const ogg_writer&) = delete;
    ~ogg_writer() {
        if (have_stream) ogg_stream_clear(&os);
        if (have_block) vorbis_block_clear(&vb);
        if (have_dsp) vorbis_dsp_clear(&vd);
        if (have_info) {
            vorbis_comment_clear(&vc);
            vorbis_info_clear(&vi);
        }
    }
};

// -C: a number from -1 to 10, decimals allowed; no bit rate.
double ogg_quality(const char* text) {
    const char* p = text;
    if (*p == '-') p++;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') p++;
    bool ok = p > digits;
    if (ok && *p == '.') {
        const char* frac = ++p;
        while (*p >= '0' && *p <= '9') p++;
        ok = p > frac;
    }
    ok = ok && *p == '\0';
    const double q = ok ? std::strtod(text, nullptr) : 0.0;
    if (!ok || !(q >= LOWEST_QUALITY && q <= HIGHEST_QUALITY))
        fail("Ogg Vorbis quality %s is not a number from -1 to 10", text);
    return q;
}

void ogg_check_compression(const char* text) {
    ogg_quality(text);
}

void write_page(ogg_writer& st, const ogg_page& pg) {
    bstream& s = *st.ft->stream;
    if (s.write(pg.header, static_cast<size_t>(pg.header_len)) !=
            static_cast<size_t>(pg.header_len) ||
        s.write(pg.body, static_cast<size_t>(pg.body_len)) != static_cast<size_t>(pg.body_len) ||
        s.error())
        fail_write();
}

// Takes the blocks the encoder has ready through to pages; `flush` writes
// out the last page too.
void drain_encoder(ogg_writer& st, bool flush) {
    ogg_packet pk;
    ogg_page pg;
    while (vorbis_analysis_blockout(&st.vd, &st.vb) == 1) {
        if (vorbis_analysis(&st.vb, nullptr) != 0 || vorbis_bitrate_addblock(&st.vb) != 0)
            fail("Ogg Vorbis encoder for '%s' failed", st.ft->path);
        while (vorbis_bitrate_flushpacket(&st.vd, &pk) == 1) {
            if (ogg_stream_packetin(&st.os, &pk) != 0)
                fail("Ogg Vorbis encoder for '%s' failed", st.ft->path);
            while (ogg_stream_pageout(&st.os, &pg) > 0) write_page(st, pg);
        }
    }
    if (flush)
        while (ogg_stream_flush(&st.os, &pg) > 0) write_page(st, pg);
}

uint32_t serial_number() {
    // A fresh serial for each stream, as the Ogg tools choose them, so that
    // files written by the program may be chained by concatenation.
    try {
        std::random_device rd;
        return rd();
    } catch (...) {
        return 0x74657021; // "tep!"
    }
}

void ogg_begin_write(audiostream& ft) {
    ogg_writer& st = init_priv<ogg_writer>(ft);
    st.ft = &ft;
    if (ft.compression) st.quality = ogg_quality(ft.compression);
    ft.size = SIZE_16BIT;
    ft.wide = true;
    ft.style = STYLE_SIGNED;
    if (ft.channels > 255) fail("Sorry, Ogg Vorbis holds 1 to 255 channels, not %d", ft.channels);
}

// The encoder is set up at the first samples (or at the end of an empty
// sound), once the program has checked the output's rate and channels.
void start_encoder(ogg_writer& st) {
    audiostream& ft = *st.ft;
    st.started = true;
    st.channels = static_cast<size_t>(ft.channels);
    st.carry.reserve(st.channels);
    vorbis_info_init(&st.vi);
    vorbis_comment_init(&st.vc);
    st.have_info = true;
    if (vorbis_encode_init_vbr(&st.vi, ft.channels, ft.rate, static_cast<float>(st.quality / 10)) !=
        0)
        fail("Ogg Vorbis encoder for '%s' refuses %s at %d Hz, quality %g", ft.path,
             channel_words(ft.channels).c_str(), ft.rate, st.quality);
    for (const auto& [name, value] : vorbis_fields(ft.tags, true, ft.path))
        vorbis_comment_add_tag(&st.vc, name.c_str(), value.c_str());
    if (vorbis_analysis_init(&st.vd, &st.vi) != 0)
        fail("Ogg Vorbis encoder for '%s' failed", ft.path);
    st.have_dsp = true;
    if (vorbis_block_init(&st.vd, &st.vb) != 0) fail("Ogg Vorbis encoder for '%s' failed", ft.path);
    st.have_block = true;
    if (ogg_stream_init(&st.os, static_cast<int>(serial_number())) != 0)
        fail("Ogg Vorbis encoder for '%s' failed", ft.path);
    st.have_stream = true;

    ogg_packet id, comments, books;
    if (vorbis_analysis_headerout(&st.vd, &st.vc, &id, &comments, &books) != 0 ||
        ogg_stream_packetin(&st.os, &id) != 0 || ogg_stream_packetin(&st.os, &comments) != 0 ||
        ogg_stream_packetin(&st.os, &books) != 0)
        fail("Ogg Vorbis encoder for '%s' failed", ft.path);
    // The audio begins on a page of its own.
    ogg_page pg;
    while (ogg_stream_flush(&st.os, &pg) > 0) write_page(st, pg);
}

// Hands `frames` whole frames to the encoder, as floats s / 2^31.
void encode(ogg_writer& st, const sample* in, size_t frames) {
    if (frames == 0) return;
    float** room = vorbis_analysis_buffer(&st.vd, static_cast<int>(frames));
    const size_t chans = st.channels;
    constexpr float scale = 1.0f / 2147483648.0f;
    for (size_t c = 0; c < chans; c++) {
        float* out = room[c];
        for (size_t i = 0; i < frames; i++) out[i] = static_cast<float>(in[i * chans + c]) * scale;
    }
    if (vorbis_analysis_wrote(&st.vd, static_cast<int>(frames)) != 0)
        fail("Ogg Vorbis encoder for '%s' failed", st.ft->path);
    drain_encoder(st, false);
}

void ogg_write(audiostream& ft, const sample* buf, int32_t len) {
    ogg_writer& st = priv<ogg_writer>(ft);
    if (len <= 0) return;
    if (!st.started) start_encoder(st);
    const size_t chans = st.channels;
    const size_t total = static_cast<size_t>(len);
    size_t i = 0;
    // A frame begun in the last call is completed first.
    if (!st.carry.empty()) {
        while (st.carry.size() < chans && i < total) st.carry.push_back(buf[i++]);
        if (st.carry.size() < chans) return;
        encode(st, st.carry.data(), 1);
        st.carry.clear();
    }
    const size_t frames = (total - i) / chans;
    encode(st, buf + i, frames);
    i += frames * chans;
    while (i < total) st.carry.push_back(buf[i++]);
}

void ogg_end_write(audiostream& ft) {
    ogg_writer& st = priv<ogg_writer>(ft);
    if (!st.started) start_encoder(st);
    if (!st.carry.empty())
        warn("the last %zu samples written to '%s' are not a whole frame of %zu channels and are "
             "dropped",
             st.carry.size(), ft.path, st.channels);
    // The end of the sound: the last block, and the last page marked so.
    if (vorbis_analysis_wrote(&st.vd, 0) != 0) fail("Ogg Vorbis encoder for '%s' failed", ft.path);
    drain_encoder(st, true);
}

} // namespace

namespace {

// "OggS" with the first packet of the page a Vorbis identification header.
// The page header is 27 bytes and a table of as many segment lengths as its
// byte 26 says; the first packet follows.
int ogg_probe(std::span<const unsigned char> head) {
    if (!magic_at(head, 0, "OggS") || head.size() < 27) return 0;
    return magic_at(head, 27 + static_cast<size_t>(head[26]), "\x01vorbis") ? PROBE_MAGIC : 0;
}

} // namespace

const formatdef ogg_format = {
    .aliases = names,
    .description = "Ogg Vorbis (libvorbis), lossy; -C -1 to 10 sets the quality",
    .begin_read = ogg_begin_read,
    .read = ogg_read,
    .end_read = no_op,
    .begin_write = ogg_begin_write,
    .write = ogg_write,
    .end_write = ogg_end_write,
    .probe = ogg_probe,
    .check_compression = ogg_check_compression,
    .compression_help =
        "-C QUALITY: the Vorbis quality, -1 (smallest) to 10 (best), decimals allowed, default 5",
};
