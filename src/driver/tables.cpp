// tables.cpp - the two handler tables, the code names and the shared
// do-nothing operations.
#include "effects/effects.h"
#include "formats/formats.h"
#include "driver/run.h"

#include <iterator>

// Searched from the top; the first alias that matches wins, so "snd" finds
// the Soundtool row before "sndr".
const formatdef* const format_table[] = {
    &auto_format, &smp_format, &raw_format,  &cdr_format,  &voc_format,  &au_format,   &ub_format,
    &sb_format,   &uw_format,  &sw_format,   &ul_format,   &aiff_format, &aifc_format, &svx_format,
    &hcom_format, &sf_format,  &sndt_format, &sndr_format, &wav_format,  &dat_format,  nullptr,
};

// The first row with CHGCHAN (avg) and the first with CHGRATE (rate) are the
// converters the driver inserts by itself.
const effectdef* const effect_table[] = {
    &copy_effect,    &avg_effect,      &pred_effect, &stat_effect,  &vibro_effect,
    &echo_effect,    &band_effect,     &lowp_effect, &highp_effect, &rate_effect,
    &reverse_effect, &resample_effect, nullptr,
};

std::span<const formatdef* const> format_rows() {
    return {format_table, std::size(format_table) - 1};
}
std::span<const effectdef* const> effect_rows() {
    return {effect_table, std::size(effect_table) - 1};
}

const char* size_label(int code) {
    switch (code) {
    case SIZE_8BIT:
        return "bytes";
    case SIZE_16BIT:
        return "shorts";
    case SIZE_32BIT:
        return "longs";
    case SIZE_FLOAT32:
        return "32-bit floats";
    case SIZE_FLOAT64:
        return "64-bit floats";
    case SIZE_IEEE:
        return "IEEE floats";
    default:
        return "NONSENSE!";
    }
}

const char* style_label(int code) {
    switch (code) {
    case STYLE_UNSIGNED:
        return "unsigned";
    case STYLE_SIGNED:
        return "signed (2's complement)";
    case STYLE_ULAW:
        return "u-law";
    case STYLE_ALAW:
        return "a-law";
    default:
        return "NONSENSE!";
    }
}

void no_op(audiostream&) {}
void no_op(audiostream&, const sample*, int32_t) {}
int32_t no_op(audiostream&, sample*, int32_t) {
    return 0;
}
void no_op(effectinst&) {}
void no_op(effectinst&, int, const char* const*) {}

void null_drain(effectinst&, sample*, int32_t& osamp) {
    osamp = 0;
}

bool names_match(const char* a, const char* b) {
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (;; a++, b++) {
        if (lower(*a) != lower(*b)) return false;
        if (*a == '\0') return true;
    }
}
