// mp3.cpp - MPEG audio (layers I, II and III), read through libmpg123 and
// written (layer III) through LAME's libmp3lame.
//
// An MPEG audio stream is a run of frames, each a 4-byte header (11 sync
// bits, the version, the layer, the bit rate, the rate, the channel mode)
// and its coded data; nothing describes the whole stream.  Encoders add
// what does: an ID3v2 tag before the frames ("ID3", a version, flags and a
// size in four 7-bit bytes), an ID3v1 tag of 128 bytes after them ("TAG"),
// and a first frame holding no sound but a Xing or Info tag: the number of
// frames, and in LAME's extension of it the encoder's delay and padding,
// which say exactly how many samples the stream holds.  All the coding is
// libmpg123's and LAME's; this file moves bytes and samples between them
// and the program.
//
// Reading: libmpg123 reads through the input stream (on a pipe it is given
// a seek that always fails, and then goes forward only), decodes to 32-bit
// float, and with its gapless mode drops the delay and padding a LAME tag
// states, so the sound is exactly what was encoded.  Every value is carried
// at full precision (x * 2^31, rounded), values beyond full scale held at
// the limits and counted.  The nominal size is 16 bits.  The tags are the
// ID3v2 tag's (libmpg123 keeps it raw, sampleio/id3.cpp reads it, on a
// pipe too), else, when it gives no text, those of an ID3v1 tag at the end
// of a file that can seek (a pipe's end comes too late).  The comment is
// the ID3v2 title, else its comment, else the ID3v1 title.  Bytes between
// frames that are no frame (damage, junk) are skipped as libmpg123 resyncs;
// the stretches skipped are counted frame by frame (a frame that does not
// begin where the last one ended) and named in one warning at the end.  A
// stream that ends before the length its LAME tag states, or inside a
// frame, gives what it holds and a warning.  A later frame of another rate
// or channel count ends the run.
//
// Writing: layer III at the MPEG rates (8000 to 48000 Hz; another rate is
// changed to the nearest, and the run converts), 1 or 2 channels, in LAME's
// VBR at the quality -C gives (0 best to 9 smallest, 2 by default) or at a
// constant bit rate ("-C 128k").  Samples go to LAME as floats, every bit
// of them.  The tags become an ID3v2.4 tag before the frames (UTF-8
// text, several values of a key in one frame, pictures as APIC); no ID3v1
// tag is written.  On a file LAME's first frame is a placeholder for its LAME tag,
// written over at the end with the counts; on a pipe there is no such
// frame, so readers cannot drop the padding of the last frame.
//
// libmpg123 calls back into this file from inside its own C code, where an
// exception must not pass: a failure met there is kept and raised again
// once libmpg123 has returned.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>

#include <lame/lame.h>
#include <mpg123.h>

#include "formats/formats.h"
#include "sampleio/header.h"
#include "sampleio/id3.h"
#include "sampleio/sampleio.h"

namespace {

constexpr const char* names[] = {"mp3", nullptr};

// ------------------------------------------------------------------ reading

struct handle_deleter {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};

// ID3v1's tag is the last 128 bytes of a file.
constexpr size_t ID3V1_SIZE = 128;

struct mp3_reader {
    // Declared first, so destroyed last: the handle goes before anything
    // its callbacks could reach.
    audiostream* ft = nullptr;
    std::exception_ptr raised; // a failure met inside a callback
    int64_t base = 0;          // where the stream began in the input
    int64_t pos = 0;           // the input's position as libmpg123 sees it
    // The last bytes read, so that what follows the last frame can be
    // told from a frame cut short.
    std::array<unsigned char, ID3V1_SIZE> tail{};
    size_t tail_len = 0;

    long rate = 0;
    int channels = 0;
    int64_t stated = -1; // the length a LAME tag states, in frames; -1: none

    // The samples of the frame decoded last (libmpg123's buffer).
    const float* pcm = nullptr;
    size_t pcm_count = 0;
    size_t pcm_used = 0;
    uint64_t samples_out = 0; // samples handed out, every channel counted

