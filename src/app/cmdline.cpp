// cmdline.cpp - the command line: option scanner, per-file options, opening
// the files, handing the effect its arguments, and type names from suffixes.
//
//   [ -V -S ] [ fopts ] ifile [ fopts ] ofile [ effect [ effopts ] ]
//   [ -V -S ] [ fopts ] ifile -e [ effect [ effopts ] ]
//   [ fopts ] --info file ...          (see info.cpp)
//   --help | --version
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "app/run.h"

namespace {

constexpr const char* FILE_OPTIONS = "r:v:t:c:C:suUAbwlfdDxSV";
constexpr int END_OF_OPTIONS = -1;
constexpr int LONG_OPTION = -2; // a word "--name": the whole word is in optvalue

bstream in_file;
bstream out_file;

// Scanner state, kept between the input's and the output's options.
struct scanner {
    int argindex = 1;
    const char* scanpos = nullptr; // inside the word being scanned; null between words
    int optletter = 0;
    const char* optvalue = nullptr;
    const char* optstring = nullptr;
} scan;

audiostream* current_record = &input_stream;

int next_option(int argc, char** argv, const char* optstring) {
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

// -r: a decimal number from 1 to 2147483647; trailing text is ignored.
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
    if (v < 1) fail("-r must be given a positive integer");
    return static_cast<int32_t>(v);
}

// -v: a float above 0.  An infinite value (or one too large for a float) is
// refused too: it would turn silence into NaN.
float parse_volume(const char* text) {
    float v;
    if (std::sscanf(text, "%f", &v) != 1 || !(v > 0.0f) || !std::isfinite(v))
        fail("Volume value '%s' is not a number", text);
    return v;
}

// -c: a signed 16-bit number; the range of the count is checked later.
int16_t parse_channels(const char* text) {
    char* end;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < -32768 || v > 32767)
        fail("-c must be given a number");
    return static_cast<int16_t>(v);
}

// -C: a whole number from 0 to 127; the output's writer judges its range.
int8_t parse_level(const char* text) {
    int v = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9' && v <= 127; p++) v = v * 10 + (*p - '0');
    if (p == text || *p != '\0' || v > 127)
        fail("-C must be given a compression level (a whole number)");
    return static_cast<int8_t>(v);
}

bool info_requested = false;

// --help and --version answer at once; --info turns the run into an
// inspection of the files named after the options, so it belongs before the
// first file name.  Every other long option is a usage error, so that a
// misspelt or foreign option (--rate=8000) is never silently ignored.
void long_option(const char* word) {
    if (std::strcmp(word, "--help") == 0) std::exit(print_help());
    if (std::strcmp(word, "--version") == 0) std::exit(print_version());
    if (std::strcmp(word, "--info") == 0) {
        if (current_record != &input_stream) usage("--info must come before the file names");
        info_requested = true;
        return;
    }
    std::string reason = std::string("Unknown option ") + word;
    usage(reason.c_str());
}

void parse_file_options(int argc, char** argv) {
    int c;
    while ((c = next_option(argc, argv, FILE_OPTIONS)) != END_OF_OPTIONS) {
        audiostream& ft = *current_record;
        switch (c) {
        case LONG_OPTION:
            long_option(scan.optvalue);
            break;
        case 'r':
            ft.rate = parse_rate(scan.optvalue);
            break;
        case 'v':
            gain = parse_volume(scan.optvalue);
            gain_given = 1;
            break;
        case 't':
            ft.type_name = scan.optvalue[0] == '.' ? scan.optvalue + 1 : scan.optvalue;
            break;
        case 'c':
            ft.channels = parse_channels(scan.optvalue);
            break;
        case 'C':
            // Only a writer compresses: before the input it would be lost.
            if (&ft != &output_stream) usage("-C is an option of the output file");
            ft.compression = parse_level(scan.optvalue);
            break;
        case 'b':
            ft.size = SIZE_8BIT;
            break;
        case 'w':
            ft.size = SIZE_16BIT;
            break;
        case 'l':
            ft.size = SIZE_32BIT;
            break;
        case 'f':
            ft.size = SIZE_FLOAT32;
            break;
        case 'd':
            ft.size = SIZE_FLOAT64;
            break;
        case 'D':
            ft.size = SIZE_IEEE;
            break;
        case 'u':
            ft.style = STYLE_UNSIGNED;
            break;
        case 's':
            ft.style = STYLE_SIGNED;
            break;
        case 'U':
            ft.style = STYLE_ULAW;
            break;
        case 'A':
            ft.style = STYLE_ALAW;
            break;
        case 'x':
            ft.byteswap = 1;
            break;
        case 'V':
            set_reporting(true);
            break;
        default:
            break; // -S, and letters already reported by the scanner
        }
    }
}

