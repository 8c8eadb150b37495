// libraries.cpp - the codec libraries, loaded when first used, and the
// library functions the program (and its tests, which write files of the
// world with them) calls, each forwarded to the real one.
//
// Each forwarding function has the name and the signature of the library
// function, taken from the library's header (a parameter count that does
// not match the header's is a conflicting declaration of a C function, an
// error), and finds the real function on its first call.  A function the
// program starts to use needs one more TEP_FORWARD line below, with its
// library and its parameter count; a data object is reached through
// LIBRARY_DATA (libraries.h).
#include <cstdarg>
#include <cstddef>
#include <iterator>
#include <tuple>

#include <dlfcn.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <ebur128.h>
#include <lame/lame.h>
#include <mpg123.h>
#include <ogg/ogg.h>
#include <opus/opusenc.h>
#include <opus/opusfile.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include "core/libraries.h"
#include "core/messages.h"

namespace {

// The sonames are read from the libraries found at configure time
// (cmake/libraries.cmake).
struct library_row {
    const char* soname;
    const char* needed_by; // what the user asked for that needs it
};
constexpr library_row rows[] = {
    {TEP_SONAME_FLAC, "FLAC"},
    {TEP_SONAME_MPG123, "MP3"},
    {TEP_SONAME_MP3LAME, "MP3"},
    {TEP_SONAME_OGG, "Ogg"},
    {TEP_SONAME_VORBIS, "Ogg Vorbis"},
    {TEP_SONAME_VORBISENC, "Ogg Vorbis"},
    {TEP_SONAME_VORBISFILE, "Ogg Vorbis"},
    {TEP_SONAME_OPUSFILE, "Ogg Opus"},
    {TEP_SONAME_OPUSENC, "Ogg Opus"},
    {TEP_SONAME_EBUR128, "loudness (EBU R 128)"},
};
static_assert(std::size(rows) == static_cast<size_t>(library::ebur128) + 1);

void* handles[std::size(rows)]; // loaded libraries; never unloaded

// The parts of a function's type, deduced from its address (a function
// type given as a template argument would lose the header's attributes,
// which GCC warns of).
template <class R, class... A> struct signature {
    using result = R;
    using args = std::tuple<A...>;
};
template <class R, class... A> signature<R, A...> signature_of(R (*)(A...));
template <class R, class... A> signature<R, A...> signature_of(R (*)(A...) noexcept);
template <class S> using result_t = typename S::result;
template <class S, size_t I> using arg_t = std::tuple_element_t<I, typename S::args>;

} // namespace

void* library_symbol(library lib, const char* name) {
    const size_t i = static_cast<size_t>(lib);
    const library_row& row = rows[i];
    if (!handles[i]) {
        // Lazy binding: only the functions the run calls are looked up.
        void* h = dlopen(row.soname, RTLD_LAZY | RTLD_LOCAL);
        if (!h)
            fail("Sorry, %s needs %s, which cannot be loaded: %s", row.needed_by, row.soname,
                 dlerror());
        handles[i] = h;
    }
    void* sym = dlsym(handles[i], name);
    if (!sym)
        fail("Sorry, %s needs %s from %s, which cannot be found", row.needed_by, name, row.soname);
    return sym;
}