    // The frames of the stream, as they are decoded.
    int64_t next_frame_at = -1; // where the frame after the last one begins
    uint64_t skipped = 0;       // stretches between frames that are no frame
    uint64_t mpeg_frames = 0;
    uint64_t mpeg_bytes = 0;
    int first_bitrate = 0;
    bool bitrate_varies = false;
    bool vbr_tag = false; // the Xing tag says the bit rate varies
    int version = 0;
    int layer = 0;
    bool ended = false;

    std::string comment;
    std::string details;

    std::unique_ptr<mpg123_handle, handle_deleter> handle;
};

void keep_tail(mp3_reader& st, const unsigned char* data, size_t n) {
    if (n >= ID3V1_SIZE) {
        std::memcpy(st.tail.data(), data + n - ID3V1_SIZE, ID3V1_SIZE);
        st.tail_len = ID3V1_SIZE;
        return;
    }
    const size_t keep = std::min(st.tail_len, ID3V1_SIZE - n);
    std::memmove(st.tail.data(), st.tail.data() + st.tail_len - keep, keep);
    std::memcpy(st.tail.data() + keep, data, n);
    st.tail_len = keep + n;
}

ssize_t read_cb(void* client, void* buffer, size_t bytes) {
    auto& st = *static_cast<mp3_reader*>(client);
    if (st.raised || !st.ft) return -1;
    try {
        const size_t n = st.ft->stream->read(buffer, bytes);
        keep_tail(st, static_cast<const unsigned char*>(buffer), n);
        st.pos += static_cast<int64_t>(n);
        return static_cast<ssize_t>(n);
    } catch (...) {
        st.raised = std::current_exception();
        return -1;
    }
}

off_t seek_cb(void* client, off_t offset, int whence) {
    auto& st = *static_cast<mp3_reader*>(client);
    if (st.raised || !st.ft) return -1;
    try {
        bstream& s = *st.ft->stream;
        const int64_t where = whence == SEEK_SET ? st.base + offset : offset;
        if (s.seek(where, whence) != 0) return -1;
        st.pos = s.tell() - st.base;
        return static_cast<off_t>(st.pos);
    } catch (...) {
        st.raised = std::current_exception();
        return -1;
    }
}

// A pipe: libmpg123 asks, finds it cannot seek, and reads forward only.
off_t no_seek_cb(void*, off_t, int) {
    return -1;
}

void no_cleanup(void*) {}

const char* version_name(int version) {
    switch (version) {
    case MPG123_1_0:
        return "MPEG-1";
    case MPG123_2_0:
        return "MPEG-2";
    default:
        return "MPEG-2.5";
    }
}

const char* layer_name(int layer) {
    return layer == 1 ? "I" : layer == 2 ? "II" : "III";
}

const char* channels_name(int channels) {
    return channels == 1 ? "mono" : "stereo";
}

// After a call into libmpg123: a failure kept by a callback is raised.
void check_raised(mp3_reader& st) {
    if (st.raised) std::rethrow_exception(std::exchange(st.raised, nullptr));
}

[[noreturn]] void decoder_failed(mp3_reader& st) {
    check_raised(st);
    fail("Error decoding MP3 file '%s': %s", st.ft->path, mpg123_strerror(st.handle.get()));
}

// The tags: the ID3v2 tag libmpg123 met before the first frame (kept raw,
// and read by the ID3 module as the WAV and AIFF chunks are), else the
// ID3v1 tag at the end of a file that can seek.  The comment, as before
// tags were carried: the title, else the comment, of the ID3v2 tag, else
// the ID3v1 title.
void take_tags(mp3_reader& st, const std::array<unsigned char, ID3V1_SIZE>& v1, bool have_v1) {
    audiostream& ft = *st.ft;
    unsigned char* v1_raw = nullptr;
    unsigned char* v2_raw = nullptr;
    size_t v1_size = 0, v2_size = 0;
    if (mpg123_id3_raw(st.handle.get(), &v1_raw, &v1_size, &v2_raw, &v2_size) == MPG123_OK &&
        v2_raw && v2_size > 0)
        read_id3v2({v2_raw, v2_size}, ft.tags, ft.path);
    tag_set old;
    if (have_v1) read_id3v1(v1, old);
    const std::string* text = ft.tags.find("title");
    if (!text) text = ft.tags.find("comment");
    if (!text) text = old.find("title");
    if (text) ft.comment = keep_text(text->data(), text->size());
    // ID3v1 holds less, in Latin-1 and cut to 30 bytes: it is read only
    // when the ID3v2 tag gives no text.
    if (ft.tags.items.empty()) ft.tags.items = std::move(old.items);
}

// ID3v1's 128 bytes at the end of a file that can seek; false for none.
bool read_last_128(audiostream& ft, std::array<unsigned char, ID3V1_SIZE>& v1) {
    bstream& s = *ft.stream;
    const int64_t here = s.tell();
    if (here < 0 || s.seek(0, SEEK_END) != 0) return false;
    const int64_t end = s.tell();
    if (s.seek(here, SEEK_SET) != 0) fail("Can't seek back in '%s'", ft.path);
    if (end - here < static_cast<int64_t>(ID3V1_SIZE)) return false;
    return s.read_at(v1.data(), v1.size(), end - static_cast<int64_t>(ID3V1_SIZE)) == v1.size() &&
           std::memcmp(v1.data(), "TAG", 3) == 0;
}

// The lines --info shows: what the frames say, and the bit rate, nominal
// for a constant rate and the average over what was read for a varying one.
void set_details(mp3_reader& st) {
    const bool vbr = st.vbr_tag || st.bitrate_varies;
    long bitrate = static_cast<long>(st.first_bitrate) * 1000;
    // A free bit rate (0 in the header) states none either.
    if ((vbr || bitrate == 0) && st.samples_out > 0 && st.mpeg_frames > 0) {
        const int per_frame = st.layer == 1                                 ? 384
                              : (st.layer == 3 && st.version != MPG123_1_0) ? 576
                                                                            : 1152;
        const double seconds =
            static_cast<double>(st.mpeg_frames) * per_frame / static_cast<double>(st.rate);
        bitrate = std::lround(static_cast<double>(st.mpeg_bytes) * 8 / seconds);
    }
    char line[160];
    std::snprintf(line, sizeof line, "codec=%s Layer %s\nbitrate=%ld\nvbr=%s\n",
                  version_name(st.version), layer_name(st.layer), bitrate, vbr ? "yes" : "no");
    st.details = line;
    if (st.stated >= 0) {
        std::snprintf(line, sizeof line, "stated_frames=%lld\n", static_cast<long long>(st.stated));
        st.details += line;
    }
    st.ft->details = st.details.c_str();
}

void mp3_begin_read(audiostream& ft) {
    static const int initialised = mpg123_init();
    (void)initialised;
    mp3_reader& st = init_priv<mp3_reader>(ft);
    st.ft = &ft;
    int err = MPG123_OK;
    st.handle.reset(mpg123_new(nullptr, &err));
    if (!st.handle)
        fail("Can't start the MP3 decoder for '%s': %s", ft.path, mpg123_plain_strerror(err));
    mpg123_handle* h = st.handle.get();
    // Quiet (its messages become this file's), gapless, and junk skipped
    // whatever its length: the file bounds it.
    // The ID3v2 tag is kept raw for this file to read, not parsed.
    if (mpg123_param(h, MPG123_ADD_FLAGS,
                     MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2 | MPG123_STORE_RAW_ID3,
                     0) != MPG123_OK ||
        mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0) != MPG123_OK ||
        mpg123_format_none(h) != MPG123_OK)
        decoder_failed(st);
    const long* rates = nullptr;
    size_t nrates = 0;
    mpg123_rates(&rates, &nrates);
    for (size_t i = 0; i < nrates; i++)
        if (mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) !=
            MPG123_OK)
            decoder_failed(st);

    const bool seekable = ft.canseek && ft.stream->seekable();
    if (seekable) st.base = ft.stream->tell();
    std::array<unsigned char, ID3V1_SIZE> v1{};
    const bool have_v1 = seekable && read_last_128(ft, v1);
    if (mpg123_replace_reader_handle(h, read_cb, seekable ? seek_cb : no_seek_cb, no_cleanup) !=
            MPG123_OK ||
        mpg123_open_handle(h, &st) != MPG123_OK)
        decoder_failed(st);

    long rate = 0;
    int channels = 0, encoding = 0;
    const int r = mpg123_getformat(h, &rate, &channels, &encoding);
    check_raised(st);
    if (r != MPG123_OK) {
        if (mpg123_errcode(h) == MPG123_OK || r == MPG123_DONE)
            fail("Sorry, '%s' holds no MPEG audio frames", ft.path);
        decoder_failed(st);
    }
    st.rate = rate;
    st.channels = channels;
    mpg123_frameinfo2 info{};
    if (mpg123_info2(h, &info) == MPG123_OK) {
        st.version = info.version;
        st.layer = info.layer;
        st.first_bitrate = info.bitrate;
        st.vbr_tag = info.vbr != MPG123_CBR;
    }
    // A LAME tag states the delay and padding, and with its frame count
    // the exact length.
    long delay = -1;
    double unused = 0;
    if (mpg123_getstate2(h, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay >= 0) {
        const off_t length = mpg123_length(h);
        if (length >= 0) st.stated = length;
    }

    ft.rate = static_cast<int32_t>(rate);
    ft.channels = static_cast<int16_t>(channels);
    ft.size = SIZE_16BIT;
    ft.wide = true;
    ft.style = STYLE_SIGNED;
    take_tags(st, v1, have_v1);
    set_details(st);
    report("MP3 input %s: %s Layer %s, %d channels, %ld Hz", ft.path, version_name(st.version),
           layer_name(st.layer), channels, rate);
}

