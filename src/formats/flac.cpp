// flac.cpp - FLAC, the Free Lossless Audio Codec, through libFLAC.
//
// A FLAC stream is the magic "fLaC", metadata blocks (STREAMINFO first:
// block sizes, rate, channels, bits per sample, the total number of frames
// or 0 when unknown, and the MD5 signature of the decoded samples or zeros),
// then frames of compressed samples, each with its own header and CRC.
// Some taggers put an ID3v2 tag before the magic; libFLAC skips it.  All the
// coding is libFLAC's; this file moves bytes and samples between it and the
// program.
//
// Reading: the decoder reads through the input stream (pipes too: it never
// seeks), and each frame it decodes is interleaved into a buffer the read
// operation hands out.  Any bit depth libFLAC gives (4 to 32) is carried
// left-aligned in the 32-bit sample; the size code is the smallest that
// holds it (12-bit data reads as 16-bit, 20-bit as 24-bit).  The comment is
// the first TITLE of the VORBIS_COMMENT block, or else its first COMMENT;
// the block's fields are the tags and the PICTURE blocks the pictures
// (sampleio/vorbis_comment.h maps the names).  A block libFLAC finds
// damaged (lengths past its end) is skipped with the blocks after it, and
// one warning: tags are not worth the sound.
// Every error the decoder reports (lost sync, a bad header or CRC, a stream
// it cannot parse, a frame whose rate, channels or depth are not the
// stream's) ends the run; so does an MD5 signature that does not match the
// decoded samples.  A stream that ends before the count STREAMINFO states,
// between frames or inside one, gives the frames it holds and a warning; so
// does one without a count whose last frame is cut.  Lost sync or a bad
// header where the input has nothing left is such a cut, unless every frame
// STREAMINFO promised is there: bytes after them fail, as with the flac
// command.
//
// Writing: 8, 16, 24 or 32-bit samples (the output's size; the floating
// point sizes are refused), 1 to 8 channels, at the compression level given
// with -C (0 to 8, 5 by default).  On a file libFLAC goes back at the end
// to complete STREAMINFO (the frame count and the MD5 signature); on a pipe
// the stream is what libFLAC wrote going forward, with both left unknown.
// The tags go into a VORBIS_COMMENT block (libFLAC writes its own vendor
// string) and the pictures into PICTURE blocks after STREAMINFO.
// With TEP_FLAC_VERIFY=1 in the environment the encoder also decodes what it
// writes and compares (the test suite runs that way).
//
// libFLAC calls back into this file from inside its own C code, where an
// exception must not pass: a failure met there is kept and raised again once
// libFLAC has returned.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include "core/libraries.h"
#include "formats/formats.h"
#include "sampleio/vorbis_comment.h"

namespace {

constexpr const char* names[] = {"flac", nullptr};

constexpr int DEFAULT_LEVEL = 5;
constexpr int HIGHEST_LEVEL = 8;

struct decoder_deleter {
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};
struct encoder_deleter {
    void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
struct metadata_deleter {
    void operator()(FLAC__StreamMetadata* m) const { FLAC__metadata_object_delete(m); }
};

// The smallest size code that holds samples of `bits` bits.
int16_t size_for_bits(unsigned bits) {
    if (bits <= 8) return SIZE_8BIT;
    if (bits <= 16) return SIZE_16BIT;
    if (bits <= 24) return SIZE_24BIT;
    return SIZE_32BIT;
}

// ------------------------------------------------------------------ reading

struct flac_reader {
    // Declared first, so destroyed last: the decoder goes before anything
    // its callbacks could reach.
    audiostream* ft = nullptr;
    std::exception_ptr raised;   // a failure met inside a callback
    const char* error = nullptr; // the first error the decoder reported
    // An error met where nothing of the input is left to read: a frame cut
    // short, or bytes after the last frame.  It is judged at the end.
    const char* tail_error = nullptr;
    // A metadata block libFLAC found damaged: it skips to the first frame.
    bool bad_metadata = false;

    bool have_info = false;
    unsigned channels = 0;
    unsigned bits = 0;
    unsigned rate = 0;
    uint64_t promised = 0; // frames STREAMINFO states; 0: unknown
    bool have_md5 = false;
    const char* title = nullptr;
    const char* comment = nullptr;
    bool told_too_many = false; // the warning of pictures past the limit is given

