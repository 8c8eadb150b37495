// adpcm.h - what the block decoders of IMA and Microsoft ADPCM have in
// common: their failures.
//
// A block decoder returns the number of frames it stored, or one of these
// (all negative) when the block cannot be decoded; it never reads outside
// the block it is given nor writes outside the room it is given.
#pragma once

enum adpcm_error : int {
    ADPCM_SHORT_BLOCK = -1,    // fewer bytes than the block's headers take
    ADPCM_BAD_STEP_INDEX = -2, // IMA: a header's step index above 88
    ADPCM_BAD_PREDICTOR = -3,  // Microsoft: a predictor index without a coefficient set
    ADPCM_BAD_CHANNELS = -4,   // a channel count below 1
    ADPCM_SHORT_OUTPUT = -5,   // less room than the block's samples
};