// The frame just decoded: where it stands (a gap before it is a stretch
// skipped), and its size and bit rate for the details.
void note_frame(mp3_reader& st) {
    mpg123_handle* h = st.handle.get();
    mpg123_frameinfo2 info{};
    if (mpg123_info2(h, &info) != MPG123_OK) return;
    const int64_t at = mpg123_framepos(h);
    if (st.next_frame_at >= 0 && at > st.next_frame_at) st.skipped++;
    st.next_frame_at = at + info.framesize;
    st.mpeg_frames++;
    st.mpeg_bytes += static_cast<uint64_t>(info.framesize);
    if (info.bitrate != st.first_bitrate) st.bitrate_varies = true;
}

// The end of the stream: what follows the last frame, the length against
// the LAME tag's, and the stretches skipped.
void finish_reading(mp3_reader& st) {
    st.ended = true;
    audiostream& ft = *st.ft;
    // Whatever libmpg123 left unread (a tag it skipped by seeking) is read
    // here, so that the stream's last bytes are known.
    unsigned char scrap[4096];
    for (;;) {
        const size_t n = ft.stream->read(scrap, sizeof scrap);
        if (n == 0) break;
        keep_tail(st, scrap, n);
        st.pos += static_cast<int64_t>(n);
    }
    set_details(st);
    const uint64_t frames = st.samples_out / static_cast<uint64_t>(st.channels);
    if (st.stated >= 0 && frames < static_cast<uint64_t>(st.stated)) {
        warn_short_input(ft.path, static_cast<uint64_t>(st.stated), frames);
    } else if (st.next_frame_at >= 0 && st.pos > st.next_frame_at) {
        const auto after = static_cast<uint64_t>(st.pos - st.next_frame_at);
        const bool id3v1 = after == ID3V1_SIZE && st.tail_len == ID3V1_SIZE &&
                           std::memcmp(st.tail.data(), "TAG", 3) == 0;
        if (!id3v1)
            warn("premature end of file %s: it ends inside a frame, %llu frames were read", ft.path,
                 static_cast<unsigned long long>(frames));
    }
    if (st.skipped)
        warn("%s: skipped %llu damaged or unreadable stretch%s between MPEG frames", ft.path,
             static_cast<unsigned long long>(st.skipped), st.skipped == 1 ? "" : "es");
}

