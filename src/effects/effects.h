// effects.h - the rows of effect_table, one exported by each effect file.
#pragma once

#include "driver/wq.h"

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
