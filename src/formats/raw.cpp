// raw.cpp - the headerless formats.  "raw" takes every parameter from the
// command line; the shorthand types fix size and style themselves (and
// default to 8000 samples per second, one channel).
#include "sampleio/sampleio.h"
#include "formats/formats.h"

namespace {

// The shorthand types need only size and style; rate and channels default
// to 8000 samples per second and one channel.
void raw_defaults(audiostream& ft) {
    if (ft.rate == 0) ft.rate = 8000;
    if (ft.channels == -1) ft.channels = 1;
}

template <int16_t SIZE, int16_t STYLE> void shorthand_begin(audiostream& ft) {
    ft.size = SIZE;
    ft.style = STYLE;
    raw_defaults(ft);
}

constexpr const char* raw_names[] = {"raw", nullptr};
constexpr const char* ub_names[] = {"ub", "sou", "fssd", nullptr};
constexpr const char* sb_names[] = {"sb", nullptr};
constexpr const char* uw_names[] = {"uw", nullptr};
constexpr const char* sw_names[] = {"sw", nullptr};
constexpr const char* ul_names[] = {"ul", nullptr};

constexpr formatdef shorthand_row(const char* const* names, const char* description,
                                  void (*begin)(audiostream&)) {
    return formatdef{
        .aliases = names,
        .description = description,
        .begin_read = begin,
        .read = rawread,
        .end_read = no_op,
        .begin_write = begin,
        .write = rawwrite,
        .end_write = no_op,
    };
}

} // namespace

const formatdef raw_format = shorthand_row(
    raw_names, "headerless data; rate, channels, size and style from the options", no_op);
const formatdef ub_format = shorthand_row(ub_names, "headerless unsigned bytes",
                                          shorthand_begin<SIZE_8BIT, STYLE_UNSIGNED>);
const formatdef sb_format =
    shorthand_row(sb_names, "headerless signed bytes", shorthand_begin<SIZE_8BIT, STYLE_SIGNED>);
const formatdef uw_format = shorthand_row(uw_names, "headerless unsigned 16-bit words",
                                          shorthand_begin<SIZE_16BIT, STYLE_UNSIGNED>);
const formatdef sw_format = shorthand_row(sw_names, "headerless signed 16-bit words",
                                          shorthand_begin<SIZE_16BIT, STYLE_SIGNED>);
const formatdef ul_format =
    shorthand_row(ul_names, "headerless u-law bytes", shorthand_begin<SIZE_8BIT, STYLE_ULAW>);