// Decodes the next frame into libmpg123's buffer; false at the end.
bool next_frame(mp3_reader& st) {
    mpg123_handle* h = st.handle.get();
    for (;;) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int r = mpg123_decode_frame(h, &num, &audio, &bytes);
        check_raised(st);
        if (r == MPG123_DONE) return false;
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) decoder_failed(st);
            if (rate != st.rate || channels != st.channels)
                fail("Sorry, the MP3 stream in '%s' changes from %ld Hz %s to %ld Hz %s at frame "
                     "%llu",
                     st.ft->path, st.rate, channels_name(st.channels), rate,
                     channels_name(channels), static_cast<unsigned long long>(st.mpeg_frames + 1));
            continue;
        }
        // On a pipe, libmpg123's reader reports the input ending inside a
        // frame as an error: the stream is cut, which the end tells.
        if (r == MPG123_ERR && mpg123_errcode(h) == MPG123_ERR_READER) {
            unsigned char next;
            if (st.ft->stream->peek(&next, 1) == 0) return false;
        }
        if (r != MPG123_OK) decoder_failed(st);
        note_frame(st);
        st.pcm = reinterpret_cast<const float*>(audio);
        st.pcm_count = bytes / sizeof(float);
        st.pcm_used = 0;
        if (st.pcm_count) return true;
    }
}

