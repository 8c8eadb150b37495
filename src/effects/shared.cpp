// shared.cpp - reading a number from the command line for the effects.
#include "effects/shared.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

bool read_number(const char* text, float& value, float_reading how) {
    char* end = nullptr;
    if (how == float_reading::nearest) {
        float f = std::strtof(text, &end);
        // end == text refuses a word with no number, *end refuses trailing text such as "3k", and
        // isfinite refuses the infinity strtof gives beyond the float range.
        if (end == text || *end != '\0' || !std::isfinite(f)) return false;
        value = f;
        return true;
    }
    double d = std::strtod(text, &end);
    // The bound is checked in double before narrowing, so the cast below only ever sees a value
    // within the float range.
    if (end == text || *end != '\0' || !std::isfinite(d) || std::fabs(d) > FLT_MAX) return false;
    value = static_cast<float>(d);
    return true;
}

bool read_number(const char* text, double& value) {
    char* end = nullptr;
    double d = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(d)) return false;
    value = d;
    return true;
}
