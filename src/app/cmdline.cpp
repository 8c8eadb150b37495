// cmdline.cpp - the command line: option scanner, per-file options, handing
// each effect its arguments, and the usage summary.
//
//   [ -V -S ] [ fopts ] ifile [ fopts ] ofile [ effect [ effopts ] [ : effect [ effopts ] ]... ]
//   [ -V -S ] [ fopts ] ifile [ -e [ effect [ effopts ] [ : effect [ effopts ] ]... ] ]
//   [ fopts ] --info file ...          (see info.cpp)
//   --help [ effect ] | -h [ effect ] | --version
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/options.h"
#include "app/output.h"
#include "app/run.h"

namespace {

constexpr int END_OF_OPTIONS = -1;
constexpr int LONG_OPTION = -2; // a word "--name": the whole word is in optvalue

int next_option(option_scanner& scan, int argc, char** argv, const char* optstring) {
    if (optstring != scan.optstring) {
        scan.optstring = optstring;
        scan.scanpos = nullptr;
    }
    if (!scan.scanpos || !*scan.scanpos) {
        if (scan.argindex >= argc) return END_OF_OPTIONS;
        const char* word = argv[scan.argindex];
        if (word[0] != '-') return END_OF_OPTIONS;
        if (word[1] == '\0') return END_OF_OPTIONS; // "-": standard input or output
        if (word[1] == '-') {
            // Only "--" itself ends the options; any other word that starts
            // with "--" is a long option, never silently taken for "--".
            scan.argindex++;
            scan.scanpos = nullptr;
            if (word[2] == '\0') return END_OF_OPTIONS;
            scan.optvalue = word;
            return LONG_OPTION;
        }
        scan.scanpos = word + 1;
    }
    int letter = static_cast<unsigned char>(*scan.scanpos++);
    scan.optletter = letter;
    const char* where = letter == ':' ? nullptr : std::strchr(optstring, letter);
    if (!where) {
        if (!*scan.scanpos) scan.argindex++;
        std::fprintf(stderr, "%s: illegal option -- %c\n", argv[0], letter);
        return '?';
    }
    if (where[1] != ':') {
        scan.optvalue = nullptr;
        if (!*scan.scanpos) scan.argindex++;
        return letter;
    }
    if (*scan.scanpos) {
        scan.optvalue = scan.scanpos;
    } else {
        scan.argindex++;
        if (scan.argindex >= argc) {
            scan.scanpos = nullptr;
            std::fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], letter);
            return '?';
        }
        scan.optvalue = argv[scan.argindex];
    }
    scan.scanpos = nullptr;
    scan.argindex++;
    return letter;
}

// The numbers of -r, -v and -c are whole words: a number followed by
// anything ("44.1k", "0.5dB") is refused, never read as its first part.

// -r: a decimal number from 1 to 2147483647.
int32_t parse_rate(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '+') p++;
    if (*p < '0' || *p > '9') fail("-r must be given a positive integer");
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > 2147483647) fail("-r must be given a positive integer");
    }
    if (v < 1 || *p != '\0') fail("-r must be given a positive integer");
    return static_cast<int32_t>(v);
}

// -v: a float above 0.  An infinite value (or one too large for a float) is
// refused too: it would turn silence into NaN.
float parse_volume(const char* text) {
    char* end;
    float v = std::strtof(text, &end);
    if (end == text || *end != '\0' || !(v > 0.0f) || !std::isfinite(v))
        fail("Volume value '%s' is not a number", text);
    return v;
}

// -c: a whole number from 1 to the largest count a record holds (its
// field is a signed 16-bit number).  A word that is no number is refused
// as such; a number out of that range names the range.
int16_t parse_channels(const char* text) {
    constexpr long MAX_CHANNELS = INT16_MAX;
    char* end;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') fail("-c must be given a number");
    if (errno == ERANGE || v < 1 || v > MAX_CHANNELS)
        fail("-c must be from 1 to %ld", MAX_CHANNELS);
    return static_cast<int16_t>(v);
}