int32_t mp3_read(audiostream& ft, sample* buf, int32_t len) {
    mp3_reader& st = priv<mp3_reader>(ft);
    if (len <= 0 || st.ended) return 0;
    if (st.pcm_used == st.pcm_count && !next_frame(st)) {
        finish_reading(st);
        return 0;
    }
    const size_t n = std::min(static_cast<size_t>(len), st.pcm_count - st.pcm_used);
    const float* in = st.pcm + st.pcm_used;
    for (size_t i = 0; i < n; i++) buf[i] = float_to_sample(in[i], ft.held);
    st.pcm_used += n;
    st.samples_out += n;
    return static_cast<int32_t>(n);
}

// ------------------------------------------------------------------ writing

struct lame_deleter {
    void operator()(lame_global_flags* g) const { lame_close(g); }
};

// The rates MPEG audio has (MPEG-2.5, MPEG-2 and MPEG-1).
constexpr int32_t MPEG_RATES[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// The bit rates of MPEG-1 and MPEG-2 layer III, in kb/s.
constexpr int BIT_RATES[] = {8,  16,  24,  32,  40,  48,  56,  64,  80,
                             96, 112, 128, 144, 160, 192, 224, 256, 320};
constexpr double DEFAULT_QUALITY = 2;
// Frames handed to LAME at a time, and the room its output may need.
constexpr size_t CHUNK = 4096;
constexpr size_t OUT_ROOM = CHUNK * 5 / 4 + 7200;

// -C: LAME's VBR quality (a number from 0 to 9, decimals allowed), or a
// constant bit rate in kb/s ("128k").
struct mp3_setting {
    bool cbr = false;
    int kbps = 0;
    double quality = DEFAULT_QUALITY;
};

mp3_setting mp3_parse(const char* text) {
    mp3_setting s;
    const size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == 'k') {
        int kbps = 0;
        size_t i = 0;
        for (; i + 1 < len && text[i] >= '0' && text[i] <= '9' && kbps < 1000; i++)
            kbps = kbps * 10 + (text[i] - '0');
        if (i == 0 || i + 1 != len ||
            std::find(std::begin(BIT_RATES), std::end(BIT_RATES), kbps) == std::end(BIT_RATES))
            fail("MP3 bit rate %s is not one of 8k 16k 24k 32k 40k 48k 56k 64k 80k 96k 112k 128k "
                 "144k 160k 192k 224k 256k 320k",
                 text);
        s.cbr = true;
        s.kbps = kbps;
        return s;
    }
    // The command line lets through only digits with one decimal point.
    char* end = nullptr;
    const double q = std::strtod(text, &end);
    if (len == 0 || text[0] < '0' || text[0] > '9' || *end != '\0' || !(q >= 0 && q <= 9))
        fail("MP3 quality %s is not from 0 (best) to 9 (smallest), nor a bit rate such as 128k",
             text);
    s.quality = q;
    return s;
}

void mp3_check_compression(const char* text) {
    mp3_parse(text);
}

struct mp3_writer {
    audiostream* ft = nullptr;
    mp3_setting setting;
    bool lametag = false; // a LAME tag frame to complete at the end
    int64_t lametag_at = 0;
    int channels = 0;
    std::vector<float> left, right;
    std::vector<unsigned char> out;
    sample carry = 0; // the first channel of a frame begun in the last call
    bool carrying = false;
    std::unique_ptr<lame_global_flags, lame_deleter> lame;
};

