// options.h - the option table: one row per option of the command line.
// The scanner's letter string, the "Options:" section of --help (which the
// shell completion reads), and what each option sets are all taken from
// these rows.  Data only: the command line applies a row, --help prints it.
#pragma once

#include <cstdint>
#include <span>

// What a row sets, or does.
enum class option_action : uint8_t {
    rate,        // the file's rate (-r)
    volume,      // the run's gain (-v)
    type,        // the file's type name (-t)
    channels,    // the file's channel count (-c)
    compression, // the output's compression level (-C)
    size,        // the file's size: the row's `code`
    style,       // the file's style: the row's `code`
    byteswap,    // the file's byte order (-x)
    verbose,     // reports on, for the whole run (-V)
    ignored,     // accepted and ignored (-S)
    help,        // the help, or one effect's, at once (-h, --help)
    version,     // the version, at once (--version)
    info,        // describe the files instead of converting (--info)
    json,        // --info's answer as one JSON document (--json)
    no_dither,   // round instead of dithering to 8 or 16 bits (--no-dither)
    tag,         // set or remove one tag of the output (--tag KEY=VALUE)
    no_tags,     // carry no tags from the input (--no-tags)
    sync,        // the output file on the disk before the run ends (--sync)
    progress,    // the progress line, also off a terminal (--progress)
    no_progress, // no progress line (--no-progress)
};

struct option_row {
    char letter;           // the option's letter; 0: a long option only
    const char* long_name; // "--name", or nullptr
    const char* value;     // the value's name in --help; nullptr: it takes none
    const char* help;      // its line in --help
    option_action action;
    int16_t code = 0; // the size or style code set
};

// The rows, in the order --help lists them.
std::span<const option_row> option_rows();

// The scanner's letter string: each row's letter, followed by ':' when it
// takes a value.
const char* option_letters();

// The row of a letter, or of a long option's whole word ("--info"); nullptr
// when no row has it.
const option_row* find_option(char letter);
const option_row* find_long_option(const char* word);