// --help and -h answer at once: with the usage of the effect the next word
// names, if it names one, else with the whole help text.  A last word that
// names no effect was meant as one (`tep --help nosuch`): it is refused as
// an unknown effect is, with the list of known ones, and status 1; among
// other words it is a file name, and the whole help answers.
[[noreturn]] void answer_help(const option_scanner& scan, int argc, char** argv) {
    bool word_ended = !scan.scanpos || !*scan.scanpos; // -h was the last letter of its word
    const bool has_word = word_ended && scan.argindex < argc;
    const effectdef* row = has_word ? find_effect(argv[scan.argindex]) : nullptr;
    if (row) std::exit(print_effect_help(*row));
    const formatdef* type = has_word ? find_format(argv[scan.argindex]) : nullptr;
    if (type) std::exit(print_format_help(*type));
    if (has_word && scan.argindex + 1 == argc) {
        list_known_effects();
        std::fprintf(stderr, "\nEffect '%s' is not known!\n", argv[scan.argindex]);
        std::exit(1);
    }
    std::exit(print_help());
}

// -C: a number, perhaps negative or with a fraction, perhaps followed by
// "k" (a bit rate in kb/s); the output's type judges whether it can take it.
const char* parse_level(const char* text) {
    const char* p = text;
    if (*p == '-') p++;
    auto digits = [&p] {
        const char* from = p;
        while (*p >= '0' && *p <= '9') p++;
        return p > from;
    };
    bool number = digits();
    if (number && *p == '.') {
        p++;
        number = digits();
    }
    if (number && *p == 'k') p++;
    if (!number || *p != '\0' || p - text > 16)
        fail("-C must be given a number (a level, a quality, or a bit rate such as 192k)");
    return text;
}

// --tag KEY=VALUE: a key of printable ASCII without '=', a value of UTF-8
// text (the tags a file holds are UTF-8 text).
const char* parse_tag(const char* text) {
    const char* eq = text ? std::strchr(text, '=') : nullptr;
    if (!eq || eq == text) usage("--tag must be given KEY=VALUE (KEY= removes the tag)");
    for (const char* p = text; p < eq; p++)
        if (*p < 0x20 || *p > 0x7E) usage("--tag: a key is printable ASCII");
    if (!is_utf8(eq + 1)) usage("--tag: a value is UTF-8 text");
    return text;
}

constexpr const char* JSON_WITHOUT_INFO = "--json is given with --info, before the file names";

// --version answers at once; --info turns the run into an inspection of the
// files named after the options, so it belongs before the first file name,
// and so does --json, the form of its answer.
void apply_option(run_state& run, const option_row& row, int argc, char** argv) {
    option_scanner& scan = run.scan;
    audiostream& ft = *run.current;
    switch (row.action) {
    case option_action::rate:
        ft.rate = parse_rate(scan.optvalue);
        break;
    case option_action::volume:
        run.gain = parse_volume(scan.optvalue);
        run.gain_given = true;
        break;
    case option_action::type:
        ft.type_name = scan.optvalue[0] == '.' ? scan.optvalue + 1 : scan.optvalue;
        break;
    case option_action::channels:
        ft.channels = parse_channels(scan.optvalue);
        break;
    case option_action::compression:
        // Only a writer compresses: before the input it would be lost.
        if (&ft != &run.output) usage("-C is an option of the output file");
        ft.compression = parse_level(scan.optvalue);
        break;
    case option_action::size:
        ft.size = row.code;
        break;
    case option_action::style:
        ft.style = row.code;
        break;
    case option_action::byteswap:
        ft.byteswap = 1;
        break;
    case option_action::verbose:
        set_reporting(true);
        break;
    case option_action::ignored:
        break;
    case option_action::help:
        answer_help(scan, argc, argv);
    case option_action::version:
        std::exit(print_version());
    case option_action::info:
        if (run.current != &run.input) usage("--info must come before the file names");
        run.info_requested = true;
        break;
    case option_action::json:
        if (run.current != &run.input) usage(JSON_WITHOUT_INFO);
        run.json_requested = true;
        break;
    case option_action::no_dither:
        run.dither = false;
        break;
    case option_action::tag:
        // A long option's value is the next word.
        run.out.tag_edits.push_back(
            parse_tag(scan.argindex < argc ? argv[scan.argindex] : nullptr));
        scan.argindex++;
        break;
    case option_action::no_tags:
        run.out.carry_tags = false;
        break;
    case option_action::sync:
        sync_output(true);
        break;
    case option_action::progress:
        run.progress_wanted = progress_choice::forced;
        break;
    case option_action::no_progress:
        run.progress_wanted = progress_choice::off;
        break;
    }
}