void silent(const char*, va_list) {}

int32_t nearest_mpeg_rate(int32_t rate) {
    int32_t best = MPEG_RATES[0];
    for (int32_t r : MPEG_RATES)
        if (std::abs(static_cast<int64_t>(r) - rate) < std::abs(static_cast<int64_t>(best) - rate))
            best = r;
    return best;
}

void mp3_begin_write(audiostream& ft) {
    mp3_writer& st = init_priv<mp3_writer>(ft);
    st.ft = &ft;
    if (ft.compression) st.setting = mp3_parse(ft.compression);
    if (ft.channels > 2)
        fail("Sorry, MP3 holds 1 or 2 channels, not %d: give the output -c 2", ft.channels);
    ft.size = SIZE_16BIT;
    ft.wide = true;
    ft.style = STYLE_SIGNED;
    if (ft.rate > 0) {
        const int32_t rate = nearest_mpeg_rate(ft.rate);
        if (rate != ft.rate) report("MP3 has no rate of %d Hz: writing %d Hz", ft.rate, rate);
        ft.rate = rate;
    }
}

void put(mp3_writer& st, const unsigned char* data, size_t n) {
    if (n == 0) return;
    if (st.ft->stream->write(data, n) != n || st.ft->stream->error()) fail_write();
}

// The encoder is set up at the first samples (or at the end of an empty
// sound), once the program has checked the output's rate and channels.
void start_encoder(mp3_writer& st) {
    audiostream& ft = *st.ft;
    st.channels = ft.channels;
    st.left.resize(CHUNK);
    st.right.resize(CHUNK);
    st.out.resize(OUT_ROOM);
    st.lame.reset(lame_init());
    if (!st.lame) fail("Out of memory for the MP3 encoder");
    lame_global_flags* g = st.lame.get();
    lame_set_errorf(g, silent);
    lame_set_debugf(g, silent);
    lame_set_msgf(g, silent);
    lame_set_num_channels(g, st.channels);
    lame_set_in_samplerate(g, ft.rate);
    lame_set_out_samplerate(g, ft.rate);
    lame_set_mode(g, st.channels == 1 ? MONO : JOINT_STEREO);
    if (st.setting.cbr) {
        lame_set_VBR(g, vbr_off);
        lame_set_brate(g, st.setting.kbps);
    } else {
        lame_set_VBR(g, vbr_default);
        lame_set_VBR_quality(g, static_cast<float>(st.setting.quality));
    }
    // A file opened for appending (standard output as `>> file`) writes
    // every byte at its end: there is no going back to the LAME tag.
    const int fd = ft.stream->fd();
    const bool appending = fd >= 0 && (fcntl(fd, F_GETFL) & O_APPEND) != 0;
    st.lametag = ft.canseek && ft.stream->seekable() && !appending;
    lame_set_bWriteVbrTag(g, st.lametag ? 1 : 0);
    // The tags are this file's to write (LAME's own ID3 writer stays off).
    lame_set_write_id3tag_automatic(g, 0);
    if (lame_init_params(g) < 0)
        fail("MP3 encoder for '%s' refuses %d channels at %d Hz", ft.path, st.channels, ft.rate);
    if (st.setting.cbr && lame_get_brate(g) != st.setting.kbps)
        report("MP3: LAME writes %d kb/s at %d Hz", lame_get_brate(g), ft.rate);

    const std::vector<unsigned char> tag = id3v2_tag(ft.tags);
    put(st, tag.data(), tag.size());
    if (st.lametag) {
        st.lametag_at = ft.stream->tell();
        if (st.lametag_at < 0) fail_write();
    }
}

void encode(mp3_writer& st, size_t frames) {
    const int n = lame_encode_buffer_ieee_float(st.lame.get(), st.left.data(), st.right.data(),
                                                static_cast<int>(frames), st.out.data(),
                                                static_cast<int>(st.out.size()));
    if (n < 0) fail("MP3 encoder for '%s' failed (LAME error %d)", st.ft->path, n);
    put(st, st.out.data(), static_cast<size_t>(n));
}

