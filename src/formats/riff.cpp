// riff.cpp - the RIFF family's format chunk, data reader and writer side,
// shared by WAV (RIFF WAVE, RF64, BW64) and Wave64.
#include "formats/riff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codecs/adpcm.h"
#include "codecs/ima_adpcm.h"
#include "codecs/ms_adpcm.h"
#include "sampleio/sampleio.h"

namespace {

constexpr uint16_t TAG_PCM = 0x0001;
constexpr uint16_t TAG_MS_ADPCM = 0x0002;
constexpr uint16_t TAG_FLOAT = 0x0003;
constexpr uint16_t TAG_ALAW = 0x0006;
constexpr uint16_t TAG_ULAW = 0x0007;
constexpr uint16_t TAG_IMA_ADPCM = 0x0011;
constexpr uint16_t TAG_EXTENSIBLE = 0xFFFE;
// The fields of the format chunk up to the bits per sample, and with the
// extension of WAVE_FORMAT_EXTENSIBLE (cbSize, valid bits, channel mask,
// sub-format GUID).
constexpr int32_t FMT_BASIC = 16;
constexpr int32_t FMT_EXTENSIBLE = 40;
// Where the ADPCM fields (samples per block; for Microsoft ADPCM the number
// of coefficient sets and the sets, 4 bytes each) start: after cbSize in
// the classic format chunk, after the extensible fields in
// WAVE_FORMAT_EXTENSIBLE (as ffmpeg writes ADPCM above 48 kHz).
constexpr size_t ADPCM_FIELDS = 18;
constexpr size_t ADPCM_FIELDS_EXTENSIBLE = 40;
constexpr uint64_t NO_COUNT = RIFF_NO_COUNT;

enum class coding { raw, ima, ms };

// The reader's state: the samples of the data chunk; for ADPCM, the block
// being decoded and what is left of the data and of the fact chunk's count.
struct riff_reader {
    chunk_samples data;
    coding kind = coding::raw;
    size_t block_align = 0;
    std::vector<ms_coefficient_pair> coefficients;
    std::vector<uint8_t> block;
    decoded_block pcm;               // the decoded block, interleaved
    uint64_t bytes_left = NO_COUNT;  // of the data chunk
    uint64_t frames_left = NO_COUNT; // the fact chunk's count still to give
    uint64_t offset = 0;             // of the next block, in the data
    const char* ext = "wav";         // for the -V report of a premature end
};

// The encodings refused by name: the registered format tags (Microsoft's
// registry of WAVE format tags) that files are met with, and the ones
// ffmpeg writes where it keeps a tag of its own (G.722 0x028F, G.726
// 0x0045, Vorbis 0x566F).  Any other tag is refused by its number.
struct encoding_entry {
    uint16_t tag;
    const char* name;
};
constexpr encoding_entry known_encodings[] = {
    {0x0000, "Microsoft Official Unknown"},
    {0x0004, "VSELP"},
    {0x0005, "IBM CVSD"},
    {0x0008, "DTS"},
    {0x000A, "Windows Media Audio Voice"},
    {0x0010, "OKI ADPCM"},
    {0x0012, "MediaSpace ADPCM"},
    {0x0013, "Sierra ADPCM"},
    {0x0014, "G.723 ADPCM"},
    {0x0015, "Digistd"},
    {0x0016, "Digifix"},
    {0x0017, "Dialogic OKI ADPCM"},
    {0x0018, "MediaVision ADPCM"},
    {0x0019, "HP CU"},
    {0x0020, "Yamaha ADPCM"},
    {0x0021, "Sonarc"},
    {0x0022, "DSP Group TrueSpeech"},
    {0x0023, "Echo Speech SC1"},
    {0x0024, "AudioFile AF36"},
    {0x0025, "APTX"},
    {0x0026, "AudioFile AF10"},
    {0x0027, "Prosody 1612"},
    {0x0028, "LRC"},
    {0x0030, "Dolby AC-2"},
    {0x0031, "GSM 6.10"},
    {0x0032, "MSN Audio"},
    {0x0033, "Antex ADPCME"},
    {0x0034, "Control Resources VQLPC"},
    {0x0035, "DigiReal"},
    {0x0036, "DigiADPCM"},
    {0x0037, "Control Resources CR10"},
    {0x0038, "NMS VBXADPCM"},
    {0x0039, "Roland RDAC"},
    {0x003A, "Echo Speech SC3"},
    {0x003B, "Rockwell ADPCM"},
    {0x003C, "Rockwell DigiTalk"},
    {0x003D, "Xebec"},
    {0x0040, "G.721 ADPCM"},
    {0x0041, "G.728 CELP"},
    {0x0042, "G.723.1"},
    {0x0045, "G.726 ADPCM"},
    {0x0050, "MPEG"},
    {0x0055, "MPEG layer 3"},
    {0x0059, "Lucent G.723"},
    {0x0060, "Cirrus"},
    {0x0061, "ESPCM"},
    {0x0062, "Voxware"},
    {0x0064, "G.726 ADPCM"},
    {0x0065, "G.722 ADPCM"},
    {0x0075, "Voxware RT29"},
    {0x0083, "G.729A"},
    {0x0092, "AC-3 over S/PDIF"},
    {0x00FF, "AAC"},
    {0x0101, "IBM U-law"},
    {0x0102, "IBM A-law"},
    {0x0103, "IBM ADPCM"},
    {0x0130, "Sipro ACELP.net"},
    {0x0160, "Windows Media Audio 1"},
    {0x0161, "Windows Media Audio 2"},
    {0x0162, "Windows Media Audio Professional"},
    {0x0163, "Windows Media Audio Lossless"},
    {0x0200, "Creative ADPCM"},
    {0x0202, "Creative FastSpeech 8"},
    {0x0203, "Creative FastSpeech 10"},
    {0x0270, "Sony ATRAC3"},
    {0x028F, "G.722 ADPCM"},
    {0x0401, "Intel Music Coder"},
    {0x1600, "AAC (ADTS)"},
    {0x1602, "AAC (LATM)"},
    {0x1610, "HE-AAC"},
    {0x2000, "AC-3"},
    {0x2001, "DTS"},
    {0x4143, "AAC"},
    {0x566F, "Vorbis"},
    {0x674F, "Vorbis"},
    {0x6750, "Vorbis"},
    {0x6751, "Vorbis"},
    {0x676F, "Vorbis"},
    {0x6770, "Vorbis"},
    {0x6771, "Vorbis"},
    {0xA106, "AAC"},
    {0xA109, "Speex"},
    {0xF1AC, "FLAC"},
};

const char* encoding_name(uint16_t tag) {
    for (const encoding_entry& e : known_encodings)
        if (e.tag == tag) return e.name;
    return nullptr;
}

bool readable(uint16_t tag) {
    return tag == TAG_PCM || tag == TAG_FLOAT || tag == TAG_ALAW || tag == TAG_ULAW ||
           tag == TAG_MS_ADPCM || tag == TAG_IMA_ADPCM;
}

// `fmtsize`: the format chunk's length, which WAVE_FORMAT_EXTENSIBLE needs
// to be 40 at least (and, as every length, below 2^31).
[[noreturn]] void refuse_encoding(uint16_t tag, uint32_t fmtsize, const char* kind) {
    const char* name = encoding_name(tag);
    if (name) fail("Sorry, this %s file is in %s format.", kind, name);
    if (tag == TAG_EXTENSIBLE && fmtsize < FMT_EXTENSIBLE)
        fail("Sorry, this %s file is in extensible format, but its format chunk holds only %lu "
             "bytes of the %ld it needs.",
             kind, static_cast<unsigned long>(fmtsize), static_cast<long>(FMT_EXTENSIBLE));
    if (tag == TAG_EXTENSIBLE)
        fail("Sorry, this %s file is in extensible format with a format chunk of %lu bytes.", kind,
             static_cast<unsigned long>(fmtsize));
    fail("Sorry, don't understand format tag 0x%04X", static_cast<unsigned>(tag));
}

// The sub-format GUIDs of the standard encodings share these last 14 bytes
// (KSDATAFORMAT_SUBTYPE_*); their first two bytes are the old format tag.
constexpr unsigned char guid_base[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The encoding of WAVE_FORMAT_EXTENSIBLE: PCM, float, A-law and u-law pass
// as their old tags; anything else is refused with its name, or its tag or
// GUID when it has no name.
uint16_t subformat_tag(const unsigned char guid[16], const char* kind) {
    const uint16_t sub = le16_at(guid);
    if (std::memcmp(guid + 2, guid_base, sizeof guid_base) == 0) {
        if (readable(sub)) return sub;
        if (const char* name = encoding_name(sub))
            fail("Sorry, this %s file is in %s format.", kind, name);
        fail("Sorry, this %s file is in extensible format with sub-format tag 0x%04X.", kind, sub);
    }
    // E-AC-3 as IEC 61937 bursts (KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL_PLUS),
    // as ffmpeg writes it.
    constexpr unsigned char eac3[16] = {0xAF, 0x87, 0xFB, 0xA7, 0x02, 0x2D, 0xFB, 0x42,
                                        0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD};
    if (std::memcmp(guid, eac3, sizeof eac3) == 0)
        fail("Sorry, this %s file is in E-AC-3 format.", kind);
    // Printed as GUIDs are written: the first three groups little-endian.
    fail("Sorry, this %s file is in extensible format with sub-format "
         "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}.",
         kind, guid[3], guid[2], guid[1], guid[0], guid[5], guid[4], guid[7], guid[6], guid[8],
         guid[9], guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
}

// The size and style codes of the encodings read through the raw reader.
void pcm_codes(uint16_t tag, uint16_t bits, int16_t& size, int16_t& style) {
    style = STYLE_SIGNED;
    if (tag == TAG_PCM && bits == 8) {
        size = SIZE_8BIT;
        style = STYLE_UNSIGNED;
    } else if (tag == TAG_PCM && bits == 16) {
        size = SIZE_16BIT;
    } else if (tag == TAG_PCM && bits == 24) {
        size = SIZE_24BIT;
    } else if (tag == TAG_PCM && bits == 32) {
        size = SIZE_32BIT;
    } else if (tag == TAG_FLOAT && bits == 32) {
        size = SIZE_FLOAT32;
    } else if (tag == TAG_FLOAT && bits == 64) {
        size = SIZE_FLOAT64;
    } else if ((tag == TAG_ALAW || tag == TAG_ULAW) && bits == 8) {
        size = SIZE_8BIT;
        style = tag == TAG_ALAW ? STYLE_ALAW : STYLE_ULAW;
    } else {
        fail("Sorry, don't understand size");
    }
}

// Sets up the ADPCM decoding of the data: checks what the decoders need of
// the format chunk `f` (as much of it as was kept), whose ADPCM fields
// start at `at`.
void begin_adpcm(audiostream& ft, riff_reader& wav, uint16_t tag, const char* kind,
                 const std::vector<unsigned char>& f, size_t at, uint64_t data_bytes,
                 uint64_t fact_frames) {
    const char* what = tag == TAG_IMA_ADPCM ? "IMA ADPCM" : "Microsoft ADPCM";
    const uint16_t bits = le16_at(f.data() + 14);
    const size_t align = le16_at(f.data() + 12);
    if (bits != 4)
        fail("Sorry, this %s file is in %s format with %u bits per sample; only 4 can be read.",
             kind, what, static_cast<unsigned>(bits));
    const size_t frames = tag == TAG_IMA_ADPCM ? ima_wav_frames_per_block(align, ft.channels)
                                               : ms_adpcm_frames_per_block(align, ft.channels);
    if (frames == 0)
        fail("%s: its %s blocks of %zu bytes cannot hold %d channels", ft.path, what, align,
             ft.channels);
    wav.kind = tag == TAG_IMA_ADPCM ? coding::ima : coding::ms;
    if (tag == TAG_MS_ADPCM) {
        // Samples per block, the number of coefficient sets and the sets,
        // two 16-bit values each (all kept, as the reader checked).  A
        // chunk that lists none gets the seven standard ones.
        const size_t sets = f.size() >= at + 4 ? le16_at(f.data() + at + 2) : 0;
        if (sets == 0) {
            wav.coefficients.assign(std::begin(ms_adpcm_standard_coefficients),
                                    std::end(ms_adpcm_standard_coefficients));
        } else {
            const unsigned char* c = f.data() + at + 4;
            for (size_t i = 0; i < sets; i++)
                wav.coefficients.push_back({static_cast<int16_t>(le16_at(c + 4 * i)),
                                            static_cast<int16_t>(le16_at(c + 4 * i + 2))});
        }
    }
    wav.block_align = align;
    wav.block.resize(align);
    wav.pcm.values.resize(frames * static_cast<size_t>(ft.channels));
    wav.bytes_left = data_bytes;
    // The fact count only trims the last block: a count that would end
    // before it or where it begins (libsndfile writes half the frames for
    // stereo IMA, exactly one block of a file of two) is not believed, and
    // every block is decoded whole.
    if (data_bytes != NO_COUNT && fact_frames != NO_COUNT &&
        fact_frames <= (data_bytes + align - 1) / align * frames - frames)
        fact_frames = NO_COUNT;
    wav.frames_left = fact_frames;
    ft.size = SIZE_16BIT;
    ft.style = STYLE_SIGNED;
}

// Decodes the next block into wav.pcm; false at the end of the data.
bool next_block(audiostream& ft, riff_reader& wav) {
    if (wav.frames_left == 0 || wav.bytes_left == 0) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(wav.block_align, wav.bytes_left));
    const size_t got = ft.stream->read(wav.block.data(), want);
    if (wav.bytes_left != NO_COUNT) wav.bytes_left -= got;
    if (got == 0) return false;
    if (got < want) {
        // The file ends: what it holds is decoded.  Before a stated data
        // length that is worth a warning; a length not stated (0xFFFFFFFF)
        // runs to the end of the file, so there the end is no surprise.
        if (wav.bytes_left != NO_COUNT)
            warn("%s: the file ends %llu bytes into the data, before the length its header states",
                 ft.path, static_cast<unsigned long long>(wav.offset + got));
        wav.bytes_left = 0;
    }
    const std::span<const uint8_t> block(wav.block.data(), got);
    const int n = wav.kind == coding::ima
                      ? ima_wav_decode_block(block, ft.channels, wav.pcm.values)
                      : ms_adpcm_decode_block(block, ft.channels, wav.coefficients, wav.pcm.values);
    const auto at = static_cast<unsigned long long>(wav.offset);
    wav.offset += got;
    if (n == ADPCM_SHORT_BLOCK) {
        // A last block too short for its headers holds no sample.
        warn("%s: the last ADPCM block, at byte %llu of the data, is too short for its headers "
             "(%zu bytes); it was dropped",
             ft.path, at, got);
        wav.bytes_left = 0;
        return false;
    }
    if (n == ADPCM_BAD_STEP_INDEX)
        fail("%s: the IMA ADPCM block at byte %llu of the data has a step index above 88", ft.path,
             at);
    if (n == ADPCM_BAD_PREDICTOR)
        fail("%s: the Microsoft ADPCM block at byte %llu of the data names a coefficient set the "
             "file does not list (it lists %zu)",
             ft.path, at, wav.coefficients.size());
    if (n < 0) fail("%s: the ADPCM block at byte %llu of the data is malformed", ft.path, at);
    const uint64_t frames = std::min<uint64_t>(static_cast<uint64_t>(n), wav.frames_left);
    if (wav.frames_left != NO_COUNT) wav.frames_left -= frames;
    wav.pcm.count = static_cast<size_t>(frames) * static_cast<size_t>(ft.channels);
    return wav.pcm.count > 0;
}

// The speaker positions of the usual layouts of 1 to 8 channels: mono
// (front centre), stereo, 3.0, quad, 5.0, 5.1, 6.1 and 7.1.  Other counts
// assign no speakers.
uint32_t channel_mask(int channels) {
    static constexpr uint32_t masks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels >= 1 && channels <= 8 ? masks[channels] : 0;
}

} // namespace

int32_t riff_read(audiostream& ft, sample* buf, int32_t len) {
    riff_reader& wav = priv<riff_reader>(ft);
    if (len <= 0) return 0;
    if (wav.kind != coding::raw)
        return read_decoded(wav.pcm, buf, len, [&] { return next_block(ft, wav); });
    if (wav.data.left == 0) return 0;
    // A file shorter than its data length gives what it has, with one
    // warning (read_chunk_samples), and this report with -V at the end.
    const int32_t done = read_chunk_samples(ft, wav.data, buf, len);
    if (done <= 0) report("Premature EOF on .%s input file", wav.ext);
    return done;
}

bool riff_format::adpcm() const {
    return tag == TAG_IMA_ADPCM || tag == TAG_MS_ADPCM;
}

// Parse, check, then set: the fields of the format chunk are read whole
// (a file that ends inside them is cut short), then judged.  Bytes that are
// only skipped (the rest of a longer format chunk) end in the message of
// the data chunk that is then missing.
riff_format read_format_chunk(audiostream& ft, int32_t fmtlen, uint32_t raw_size,
                              const riff_names& names, bool& odd) {
    const char* kind = names.kind;
    const auto cut_short = [&] { fail("Sorry, unexpected end of file in the %s header", kind); };
    riff_format out;
    std::vector<unsigned char>& f = out.fields;
    // Format tag, channels, rate, bytes per second, block alignment, bits,
    // and what follows as far as it is kept.  The basic fields are always
    // read, even when the chunk claims fewer.
    f.resize(FMT_BASIC);
    if (ft.stream->read(f.data(), FMT_BASIC) != FMT_BASIC) cut_short();
    uint16_t tag = le16_at(f.data());
    const uint16_t channels = le16_at(f.data() + 2);
    const uint32_t rate = le32_at(f.data() + 4);
    const uint16_t bits = le16_at(f.data() + 14);
    const bool extensible = tag == TAG_EXTENSIBLE && fmtlen >= FMT_EXTENSIBLE;
    if (!readable(tag) && !extensible) refuse_encoding(tag, raw_size, kind);
    odd = false;
    if (fmtlen > FMT_BASIC) {
        // The extension of WAVE_FORMAT_EXTENSIBLE and Microsoft ADPCM's
        // coefficients are needed (a file that ends in them is cut short);
        // other bytes are only skipped.
        const auto keep = [&](size_t upto, bool needed) {
            const size_t have = f.size();
            if (upto <= have) return;
            f.resize(upto);
            if (ft.stream->read(f.data() + have, upto - have) == upto - have) return;
            if (needed) cut_short();
            // kept: a format chunk cut in the bytes that are only skipped
            // has always said so with the missing-data message.
            fail("Sorry, missing data portion");
        };
        keep(std::min(fmtlen, FMT_EXTENSIBLE), extensible || tag == TAG_MS_ADPCM);
        // cbSize, the valid bits (the samples stay left-justified in their
        // containers, so they read as containers), the speaker mask and the
        // sub-format GUID.
        if (extensible) tag = subformat_tag(f.data() + 24, kind);
        if (tag == TAG_MS_ADPCM) {
            // The number of sets, then the sets: as many as the chunk holds
            // room for, and no more (the file bounds the chunk).
            const size_t at = extensible ? ADPCM_FIELDS_EXTENSIBLE : ADPCM_FIELDS;
            const auto len = static_cast<size_t>(fmtlen);
            if (len >= at + 4) {
                keep(at + 4, true);
                const size_t sets = le16_at(f.data() + at + 2);
                if (len < at + 4 + 4 * sets)
                    fail("Sorry, this %s file's Microsoft ADPCM format chunk lists %zu "
                         "coefficient sets, but its %zu bytes hold only %zu.",
                         kind, sets, len, (len - at - 4) / 4);
                keep(at + 4 + 4 * sets, true);
            }
        }
        const uint64_t rest = static_cast<uint64_t>(fmtlen) - f.size();
        if (skip_bytes(ft, rest) < rest) fail("Sorry, missing data portion");
        odd = (fmtlen & 1) != 0;
    }
    // The record holds a signed 16-bit count: the file's count is named as
    // it stands rather than taken as negative.
    if (channels > INT16_MAX)
        fail("Sorry, this %s file has %u channels; at most %d can be read", kind,
             static_cast<unsigned>(channels), INT16_MAX);
    out.tag = tag;
    out.channels = channels;
    out.rate = rate;
    out.bits = bits;
    out.extensible = extensible;
    if (!out.adpcm()) pcm_codes(tag, bits, out.size, out.style);
    return out;
}

void riff_begin_data(audiostream& ft, const riff_format& fmt, uint64_t data_bytes,
                     uint64_t fact_frames, const riff_names& names) {
    ft.channels = static_cast<int16_t>(fmt.channels);
    ft.rate = static_cast<int32_t>(fmt.rate);
    ft.size = fmt.size;
    ft.style = fmt.style;
    riff_reader& wav = init_priv<riff_reader>(ft);
    wav.ext = names.ext;
    if (fmt.adpcm()) {
        if (fmt.channels < 1) fail("%s: a %s file of 0 channels", ft.path, names.kind);
        return begin_adpcm(ft, wav, fmt.tag, names.kind, fmt.fields,
                           fmt.extensible ? ADPCM_FIELDS_EXTENSIBLE : ADPCM_FIELDS, data_bytes,
                           fact_frames);
    }
    // A trailing partial sample is never read.
    wav.data.expect(data_bytes == NO_COUNT ? chunk_samples::TO_END
                                           : data_bytes / sample_bytes(fmt.size));
}

void riff_byte_order(audiostream& ft) {
    if (!host_little_endian()) ft.byteswap = 1;
}

// Fixes the codes the header can state: 8-bit PCM is always unsigned and
// the wider PCM sizes always signed, whatever style was asked for; the
// float sizes stay float (the style does not apply to them); any other
// size (-D) is written as 32-bit signed PCM, as it always was.
void riff_settle_codes(audiostream& ft) {
    switch (ft.size) {
    case SIZE_8BIT:
        ft.style = STYLE_UNSIGNED;
        break;
    case SIZE_16BIT:
    case SIZE_24BIT:
    case SIZE_32BIT:
    case SIZE_FLOAT32:
    case SIZE_FLOAT64:
        ft.style = STYLE_SIGNED;
        break;
    default:
        // kept: -D (IEEE floats of no stated width) has always given 32-bit
        // signed PCM here, and scripts that pass it get the same file.
        ft.size = SIZE_32BIT;
        ft.style = STYLE_SIGNED;
        break;
    }
}

bool riff_is_float(const audiostream& ft) {
    return ft.size == SIZE_FLOAT32 || ft.size == SIZE_FLOAT64;
}

// 8- and 16-bit PCM get the classic fields (format tag 1); 24- and 32-bit
// PCM and float get WAVE_FORMAT_EXTENSIBLE, as Microsoft asks for more than
// 16 bits, with the usual speaker mask for 1 to 8 channels.
uint32_t riff_format_fields(header_builder& h, const audiostream& ft, bool classic) {
    const uint64_t size = sample_bytes(ft.size);
    const int bits = static_cast<int>(size * 8);
    const bool extensible = bits > 16 && !classic;
    const int64_t chans = ft.channels;
    const uint32_t bytes_per_sec = static_cast<uint32_t>((ft.rate * chans * bits + 7) / 8);
    const uint16_t block_align = static_cast<uint16_t>((chans * bits + 7) / 8);
    const uint16_t tag = extensible ? TAG_EXTENSIBLE : riff_is_float(ft) ? TAG_FLOAT : TAG_PCM;
    h.le16(tag).le16(static_cast<uint16_t>(ft.channels));
    h.le32(static_cast<uint32_t>(ft.rate)).le32(bytes_per_sec).le16(block_align);
    h.le16(static_cast<uint16_t>(bits));
    if (extensible) {
        h.le16(22).le16(static_cast<uint16_t>(bits)).le32(channel_mask(ft.channels));
        h.le16(riff_is_float(ft) ? TAG_FLOAT : TAG_PCM).bytes(guid_base, sizeof guid_base);
    }
    return extensible ? FMT_EXTENSIBLE : FMT_BASIC;
}

riff_writer& riff_begin_writer(audiostream& ft) {
    riff_writer& w = init_priv<riff_writer>(ft);
    if (ft.channels > 1) w.part.resize(static_cast<size_t>(ft.channels));
    return w;
}

namespace {

void write_counted(audiostream& ft, const sample* buf, size_t len) {
    priv<riff_writer>(ft).samples += len;
    rawwrite(ft, buf, static_cast<int32_t>(len));
}

} // namespace

// Whole frames go out as they come; the samples of a frame that a block
// leaves incomplete wait in `part` for the rest of it.
void riff_write(audiostream& ft, const sample* buf, int32_t len) {
    if (len <= 0) return;
    riff_writer& wav = priv<riff_writer>(ft);
    size_t n = static_cast<size_t>(len);
    const size_t frame = wav.part.size(); // 0 for mono: nothing is held
    if (frame == 0) return write_counted(ft, buf, n);
    if (wav.part_len > 0) {
        size_t take = std::min(frame - wav.part_len, n);
        std::copy_n(buf, take, wav.part.data() + wav.part_len);
        wav.part_len += take;
        buf += take;
        n -= take;
        if (wav.part_len < frame) return;
        write_counted(ft, wav.part.data(), frame);
        wav.part_len = 0;
    }
    size_t whole = n - n % frame;
    if (whole > 0) write_counted(ft, buf, whole);
    std::copy_n(buf + whole, n - whole, wav.part.data());
    wav.part_len = n - whole;
}

uint64_t riff_end_frames(audiostream& ft, const riff_names& names) {
    const riff_writer& wav = priv<riff_writer>(ft);
    if (wav.part_len > 0)
        warn("%s: the input ended inside a frame; its %zu samples (of %d channels) were dropped",
             names.kind, wav.part_len, ft.channels);
    return wav.samples;
}