bool is_separator(const char* word) {
    return std::strcmp(word, ":") == 0;
}

} // namespace

void parse_file_options(run_state& run, int argc, char** argv) {
    option_scanner& scan = run.scan;
    int c;
    while ((c = next_option(scan, argc, argv, option_letters())) != END_OF_OPTIONS) {
        const option_row* row = nullptr;
        if (c == LONG_OPTION) {
            // Every long option without a row is a usage error, so that a
            // misspelt or foreign option (--rate=8000) is never silently
            // ignored.
            row = find_long_option(scan.optvalue);
            if (!row) {
                std::string reason = std::string("Unknown option ") + scan.optvalue;
                usage(reason.c_str());
            }
        } else if (c != '?') {
            row = find_option(static_cast<char>(c));
        }
        // '?': a letter the scanner has reported, ignored.
        if (row) apply_option(run, *row, argc, argv);
    }
    // --json describes only what --info does; with the input's options
    // scanned, both are known.
    if (run.current == &run.input && run.json_requested && !run.info_requested)
        usage(JSON_WITHOUT_INFO);
}

// The words after the output name (or -e): the effects, each its name and
// its arguments, separated by the word ":" standing alone.  Each effect is
// looked up and handed its own words as it comes; at most one of them may
// change the channel count and one the rate, since each such effect turns
// the signal into the output's.
void parse_effects(run_state& run, int nwords, char** words) {
    if (nwords <= 0) return;
    // The shape first: an empty effect is a malformed command line, whatever
    // the effects named around it.
    int segments = 1;
    for (int i = 0; i < nwords; i++) {
        if (!is_separator(words[i])) continue;
        if (i == 0) usage("Effect name missing before ':'");
        if (i + 1 == nwords || is_separator(words[i + 1])) usage("Effect name missing after ':'");
        segments++;
    }
    run.chain.reserve(static_cast<size_t>(segments) + 2); // room for two converters
    bool changes_channels = false, changes_rate = false;
    // Refuses a second effect that changes `what`; `seen`: one came before.
    auto only_one = [](bool& seen, const char* what, const char* name) {
        if (seen) {
            std::string reason = std::string("Only one effect of a chain may change the ") + what +
                                 ": '" + name + "' is the second";
            usage(reason.c_str());
        }
        seen = true;
    };
    for (int start = 0; start < nwords;) {
        int end = start;
        while (end < nwords && !is_separator(words[end])) end++;
        chain_stage& stage = run.chain.emplace_back();
        effectinst& effect = stage.effect;
        effect.name = words[start];
        stage.args = words + start + 1;
        stage.nargs = end - start - 1;
        attach_effect(effect);
        if (effect.handler->flags & CHGCHAN)
            only_one(changes_channels, "number of channels", effect.name);
        if (effect.handler->flags & CHGRATE) only_one(changes_rate, "sample rate", effect.name);
        effect.handler->options(effect, stage.nargs, stage.args);
        start = end + 1;
    }
}

void usage(const char* reason) {
    // kept: this text, letters and layout, is what scripts and tests match; it
    // names the original options only (not -3 or -C).
    std::fprintf(stderr, "Usage: %s",
                 "[ -V -S ] [ fopts ] ifile [ fopts ] ofile [ effect [ effopts ] ]\n"
                 "fopts: -r rate -v volume -c channels -s/-u/-U/-A -b/-w/-l/-f/-d/-D -x\n"
                 "effects and effopts: various");
    if (reason) std::fprintf(stderr, "\nFailed at: %s\n", reason);
    std::fflush(stdout);
    std::exit(1);
}