void init_record(audiostream& ft, const char* path, bstream* s) {
    ft.rate = 0;
    ft.size = ft.style = ft.channels = -1;
    ft.byteswap = 0;
    ft.canseek = 0;
    ft.compression = -1;
    ft.path = path;
    ft.type_name = nullptr;
    ft.comment = nullptr;
    ft.stream = s;
    ft.handler = nullptr;
}

bool same_file(int fd, const char* path) {
    struct stat a, b;
    if (fstat(fd, &a) != 0) return false;
    if (path ? stat(path, &b) != 0 : fstat(1, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && S_ISREG(a.st_mode);
}

void open_output(const char* name) {
    output_stream.path = name;
    int infd = in_file.fd();
    if (std::strcmp(name, "-") == 0) {
        // Standard output redirected onto the input file would overwrite
        // the samples before they are read.
        if (infd >= 0 && same_file(infd, nullptr))
            fail("Can't open output file '%s': it is the input file", name);
        out_file.attach_stdout();
        return;
    }
    if (infd >= 0 && same_file(infd, name))
        fail("Can't open output file '%s': it is the input file", name);
    bool opened;
    {
        // Created and recorded with no signal in between: an interrupt can
        // never leave behind a file it does not know of.
        fatal_signals_held held;
        opened = out_file.open_write(name);
        if (opened) note_output_created(name, out_file.fd());
    }
    if (!opened) fail("Can't open output file '%s': %s", name, std::strerror(errno));
}

} // namespace

// The text after the last '.' of the part after the last '/'; none when
// that part has no '.'.
const char* type_from_name(const char* name) {
    const char* base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    const char* dot = std::strrchr(base, '.');
    return dot ? dot + 1 : nullptr;
}

void reset_run() {
    in_file.close();
    out_file.close();
    init_record(input_stream, "input", &in_file);
    init_record(output_stream, "output", &out_file);
    active_effect.name = nullptr;
    active_effect.insig = signalspec{};
    active_effect.outsig = signalspec{};
    active_effect.handler = nullptr;
    gain = 1.0f;
    gain_given = 0;
    set_reporting(false);
    has_output = 0;
    clipcount = 0;
    scan = scanner{};
    info_requested = false;
    current_record = &input_stream;
    note_output_created(nullptr, -1);
    forget_texts();
    set_hint_stream(nullptr);
    set_fail_cleanup(end_failed_run);
}

int tep_main(int argc, char** argv) {
    reset_run();
    in_file.attach_stdin();
    out_file.attach_stdout();

    current_record = &input_stream;
    parse_file_options(argc, argv);
    if (scan.argindex >= argc) usage("No input file?");
    if (info_requested) return show_info(argc - scan.argindex, argv + scan.argindex);

    const char* inname = argv[scan.argindex];
    input_stream.path = inname;
    if (std::strcmp(inname, "-") != 0 && !in_file.open_read(inname))
        fail("Can't open input file '%s': %s", inname, std::strerror(errno));
    scan.argindex++;

    const char* outname = nullptr;
    if (scan.argindex < argc) {
        if (std::strcmp(argv[scan.argindex], "-e") != 0) {
            current_record = &output_stream;
            parse_file_options(argc, argv);
            if (scan.argindex >= argc) usage("No output file?");
            outname = argv[scan.argindex];
            output_stream.path = outname;
        }
        scan.argindex++;
    }

    if (scan.argindex < argc) {
        active_effect.name = argv[scan.argindex];
        scan.argindex++;
        attach_effect(active_effect);
        active_effect.handler->options(active_effect, argc - scan.argindex, argv + scan.argindex);
    }
    if (!(gain > 0.0f)) fail("Volume must be greater than 0.0");

    // The output is created (or truncated) only once the whole command line
    // has been accepted: a misspelt effect or a bad effect argument must not
    // cost the user an existing file of that name.
    if (outname) {
        open_output(outname);
        has_output = 1;
        // The sound itself on standard output: hints go to standard error.
        if (std::strcmp(outname, "-") == 0) set_hint_stream(stderr);
    } else {
        has_output = 0;
    }

    // Only a stream that can really be repositioned is marked so; handlers
    // then give their own "not a pipe" messages instead of misreading.
    input_stream.canseek = in_file.seekable();
    output_stream.canseek = out_file.seekable();

    if (!input_stream.type_name) {
        input_stream.type_name = type_from_name(inname);
        if (!input_stream.type_name) input_stream.type_name = "auto";
    }
    if (has_output && !output_stream.type_name)
        output_stream.type_name = type_from_name(output_stream.path);
    input_stream.comment = inname;

    run_chain();
    report_clipping();
    return 0;
}
