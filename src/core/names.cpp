// names.cpp - the names of the size and style codes, the name comparison
// every lookup uses, and the shared do-nothing operations.
#include "core/contract.h"

namespace {

// Pairs a size or style code with its two names, as look_up returns them.
struct named_code {
    int code;
    code_names names;
};

constexpr named_code size_table[] = {
    {SIZE_8BIT, {"bytes", "8-bit"}},
    {SIZE_16BIT, {"shorts", "16-bit"}},
    {SIZE_24BIT, {"24-bit words", "24-bit"}},
    {SIZE_32BIT, {"longs", "32-bit"}},
    {SIZE_FLOAT32, {"32-bit floats", "32-bit float"}},
    {SIZE_FLOAT64, {"64-bit floats", "64-bit float"}},
    {SIZE_IEEE, {"IEEE floats", "IEEE float"}},
};

constexpr named_code style_table[] = {
    {STYLE_UNSIGNED, {"unsigned", "unsigned"}},
    {STYLE_SIGNED, {"signed (2's complement)", "signed"}},
    {STYLE_ULAW, {"u-law", "u-law"}},
    {STYLE_ALAW, {"a-law", "a-law"}},
};

constexpr code_names no_names = {"NONSENSE!", "unknown"};

// Scans the rows in order and returns the first one whose code matches, so a repeated code keeps
// its earlier names; a code in neither table gets no_names.
template <size_t N> code_names look_up(const named_code (&table)[N], int code) {
    for (const named_code& row : table)
        if (row.code == code) return row.names;
    return no_names;
}

} // namespace

code_names size_names(int code) {
    return look_up(size_table, code);
}

code_names style_names(int code) {
    return look_up(style_table, code);
}

// These do nothing; the reading form reports zero samples read.
void no_op(audiostream&) {}
void no_op(audiostream&, const sample*, int32_t) {}
int32_t no_op(audiostream&, sample*, int32_t) {
    return 0;
}
void no_op(effectinst&) {}
void no_op(effectinst&, int, const char* const*) {}

// Setting osamp to 0 says nothing is left to drain; the buffer is not touched.
void null_drain(effectinst&, sample*, int32_t& osamp) {
    osamp = 0;
}

// Case is folded for ASCII letters only, and other bytes must match exactly. Bytes are compared
// before the end test, so one string ending early fails: "rat" against "rate" fails at index 3,
// '\0' against 'e'.
bool names_match(const char* a, const char* b) {
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (;; a++, b++) {
        if (lower(*a) != lower(*b)) return false;
        if (*a == '\0') return true;
    }
}