// TEP_FORWARD(lib, name, n): defines `name`, a function of n parameters,
// as the header declares it, calling the real one in library `lib`.
#define TEP_P0(f)
#define TEP_P1(f) arg_t<decltype(signature_of(&f)), 0> a0
#define TEP_P2(f) TEP_P1(f), arg_t<decltype(signature_of(&f)), 1> a1
#define TEP_P3(f) TEP_P2(f), arg_t<decltype(signature_of(&f)), 2> a2
#define TEP_P4(f) TEP_P3(f), arg_t<decltype(signature_of(&f)), 3> a3
#define TEP_P5(f) TEP_P4(f), arg_t<decltype(signature_of(&f)), 4> a4
#define TEP_P6(f) TEP_P5(f), arg_t<decltype(signature_of(&f)), 5> a5
#define TEP_P7(f) TEP_P6(f), arg_t<decltype(signature_of(&f)), 6> a6
#define TEP_P8(f) TEP_P7(f), arg_t<decltype(signature_of(&f)), 7> a7
#define TEP_P9(f) TEP_P8(f), arg_t<decltype(signature_of(&f)), 8> a8
#define TEP_P10(f) TEP_P9(f), arg_t<decltype(signature_of(&f)), 9> a9
#define TEP_A0
#define TEP_A1 a0
#define TEP_A2 TEP_A1, a1
#define TEP_A3 TEP_A2, a2
#define TEP_A4 TEP_A3, a3
#define TEP_A5 TEP_A4, a4
#define TEP_A6 TEP_A5, a5
#define TEP_A7 TEP_A6, a6
#define TEP_A8 TEP_A7, a7
#define TEP_A9 TEP_A8, a8
#define TEP_A10 TEP_A9, a9
// The symbol's name as the header spells it after its own macros.
#define TEP_NAME_TEXT(x) #x
#define TEP_NAME(x) TEP_NAME_TEXT(x)
#define TEP_FORWARD(lib, name, n)                                                                  \
    extern "C" result_t<decltype(signature_of(&name))> name(TEP_P##n(name)) {                      \
        static const auto real =                                                                   \
            reinterpret_cast<decltype(&name)>(library_symbol(library::lib, TEP_NAME(name)));       \
        return real(TEP_A##n);                                                                     \
    }

// libFLAC
TEP_FORWARD(flac, FLAC__format_sample_rate_is_subset, 1)
TEP_FORWARD(flac, FLAC__metadata_object_delete, 1)
TEP_FORWARD(flac, FLAC__metadata_object_new, 1)
TEP_FORWARD(flac, FLAC__metadata_object_picture_set_data, 4)
TEP_FORWARD(flac, FLAC__metadata_object_picture_set_description, 3)
TEP_FORWARD(flac, FLAC__metadata_object_picture_set_mime_type, 3)
TEP_FORWARD(flac, FLAC__metadata_object_vorbiscomment_append_comment, 3)
TEP_FORWARD(flac, FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair, 3)
TEP_FORWARD(flac, FLAC__stream_decoder_delete, 1)
TEP_FORWARD(flac, FLAC__stream_decoder_finish, 1)
TEP_FORWARD(flac, FLAC__stream_decoder_get_decode_position, 2)
TEP_FORWARD(flac, FLAC__stream_decoder_get_state, 1)
TEP_FORWARD(flac, FLAC__stream_decoder_init_stream, 10)
TEP_FORWARD(flac, FLAC__stream_decoder_new, 0)
TEP_FORWARD(flac, FLAC__stream_decoder_process_single, 1)
TEP_FORWARD(flac, FLAC__stream_decoder_process_until_end_of_metadata, 1)
TEP_FORWARD(flac, FLAC__stream_decoder_set_md5_checking, 2)
TEP_FORWARD(flac, FLAC__stream_decoder_set_metadata_respond, 2)
TEP_FORWARD(flac, FLAC__stream_encoder_delete, 1)
TEP_FORWARD(flac, FLAC__stream_encoder_finish, 1)
TEP_FORWARD(flac, FLAC__stream_encoder_get_state, 1)
TEP_FORWARD(flac, FLAC__stream_encoder_init_stream, 6)
TEP_FORWARD(flac, FLAC__stream_encoder_new, 0)
TEP_FORWARD(flac, FLAC__stream_encoder_process_interleaved, 3)
TEP_FORWARD(flac, FLAC__stream_encoder_set_bits_per_sample, 2)
TEP_FORWARD(flac, FLAC__stream_encoder_set_channels, 2)
TEP_FORWARD(flac, FLAC__stream_encoder_set_compression_level, 2)
TEP_FORWARD(flac, FLAC__stream_encoder_set_metadata, 3)
TEP_FORWARD(flac, FLAC__stream_encoder_set_sample_rate, 2)
TEP_FORWARD(flac, FLAC__stream_encoder_set_streamable_subset, 2)
TEP_FORWARD(flac, FLAC__stream_encoder_set_verify, 2)

// libmpg123
TEP_FORWARD(mpg123, mpg123_decode_frame, 4)
TEP_FORWARD(mpg123, mpg123_delete, 1)
TEP_FORWARD(mpg123, mpg123_errcode, 1)
TEP_FORWARD(mpg123, mpg123_format, 4)
TEP_FORWARD(mpg123, mpg123_format_none, 1)
TEP_FORWARD(mpg123, mpg123_framepos, 1)
TEP_FORWARD(mpg123, mpg123_getformat, 4)
TEP_FORWARD(mpg123, mpg123_getstate2, 4)
TEP_FORWARD(mpg123, mpg123_id3_raw, 5)
TEP_FORWARD(mpg123, mpg123_info2, 2)
TEP_FORWARD(mpg123, mpg123_init, 0)
TEP_FORWARD(mpg123, mpg123_length, 1)
TEP_FORWARD(mpg123, mpg123_new, 2)
TEP_FORWARD(mpg123, mpg123_open_handle, 2)
TEP_FORWARD(mpg123, mpg123_param2, 4)
TEP_FORWARD(mpg123, mpg123_plain_strerror, 1)
TEP_FORWARD(mpg123, mpg123_rates, 2)
TEP_FORWARD(mpg123, mpg123_replace_reader_handle, 4)
TEP_FORWARD(mpg123, mpg123_strerror, 1)

// LAME (libmp3lame)
TEP_FORWARD(mp3lame, lame_close, 1)
TEP_FORWARD(mp3lame, lame_encode_buffer_ieee_float, 6)
TEP_FORWARD(mp3lame, lame_encode_flush, 3)
TEP_FORWARD(mp3lame, lame_get_brate, 1)
TEP_FORWARD(mp3lame, lame_get_lametag_frame, 3)
TEP_FORWARD(mp3lame, lame_init, 0)
TEP_FORWARD(mp3lame, lame_init_params, 1)
TEP_FORWARD(mp3lame, lame_set_VBR, 2)
TEP_FORWARD(mp3lame, lame_set_VBR_quality, 2)
TEP_FORWARD(mp3lame, lame_set_bWriteVbrTag, 2)
TEP_FORWARD(mp3lame, lame_set_brate, 2)
TEP_FORWARD(mp3lame, lame_set_debugf, 2)
TEP_FORWARD(mp3lame, lame_set_errorf, 2)
TEP_FORWARD(mp3lame, lame_set_in_samplerate, 2)
TEP_FORWARD(mp3lame, lame_set_mode, 2)
TEP_FORWARD(mp3lame, lame_set_msgf, 2)
TEP_FORWARD(mp3lame, lame_set_num_channels, 2)
TEP_FORWARD(mp3lame, lame_set_out_samplerate, 2)
TEP_FORWARD(mp3lame, lame_set_write_id3tag_automatic, 2)

// libogg
TEP_FORWARD(ogg, ogg_page_bos, 1)
TEP_FORWARD(ogg, ogg_page_eos, 1)
TEP_FORWARD(ogg, ogg_page_granulepos, 1)
TEP_FORWARD(ogg, ogg_page_serialno, 1)
TEP_FORWARD(ogg, ogg_stream_clear, 1)
TEP_FORWARD(ogg, ogg_stream_flush, 2)
TEP_FORWARD(ogg, ogg_stream_init, 2)
TEP_FORWARD(ogg, ogg_stream_packetin, 2)
TEP_FORWARD(ogg, ogg_stream_pageout, 2)
TEP_FORWARD(ogg, ogg_sync_buffer, 2)
TEP_FORWARD(ogg, ogg_sync_clear, 1)
TEP_FORWARD(ogg, ogg_sync_init, 1)
TEP_FORWARD(ogg, ogg_sync_pageseek, 2)
TEP_FORWARD(ogg, ogg_sync_wrote, 2)

// libvorbis
TEP_FORWARD(vorbis, vorbis_analysis, 2)
TEP_FORWARD(vorbis, vorbis_analysis_blockout, 2)
TEP_FORWARD(vorbis, vorbis_analysis_buffer, 2)
TEP_FORWARD(vorbis, vorbis_analysis_headerout, 5)
TEP_FORWARD(vorbis, vorbis_analysis_init, 2)
TEP_FORWARD(vorbis, vorbis_analysis_wrote, 2)
TEP_FORWARD(vorbis, vorbis_bitrate_addblock, 1)
TEP_FORWARD(vorbis, vorbis_bitrate_flushpacket, 2)
TEP_FORWARD(vorbis, vorbis_block_clear, 1)
TEP_FORWARD(vorbis, vorbis_block_init, 2)
TEP_FORWARD(vorbis, vorbis_comment_add, 2)
TEP_FORWARD(vorbis, vorbis_comment_add_tag, 3)
TEP_FORWARD(vorbis, vorbis_comment_clear, 1)
TEP_FORWARD(vorbis, vorbis_comment_init, 1)
TEP_FORWARD(vorbis, vorbis_comment_query, 3)
TEP_FORWARD(vorbis, vorbis_dsp_clear, 1)
TEP_FORWARD(vorbis, vorbis_info_clear, 1)
TEP_FORWARD(vorbis, vorbis_info_init, 1)

// libvorbisenc
TEP_FORWARD(vorbisenc, vorbis_encode_init_vbr, 4)

// libvorbisfile
TEP_FORWARD(vorbisfile, ov_clear, 1)
TEP_FORWARD(vorbisfile, ov_comment, 2)
TEP_FORWARD(vorbisfile, ov_info, 2)
TEP_FORWARD(vorbisfile, ov_open_callbacks, 5)
TEP_FORWARD(vorbisfile, ov_read_float, 4)

// libopusfile
TEP_FORWARD(opusfile, op_free, 1)
TEP_FORWARD(opusfile, op_head, 2)
TEP_FORWARD(opusfile, op_open_callbacks, 5)
TEP_FORWARD(opusfile, op_read_float, 4)
TEP_FORWARD(opusfile, op_tags, 2)
TEP_FORWARD(opusfile, opus_tags_query, 3)

// libopusenc (ope_encoder_ctl, which takes a variable argument, is at the end)
TEP_FORWARD(opusenc, ope_comments_add, 3)
TEP_FORWARD(opusenc, ope_comments_create, 0)
TEP_FORWARD(opusenc, ope_comments_destroy, 1)
TEP_FORWARD(opusenc, ope_encoder_create_callbacks, 7)
TEP_FORWARD(opusenc, ope_encoder_destroy, 1)
TEP_FORWARD(opusenc, ope_encoder_drain, 1)
TEP_FORWARD(opusenc, ope_encoder_write_float, 3)
TEP_FORWARD(opusenc, ope_strerror, 1)

// libebur128
TEP_FORWARD(ebur128, ebur128_add_frames_double, 3)
TEP_FORWARD(ebur128, ebur128_add_frames_int, 3)
TEP_FORWARD(ebur128, ebur128_destroy, 1)
TEP_FORWARD(ebur128, ebur128_init, 3)
TEP_FORWARD(ebur128, ebur128_loudness_global, 2)
TEP_FORWARD(ebur128, ebur128_loudness_momentary, 2)
TEP_FORWARD(ebur128, ebur128_loudness_range, 2)
TEP_FORWARD(ebur128, ebur128_loudness_shortterm, 2)
TEP_FORWARD(ebur128, ebur128_set_channel, 3)
TEP_FORWARD(ebur128, ebur128_true_peak, 3)

// ope_encoder_ctl takes one argument after the request, of the request's
// own type: libopus's and libopusenc's requests that set a value take an
// opus_int32, and each one's "get" (numbered one above it) a pointer.
// Other requests (a reset, a callback) are refused as libopusenc refuses a
// request it does not know.
extern "C" int ope_encoder_ctl(OggOpusEnc* enc, int request, ...) {
    static const auto real = reinterpret_cast<decltype(&ope_encoder_ctl)>(
        library_symbol(library::opusenc, "ope_encoder_ctl"));
    const bool of_libopus = request >= 4000 && request < 5000 && request != OPUS_RESET_STATE;
    const bool of_libopusenc =
        request >= 14000 && request < 15000 && request != OPE_SET_PACKET_CALLBACK_REQUEST;
    if (!of_libopus && !of_libopusenc) return OPE_UNIMPLEMENTED;
    va_list ap;
    va_start(ap, request);
    int result = request % 2 == 0 ? real(enc, request, va_arg(ap, opus_int32))
                                  : real(enc, request, va_arg(ap, void*));
    va_end(ap);
    return result;
}
