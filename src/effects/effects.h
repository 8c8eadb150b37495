// effects.h - the effect table: its lookup, the two converters the
// application inserts by itself, and the rows, one exported by each effect
// file.
//
// An effect's state: options, which always runs first (with no arguments
// for an effect the application inserts), builds it with init_priv<T>()
// and keeps what it parsed there; start reaches it with priv<T>() and adds
// what depends on the signal (coefficients, buffers, the temporary file).
// The state owns all it holds, so stop does only its final work (a report)
// and a run that fails anywhere frees everything with the record's slot.
#pragma once

#include <span>

#include "core/contract.h"

// Every row, in the order --help lists them.
std::span<const effectdef* const> effect_rows();
// The row named `name` (letter case aside), or nullptr.
const effectdef* find_effect(const char* name);

// What the application inserts when the channel count or the rate of the
// input and the output differ and no effect named does it.
extern const effectdef& channel_converter;
extern const effectdef& rate_converter;

extern const effectdef copy_effect;
extern const effectdef avg_effect;
extern const effectdef pred_effect;
extern const effectdef stat_effect;
extern const effectdef vibro_effect;
extern const effectdef echo_effect;
extern const effectdef band_effect;
extern const effectdef lowp_effect;
extern const effectdef highp_effect;
extern const effectdef rate_effect;
extern const effectdef reverse_effect;
extern const effectdef resample_effect;
extern const effectdef trim_effect;
extern const effectdef pad_effect;
extern const effectdef fade_effect;
extern const effectdef gain_effect;
extern const effectdef levels_effect;
extern const effectdef dither_effect;
// What the chain inserts last to round to 8 or 16 bits where dither is off.
extern const effectdef rounding_effect;
