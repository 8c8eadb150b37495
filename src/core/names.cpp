// names.cpp - the display names of the size and style codes, the name
// comparison every lookup uses, and the shared do-nothing operations.
#include "core/contract.h"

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
