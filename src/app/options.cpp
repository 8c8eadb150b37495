// options.cpp - the option table.
#include "app/options.h"

#include <cstring>
#include <string>

#include "core/contract.h"

namespace {

using enum option_action;

// The rows in the order --help lists them: letter 0 marks a long-only option, a non-null value
// means the option takes an argument, and code matters only to size and style rows.
constexpr option_row rows[] = {
    {'t', nullptr, "TYPE", "the file's type (else its name's suffix; for the input, else auto)",
     type},
    {'r', nullptr, "RATE", "samples per second", rate},
    {'c', nullptr, "CHANNELS", "channels, 1 to 32767", channels},
    {'C', nullptr, "LEVEL", "the output's compression: level, quality or bit rate (--help TYPE)",
     compression},
    {'v', nullptr, "VOLUME", "scale the input's samples by VOLUME (above 0), wherever it stands",
     volume},
    {'b', nullptr, nullptr, "8-bit samples", size, SIZE_8BIT},
    {'w', nullptr, nullptr, "16-bit samples", size, SIZE_16BIT},
    {'3', nullptr, nullptr, "24-bit samples", size, SIZE_24BIT},
    {'l', nullptr, nullptr, "32-bit samples", size, SIZE_32BIT},
    {'f', nullptr, nullptr, "32-bit float samples", size, SIZE_FLOAT32},
    {'d', nullptr, nullptr, "64-bit float samples", size, SIZE_FLOAT64},
    {'D', nullptr, nullptr, "IEEE float samples (64-bit)", size, SIZE_IEEE},
    {'s', nullptr, nullptr, "signed linear", style, STYLE_SIGNED},
    {'u', nullptr, nullptr, "unsigned linear", style, STYLE_UNSIGNED},
    {'U', nullptr, nullptr, "u-law", style, STYLE_ULAW},
    {'A', nullptr, nullptr, "A-law", style, STYLE_ALAW},
    {'x', nullptr, nullptr, "swap the bytes of every word", byteswap},
    {'V', nullptr, nullptr, "report what is done, for the whole run", verbose},
    {'S', nullptr, nullptr, "accepted and ignored", ignored},
    {'h', "--help", nullptr, "this help; followed by an effect or a type, its own help", help},
    {0, "--version", nullptr, "the program's version", version},
    {0, "--info", nullptr, "describe the files named after the options (before the names)", info},
    {0, "--json", nullptr, "with --info: one JSON document describing every file", json},
    {0, "--no-dither", nullptr, "round a wider input to 8 or 16 bits instead of dithering",
     no_dither},
    {0, "--tag", "KEY=VALUE", "set a tag of the output; KEY= removes it (repeatable)", tag},
    {0, "--no-tags", nullptr, "carry no tags from the input to the output", no_tags},
    {0, "--sync", nullptr, "put the output file on the disk (fsync) before the run ends", sync},
    {0, "--progress", nullptr, "show the progress of a long run, even when not on a terminal",
     progress},
    {0, "--no-progress", nullptr, "never show the progress line", no_progress},
};

// Builds the scanner's letter string by walking the rows once, e.g. 't' (value "TYPE") gives "t:"
// and 'b' gives "b", so the string starts "t:r:c:C:v:bw3lfdDs"; long-only rows add nothing.
std::string make_letters() {
    std::string letters;
    for (const option_row& row : rows) {
        if (!row.letter) continue;
        letters += row.letter;
        if (row.value) letters += ':';
    }
    return letters;
}

} // namespace

// A span over the static table, so it stays valid for the whole run.
std::span<const option_row> option_rows() {
    return rows;
}

const char* option_letters() {
    // Built once, on the first call; the returned pointer stays valid for the rest of the program.
    static const std::string letters = make_letters();
    return letters.c_str();
}

// A linear scan; the nonzero check keeps a search for 0 from matching a long-only row.
const option_row* find_option(char letter) {
    for (const option_row& row : rows)
        if (row.letter && row.letter == letter) return &row;
    return nullptr;
}

// Matches the whole word, dashes included: "--inf" or "info" find nothing, and rows without a long
// name are skipped.
const option_row* find_long_option(const char* word) {
    for (const option_row& row : rows)
        if (row.long_name && std::strcmp(row.long_name, word) == 0) return &row;
    return nullptr;
}