void mp3_write(audiostream& ft, const sample* buf, int32_t len) {
    mp3_writer& st = priv<mp3_writer>(ft);
    if (len <= 0) return;
    if (!st.lame) start_encoder(st);
    constexpr float scale = 1.0f / 2147483648.0f;
    size_t i = 0;
    const auto total = static_cast<size_t>(len);
    size_t n = 0;
    if (st.channels == 1) {
        while (i < total) {
            const size_t take = std::min(CHUNK, total - i);
            for (size_t k = 0; k < take; k++) st.left[k] = static_cast<float>(buf[i + k]) * scale;
            encode(st, take);
            i += take;
        }
        return;
    }
    if (st.carrying) {
        st.left[n] = static_cast<float>(st.carry) * scale;
        st.right[n++] = static_cast<float>(buf[i++]) * scale;
        st.carrying = false;
    }
    while (total - i >= 2) {
        st.left[n] = static_cast<float>(buf[i]) * scale;
        st.right[n++] = static_cast<float>(buf[i + 1]) * scale;
        i += 2;
        if (n == CHUNK) {
            encode(st, n);
            n = 0;
        }
    }
    if (n) encode(st, n);
    if (i < total) {
        st.carry = buf[i];
        st.carrying = true;
    }
}

void mp3_end_write(audiostream& ft) {
    mp3_writer& st = priv<mp3_writer>(ft);
    if (!st.lame) start_encoder(st);
    if (st.carrying)
        warn("the last sample written to '%s' is not a whole frame of 2 channels and is dropped",
             ft.path);
    const int n = lame_encode_flush(st.lame.get(), st.out.data(), static_cast<int>(st.out.size()));
    if (n < 0) fail("MP3 encoder for '%s' failed (LAME error %d)", ft.path, n);
    put(st, st.out.data(), static_cast<size_t>(n));
    if (!st.lametag) return;
    const size_t size = lame_get_lametag_frame(st.lame.get(), st.out.data(), st.out.size());
    if (size == 0 || size > st.out.size()) return;
    header_builder h;
    h.bytes(st.out.data(), size);
    rewrite_header(ft, h, "can't rewind output file to write the MP3 LAME tag", st.lametag_at);
}

// ------------------------------------------------------------------ probe

// An ID3v2 tag: "ID3", a version and revision below 0xFF, flags, and a
// size of four 7-bit bytes.
bool id3v2_at_start(std::span<const unsigned char> head) {
    return magic_at(head, 0, "ID3") && head.size() >= 10 && head[3] != 0xFF && head[4] != 0xFF &&
           head[6] < 0x80 && head[7] < 0x80 && head[8] < 0x80 && head[9] < 0x80;
}

// The header of an MPEG audio frame, layers I to III: 11 sync bits, and no
// field at a reserved value (version 01, layer 00, bit rate 1111, rate 11,
// emphasis 10).  The free bit rate (0000) is no frame a probe can trust.
bool mpeg_frame(std::span<const unsigned char> head) {
    if (head.size() < 4 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) return false;
    const unsigned version = (head[1] >> 3) & 3, layer = (head[1] >> 1) & 3;
    const unsigned bitrate = head[2] >> 4, frequency = (head[2] >> 2) & 3, emphasis = head[3] & 3;
    return version != 1 && layer != 0 && bitrate != 0 && bitrate != 15 && frequency != 3 &&
           emphasis != 2;
}

int mp3_probe(std::span<const unsigned char> head) {
    if (id3v2_at_start(head)) return PROBE_MAGIC;
    return mpeg_frame(head) ? PROBE_SYNC : 0;
}

} // namespace

const formatdef mp3_format = {
    .aliases = names,
    .description =
        "MPEG audio: reads layers I-III (libmpg123), writes MP3 (LAME); -C quality or kb/s",
    .begin_read = mp3_begin_read,
    .read = mp3_read,
    .end_read = no_op,
    .begin_write = mp3_begin_write,
    .write = mp3_write,
    .end_write = mp3_end_write,
    .probe = mp3_probe,
    .check_compression = mp3_check_compression,
    .compression_help = "-C QUALITY or RATEk: LAME's VBR quality, 0 (best) to 9 (smallest), "
                        "decimals allowed, default 2; or a constant bit rate in kb/s, 8k to 320k",
};