    // Samples of the last frame decoded, interleaved, and the next to hand out.
    std::vector<sample> pending;
    size_t used = 0;
    size_t filled = 0;
    uint64_t frames_read = 0;
    uint64_t bytes_in = 0;   // bytes the decoder has taken
    uint64_t decoded_to = 0; // the end of the metadata or of the last frame decoded
    bool ended = false;

    std::unique_ptr<FLAC__StreamDecoder, decoder_deleter> decoder;
};

const char* reason(FLAC__StreamDecoderErrorStatus status) {
    switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
        return "lost sync (bytes that are not FLAC data)";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
        return "a frame header is damaged";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
        return "a frame's CRC does not match its data";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
        return "the stream cannot be parsed";
#if FLAC_API_VERSION_CURRENT >= 12
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
        return "a metadata block is damaged";
#endif
    default:
        return LIBRARY_DATA(flac, FLAC__StreamDecoderErrorStatusString)[status];
    }
}

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                      size_t* bytes, void* client) {
    auto& st = *static_cast<flac_reader*>(client);
    if (st.error || st.raised || !st.ft) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    try {
        *bytes = st.ft->stream->read(buffer, *bytes);
        st.bytes_in += *bytes;
    } catch (...) {
        st.raised = std::current_exception();
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    return *bytes ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                  : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const channel[], void* client) {
    auto& st = *static_cast<flac_reader*>(client);
    if (st.error || st.raised || !st.ft) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    if (st.tail_error) {
        // Frames after it: the error was damage within the stream.
        st.error = st.tail_error;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const FLAC__FrameHeader& h = frame->header;
    // A frame may state its own parameters; one that differs from
    // STREAMINFO cannot be carried in one signal.
    if (h.channels != st.channels || h.bits_per_sample != st.bits || h.sample_rate != st.rate) {
        st.error = "a frame's rate, channels or sample size differ from the stream's";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const size_t n = h.blocksize;
    const size_t chans = st.channels;
    try {
        if (st.pending.size() < n * chans) st.pending.resize(n * chans); // at most 65536 x 8
    } catch (...) {
        st.raised = std::current_exception();
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const unsigned shift = 32 - st.bits;
    sample* out = st.pending.data();
    if (chans == 2) {
        const FLAC__int32* l = channel[0];
        const FLAC__int32* r = channel[1];
        for (size_t i = 0; i < n; i++) {
            out[2 * i] = static_cast<sample>(static_cast<uint32_t>(l[i]) << shift);
            out[2 * i + 1] = static_cast<sample>(static_cast<uint32_t>(r[i]) << shift);
        }
    } else {
        for (size_t c = 0; c < chans; c++) {
            const FLAC__int32* in = channel[c];
            for (size_t i = 0; i < n; i++)
                out[i * chans + c] = static_cast<sample>(static_cast<uint32_t>(in[i]) << shift);
        }
    }
    st.used = 0;
    st.filled = n * chans;
    st.frames_read += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// The value of a comment entry "NAME=value" whose name is `name` (letter
// case aside), kept for the run; nullptr for another entry or an empty value.
const char* entry_value(const FLAC__StreamMetadata_VorbisComment_Entry& e, const char* name) {
    const size_t len = std::strlen(name);
    if (e.length <= len + 1 || e.entry[len] != '=') return nullptr;
    for (size_t i = 0; i < len; i++) {
        char c = static_cast<char>(e.entry[i]);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != name[i]) return nullptr;
    }
    return keep_text(reinterpret_cast<const char*>(e.entry) + len + 1, e.length - len - 1);
}

// The bytes the decoder has taken so far, which lets it tell where the
// last frame it decoded ends.
FLAC__StreamDecoderTellStatus tell_cb(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                      void* client) {
    *offset = static_cast<flac_reader*>(client)->bytes_in;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

void metadata_cb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
    auto& st = *static_cast<flac_reader*>(client);
    if (st.raised || !st.ft) return;
    try {
        // The first STREAMINFO is the stream's; a later one (which no
        // encoder writes) cannot change what the program was told.
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO && !st.have_info) {
            const FLAC__StreamMetadata_StreamInfo& si = m->data.stream_info;
            st.have_info = true;
            st.channels = si.channels;
            st.bits = si.bits_per_sample;
            st.rate = si.sample_rate;
            st.promised = si.total_samples;
            st.have_md5 = std::any_of(std::begin(si.md5sum), std::end(si.md5sum),
                                      [](FLAC__byte b) { return b != 0; });
        } else if (m->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            const FLAC__StreamMetadata_VorbisComment& vc = m->data.vorbis_comment;
            std::vector<std::string_view> fields;
            fields.reserve(vc.num_comments); // as many as the block held
            for (FLAC__uint32 i = 0; i < vc.num_comments; i++) {
                if (!st.title) st.title = entry_value(vc.comments[i], "TITLE");
                if (!st.comment) st.comment = entry_value(vc.comments[i], "COMMENT");
                if (vc.comments[i].entry)
                    fields.emplace_back(reinterpret_cast<const char*>(vc.comments[i].entry),
                                        vc.comments[i].length);
            }
            read_vorbis_fields(fields, st.ft->path, st.ft->tags);
        } else if (m->type == FLAC__METADATA_TYPE_PICTURE) {
            // libFLAC has read the block whole (at most 16 MiB, a block's
            // limit): a picture too large is left out before it is copied.
            const FLAC__StreamMetadata_Picture& p = m->data.picture;
            if (!picture_room(st.ft->tags, st.ft->path, st.told_too_many)) return;
            if (p.data_length > MAX_PICTURE_BYTES)
                return warn_picture_too_large(st.ft->path, p.data_length);
            picture pic;
            pic.type = static_cast<uint32_t>(p.type);
            if (p.mime_type) pic.mime = to_utf8(p.mime_type);
            if (p.description)
                pic.description = to_utf8(reinterpret_cast<const char*>(p.description));
            pic.width = p.width;
            pic.height = p.height;
            pic.depth = p.depth;
            pic.colors = p.colors;
            if (p.data) pic.data.assign(p.data, p.data + p.data_length);
            add_picture(st.ft->tags, std::move(pic), st.ft->path, st.told_too_many);
        }
    } catch (...) {
        st.raised = std::current_exception();
    }
}

// Every error ends the run, but for one that may be a stream's cut end:
// lost sync or a bad header when the input holds no more bytes.
void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    auto& st = *static_cast<flac_reader*>(client);
    if (st.error || st.raised || !st.ft) return;
#if FLAC_API_VERSION_CURRENT >= 12
    // A damaged block among the metadata (tags, a picture whose lengths do
    // not fit it) costs those blocks, not the sound: libFLAC goes on to the
    // first frame, over the blocks left, without counting them as lost.
    if (st.frames_read == 0 && status == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA) {
        st.bad_metadata = true;
        return;
    }
    if (st.frames_read == 0 && st.bad_metadata &&
        status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC)
        return;
#endif
    if (!st.tail_error && (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC ||
                           status == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER)) {
        try {
            unsigned char next;
            if (st.ft->stream->peek(&next, 1) == 0) {
                st.tail_error = reason(status);
                return;
            }
        } catch (...) {
            st.raised = std::current_exception();
            return;
        }
    }
    st.error = reason(status);
}

// After a call into the decoder: a failure kept by a callback is raised,
// an error the decoder reported ends the run.
void check_decoder(flac_reader& st, bool ok) {
    if (st.raised) std::rethrow_exception(std::exchange(st.raised, nullptr));
    if (st.error) fail("Error decoding FLAC file '%s': %s", st.ft->path, st.error);
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(st.decoder.get());
    if (!ok || state == FLAC__STREAM_DECODER_ABORTED ||
        state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR)
        fail("Error decoding FLAC file '%s': %s", st.ft->path,
             LIBRARY_DATA(flac, FLAC__StreamDecoderStateString)[state]);
}

// Records where the decoding has come to: bytes after it at the end of the
// stream are a frame cut short.
void note_position(flac_reader& st) {
    FLAC__uint64 at;
    if (FLAC__stream_decoder_get_decode_position(st.decoder.get(), &at)) st.decoded_to = at;
}

void flac_begin_read(audiostream& ft) {
    flac_reader& st = init_priv<flac_reader>(ft);
    st.ft = &ft;
    st.decoder.reset(FLAC__stream_decoder_new());
    if (!st.decoder) fail("Out of memory for the FLAC decoder");
    FLAC__StreamDecoder* d = st.decoder.get();
    FLAC__stream_decoder_set_md5_checking(d, true);
    FLAC__stream_decoder_set_metadata_respond(d, FLAC__METADATA_TYPE_VORBIS_COMMENT);
    FLAC__stream_decoder_set_metadata_respond(d, FLAC__METADATA_TYPE_PICTURE);
    if (FLAC__stream_decoder_init_stream(d, read_cb, nullptr, tell_cb, nullptr, nullptr, write_cb,
                                         metadata_cb, error_cb,
                                         &st) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        fail("Can't start the FLAC decoder for '%s'", ft.path);

    const bool ok = FLAC__stream_decoder_process_until_end_of_metadata(d);
    if (st.raised) std::rethrow_exception(std::exchange(st.raised, nullptr));
    // Without its STREAMINFO the input is no FLAC stream at all (or one
    // this reader cannot place: frames without a header).
    if (!st.have_info) fail("Sorry, '%s' is not a FLAC file", ft.path);
    // After a damaged block libFLAC stops reading the metadata, says it
    // failed and looks for the first frame.
    check_decoder(st, ok || (st.bad_metadata && FLAC__stream_decoder_get_state(d) ==
                                                    FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC));
    note_position(st);
    if (st.bad_metadata)
        warn("%s: a damaged FLAC metadata block is skipped, with the blocks after it (tags or "
             "pictures may be missing)",
             ft.path);

    ft.rate = static_cast<int32_t>(st.rate);
    ft.channels = static_cast<int16_t>(st.channels);
    ft.size = size_for_bits(st.bits);
    ft.style = STYLE_SIGNED;
    if (st.title)
        ft.comment = st.title;
    else if (st.comment)
        ft.comment = st.comment;
    report("FLAC input %s: %u-bit, %u channels, %u Hz, %llu frames%s", ft.path, st.bits,
           st.channels, st.rate, static_cast<unsigned long long>(st.promised),
           st.have_md5 ? ", MD5 signature" : "");
}

// The end of the stream: its length against STREAMINFO's, and the MD5
// signature, which only a whole stream can match.
void finish_reading(flac_reader& st) {
    st.ended = true;
    const char* path = st.ft->path;
    if (st.promised != 0 && st.frames_read < st.promised) {
        warn_short_input(path, st.promised, st.frames_read);
        return;
    }
    // Bytes after a stream of the length promised are an error, as for
    // the flac command.
    if (st.tail_error && st.promised != 0)
        fail("Error decoding FLAC file '%s': %s", path, st.tail_error);
    if (st.tail_error || st.decoded_to < st.bytes_in) {
        // Without a count to compare with (a stream written to a pipe),
        // the last frame's missing end is what gives the cut away.
        warn("premature end of file %s: it ends inside a frame, %llu frames were read", path,
             static_cast<unsigned long long>(st.frames_read));
        return;
    }
    const bool md5_ok = FLAC__stream_decoder_finish(st.decoder.get());
    if (st.raised) std::rethrow_exception(std::exchange(st.raised, nullptr));
    if (st.error) fail("Error decoding FLAC file '%s': %s", path, st.error);
    if (!md5_ok && st.have_md5)
        fail("FLAC file '%s' is damaged: its MD5 signature does not match the decoded samples",
             path);
}

int32_t flac_read(audiostream& ft, sample* buf, int32_t len) {
    flac_reader& st = priv<flac_reader>(ft);
    if (len <= 0) return 0;
    while (st.used == st.filled) {
        if (st.ended) return 0;
        st.used = st.filled = 0;
        const bool ok = FLAC__stream_decoder_process_single(st.decoder.get());
        check_decoder(st, ok);
        if (st.filled) note_position(st);
        if (FLAC__stream_decoder_get_state(st.decoder.get()) ==
                FLAC__STREAM_DECODER_END_OF_STREAM &&
            st.used == st.filled)
            finish_reading(st);
    }
    const size_t n = std::min(static_cast<size_t>(len), st.filled - st.used);
    std::memcpy(buf, st.pending.data() + st.used, n * sizeof(sample));
    st.used += n;
    return static_cast<int32_t>(n);
}

// ------------------------------------------------------------------ writing

struct flac_writer {
    audiostream* ft = nullptr;
    bool stream_failed = false; // a write or seek of the output failed
    int64_t base = 0;           // where the FLAC stream starts in the output
    unsigned bits = 0;
    unsigned channels = 0;
    int level = DEFAULT_LEVEL;
    // Samples handed to libFLAC, as it takes them: right-aligned, whole
    // frames; a partial frame waits in `carry` for the rest of its samples.
    std::vector<FLAC__int32> converted;
    std::vector<sample> carry;
    bool dead = false; // being destroyed: the callbacks touch nothing
    // The tags and pictures, as blocks the encoder writes after STREAMINFO;
    // they must outlive the encoder, which reads them again at its end.
    std::vector<std::unique_ptr<FLAC__StreamMetadata, metadata_deleter>> blocks;
    std::vector<FLAC__StreamMetadata*> block_list;
    std::unique_ptr<FLAC__StreamEncoder, encoder_deleter> encoder;

    flac_writer() = default;
    flac_writer(const flac_writer&) = delete;
    flac_writer& operator=(const flac_writer&) = delete;
    ~flac_writer() {
        // An encoder dropped before its end (a failed run) is deleted
        // without completing the stream.
        dead = true;
        encoder.reset();
    }
};

FLAC__StreamEncoderWriteStatus enc_write_cb(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                            size_t bytes, uint32_t, uint32_t, void* client) {
    auto& st = *static_cast<flac_writer*>(client);
    if (st.dead || st.stream_failed) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    if (st.ft->stream->write(buffer, bytes) != bytes || st.ft->stream->error()) {
        st.stream_failed = true;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus enc_seek_cb(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                          void* client) {
    auto& st = *static_cast<flac_writer*>(client);
    if (st.dead || st.stream_failed) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    if (st.ft->stream->seek(st.base + static_cast<int64_t>(offset), SEEK_SET) != 0) {
        st.stream_failed = true;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus enc_tell_cb(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                          void* client) {
    auto& st = *static_cast<flac_writer*>(client);
    if (st.dead || st.stream_failed) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    const int64_t at = st.ft->stream->tell();
    if (at < st.base) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = static_cast<FLAC__uint64>(at - st.base);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// The end of a failed call into the encoder: the output's own error, or
// libFLAC's state.
[[noreturn]] void encoder_failed(flac_writer& st) {
    if (st.stream_failed) fail_write();
    const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(st.encoder.get());
    if (state == FLAC__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA ||
        state == FLAC__STREAM_ENCODER_VERIFY_DECODER_ERROR)
        fail("FLAC encoder for '%s': verification failed (%s)", st.ft->path,
             LIBRARY_DATA(flac, FLAC__StreamEncoderStateString)[state]);
    fail("FLAC encoder for '%s': %s", st.ft->path,
         LIBRARY_DATA(flac, FLAC__StreamEncoderStateString)[state]);
}

bool verify_requested() {
    const char* v = std::getenv("TEP_FLAC_VERIFY");
    return v && std::strcmp(v, "1") == 0;
}

// -C: a whole number from 0 to 8.
int flac_level(const char* text) {
    int level = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9' && level <= HIGHEST_LEVEL; p++) level = level * 10 + (*p - '0');
    if (p == text || *p != '\0' || level > HIGHEST_LEVEL)
        fail("FLAC compression level %s is not one of 0 to %d", text, HIGHEST_LEVEL);
    return level;
}

void flac_check_compression(const char* text) {
    flac_level(text);
}

// The output's parameters as FLAC can hold them; refused before anything
// is written.  Rates and channel counts the program refuses anyway are
// left to its own check.
void flac_begin_write(audiostream& ft) {
    flac_writer& st = init_priv<flac_writer>(ft);
    st.ft = &ft;
    switch (ft.size) {
    case SIZE_8BIT:
        st.bits = 8;
        break;
    case SIZE_16BIT:
        st.bits = 16;
        break;
    case SIZE_24BIT:
        st.bits = 24;
        break;
    case SIZE_32BIT:
        st.bits = 32;
        break;
    default:
        fail("Sorry, FLAC holds integer samples only: give the output -b, -w or -l");
    }
    ft.style = STYLE_SIGNED;
    if (ft.channels > static_cast<int>(FLAC__MAX_CHANNELS))
        fail("Sorry, FLAC holds 1 to %u channels, not %d", FLAC__MAX_CHANNELS, ft.channels);
    if (ft.compression) st.level = flac_level(ft.compression);
}

// The output's tags as a VORBIS_COMMENT block (its vendor string is
// libFLAC's own, which the encoder puts in) and its pictures as PICTURE
// blocks.  Without tags the encoder writes its own empty VORBIS_COMMENT.
void make_blocks(flac_writer& st) {
    const audiostream& ft = *st.ft;
    if (ft.tags.empty()) return;
    auto block = [&st](FLAC__MetadataType type) {
        st.blocks.emplace_back(FLAC__metadata_object_new(type));
        if (!st.blocks.back()) fail("Out of memory for the FLAC encoder");
        st.block_list.push_back(st.blocks.back().get());
        return st.blocks.back().get();
    };
    FLAC__StreamMetadata* vc = block(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    for (const auto& [name, value] : vorbis_fields(ft.tags, false, ft.path)) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(),
                                                                            value.c_str()))
            fail("Out of memory for the FLAC encoder");
        // The block takes the entry over, or it is freed here.
        if (!FLAC__metadata_object_vorbiscomment_append_comment(vc, entry, false)) {
            std::free(entry.entry);
            fail("Out of memory for the FLAC encoder");
        }
    }
    for (const picture& p : ft.tags.pictures) {
        FLAC__StreamMetadata* b = block(FLAC__METADATA_TYPE_PICTURE);
        FLAC__StreamMetadata_Picture& pic = b->data.picture;
        pic.type = p.type <= FLAC__STREAM_METADATA_PICTURE_TYPE_PUBLISHER_LOGOTYPE
                       ? static_cast<FLAC__StreamMetadata_Picture_Type>(p.type)
                       : FLAC__STREAM_METADATA_PICTURE_TYPE_OTHER;
        pic.width = p.width;
        pic.height = p.height;
        pic.depth = p.depth;
        pic.colors = p.colors;
        // Each is copied (the last argument): libFLAC's pointers are not
        // const, but it writes nothing through them.
        if (!FLAC__metadata_object_picture_set_mime_type(b, const_cast<char*>(p.mime.c_str()),
                                                         true) ||
            !FLAC__metadata_object_picture_set_description(
                b, reinterpret_cast<FLAC__byte*>(const_cast<char*>(p.description.c_str())), true) ||
            !FLAC__metadata_object_picture_set_data(b, const_cast<FLAC__byte*>(p.data.data()),
                                                    static_cast<FLAC__uint32>(p.data.size()), true))
            fail("Out of memory for the FLAC encoder");
    }
}

// The encoder is set up at the first samples (or at the end of an empty
// sound), once the program has checked the output's rate and channels.
void start_encoder(flac_writer& st) {
    audiostream& ft = *st.ft;
    st.channels = static_cast<unsigned>(ft.channels);
    st.converted.resize((BLOCKLEN / st.channels + 1) * st.channels); // whole frames
    st.carry.reserve(st.channels);
    st.encoder.reset(FLAC__stream_encoder_new());
    if (!st.encoder) fail("Out of memory for the FLAC encoder");
    FLAC__StreamEncoder* e = st.encoder.get();
    const auto rate = static_cast<uint32_t>(ft.rate);
    FLAC__stream_encoder_set_channels(e, st.channels);
    FLAC__stream_encoder_set_bits_per_sample(e, st.bits);
    FLAC__stream_encoder_set_sample_rate(e, rate);
    FLAC__stream_encoder_set_compression_level(e, static_cast<uint32_t>(st.level));
    FLAC__stream_encoder_set_verify(e, verify_requested());
    // The streamable subset (what every player must decode) where the
    // parameters allow it; 32-bit samples and odd high rates are outside it.
    FLAC__stream_encoder_set_streamable_subset(e, st.bits <= 24 &&
                                                      FLAC__format_sample_rate_is_subset(rate));
    make_blocks(st);
    if (!st.block_list.empty() &&
        !FLAC__stream_encoder_set_metadata(e, st.block_list.data(),
                                           static_cast<uint32_t>(st.block_list.size())))
        fail("FLAC encoder for '%s' refuses the tags", ft.path);

    // A file opened for appending (standard output as `>> file`) writes
    // every byte at its end: there is no going back to STREAMINFO.
    const int fd = ft.stream->fd();
    const bool appending = fd >= 0 && (fcntl(fd, F_GETFL) & O_APPEND) != 0;
    const bool seekable = ft.canseek && ft.stream->seekable() && !appending;
    if (seekable) {
        st.base = ft.stream->tell();
        if (st.base < 0) fail_write();
    }
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(e, enc_write_cb, seekable ? enc_seek_cb : nullptr,
                                         seekable ? enc_tell_cb : nullptr, nullptr, &st);
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_OK) return;
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) encoder_failed(st);
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_BITS_PER_SAMPLE)
        fail("Sorry, this libFLAC cannot write %u-bit samples: give the output -b or -w", st.bits);
    fail("FLAC encoder for '%s' refuses %u-bit, %u channels at %u Hz: %s", ft.path, st.bits,
         st.channels, rate, LIBRARY_DATA(flac, FLAC__StreamEncoderInitStatusString)[status]);
}

void flac_write(audiostream& ft, const sample* buf, int32_t len) {
    flac_writer& st = priv<flac_writer>(ft);
    if (len <= 0) return;
    if (!st.encoder) start_encoder(st);
    const unsigned shift = 32 - st.bits;
    const size_t chans = st.channels;
    const size_t total = static_cast<size_t>(len);
    FLAC__int32* out = st.converted.data();
    size_t n = 0, i = 0;
    // A frame begun in the last call is completed first.
    if (!st.carry.empty()) {
        while (st.carry.size() < chans && i < total) st.carry.push_back(buf[i++]);
        if (st.carry.size() < chans) return;
        for (sample s : st.carry) out[n++] = s >> shift;
        st.carry.clear();
    }
    // Whole frames, as many as the buffer holds at a time.
    for (;;) {
        const size_t take = std::min(st.converted.size() - n, total - i) / chans * chans;
        for (size_t k = 0; k < take; k++) out[n + k] = buf[i + k] >> shift;
        i += take;
        n += take;
        if (n == 0) break;
        if (!FLAC__stream_encoder_process_interleaved(st.encoder.get(), out,
                                                      static_cast<uint32_t>(n / chans)))
            encoder_failed(st);
        n = 0;
        if (total - i < chans) break;
    }
    while (i < total) st.carry.push_back(buf[i++]);
}

void flac_end_write(audiostream& ft) {
    flac_writer& st = priv<flac_writer>(ft);
    if (!st.encoder) start_encoder(st);
    if (!st.carry.empty())
        warn("the last %zu samples written to '%s' are not a whole frame of %u channels and are "
             "dropped",
             st.carry.size(), ft.path, st.channels);
    // Flushes the last frame and, on a file, completes STREAMINFO.
    if (!FLAC__stream_encoder_finish(st.encoder.get())) encoder_failed(st);
    if (st.stream_failed) fail_write();
}

} // namespace

namespace {

int flac_probe(std::span<const unsigned char> head) {
    return magic_at(head, 0, "fLaC") ? PROBE_MAGIC : 0;
}

} // namespace

const formatdef flac_format = {
    .aliases = names,
    .description = "FLAC lossless (libFLAC), 4 to 32-bit; -C 0 to 8 sets the level",
    .begin_read = flac_begin_read,
    .read = flac_read,
    .end_read = no_op,
    .begin_write = flac_begin_write,
    .write = flac_write,
    .end_write = flac_end_write,
    .probe = flac_probe,
    .check_compression = flac_check_compression,
    .compression_help = "-C LEVEL: the compression level, 0 (fastest) to 8 (smallest), default 5",
};
