// effect_table.cpp - the effect table and its lookup.
#include <iterator>

#include "effects/effects.h"

namespace {

// In the order --help lists them.
const effectdef* const effect_table[] = {
    &copy_effect, &avg_effect,  &pred_effect,  &stat_effect, &vibro_effect,   &echo_effect,
    &band_effect, &lowp_effect, &highp_effect, &rate_effect, &reverse_effect, &resample_effect,
    &trim_effect, &pad_effect,  &fade_effect,  &gain_effect, &levels_effect,  &dither_effect,
};

} // namespace

// The avg and rate rows double as the converters the application inserts when channel count or
// rate differ.
const effectdef& channel_converter = avg_effect;
const effectdef& rate_converter = rate_effect;

std::span<const effectdef* const> effect_rows() {
    return effect_table;
}

// Scans the rows in table order and returns the first one names_match accepts, so an earlier row
// wins over a duplicate name; nullptr when none matches.
const effectdef* find_effect(const char* name) {
    for (const effectdef* row : effect_rows())
        if (names_match(name, row->name)) return row;
    return nullptr;
}
