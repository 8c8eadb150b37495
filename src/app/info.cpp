// info.cpp - what the program tells about itself (--help, --version) and
// about sound files (--info).
//
// --info reads each named file as a conversion would (the same handlers, the
// same input options, "-" for standard input) and prints one block of
// key=value lines per file, blocks separated by an empty line:
//
//   file=hello.wav          the name as given (escaped like a comment)
//   type=wav                the format read (the detected one for auto)
//   rate=22050              samples per second
//   channels=1
//   size=16-bit             8-bit, 16-bit, 32-bit, 32-bit float, 64-bit float, IEEE float
//   style=signed            signed, unsigned, u-law, a-law
//   frames=35280            counted by reading the whole file
//   duration=1.600          frames / rate, in seconds
//   comment=...             the file's text; empty when it has none
//
// The keys always come in this order; a value is the rest of its line, with
// a backslash, a newline and other control bytes of a comment written as
// \\, \n and \xHH.  A file that cannot be read prints no block: its message
// goes to standard error, prefixed by its name, and the next file follows;
// the exit status is then 2.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/run.h"

#ifndef TEP_VERSION
#error "TEP_VERSION must be defined by the build (the project's version)"
#endif

namespace {

// One line per file type for --help, by the first alias of its row; a row
// missing here is still listed, with its aliases only.
struct type_line {
    const char* name;
    const char* what;
};
constexpr type_line type_lines[] = {
    {"auto", "recognise the type from the header (input only)"},
    {"smp", "SampleVision, 16-bit signed mono"},
    {"raw", "headerless data; rate, channels, size and style from the options"},
    {"cdr", "CD-R audio track, 16-bit signed stereo at 44100 Hz"},
    {"voc", "Creative Voice File, 8-bit unsigned mono"},
    {"au", "Sun/NeXT/DEC sound, u-law, 8- or 16-bit signed"},
    {"ub", "headerless unsigned bytes"},
    {"sb", "headerless signed bytes"},
    {"uw", "headerless unsigned 16-bit words"},
    {"sw", "headerless signed 16-bit words"},
    {"ul", "headerless u-law bytes"},
    {"aiff", "Audio IFF, 8- or 16-bit signed"},
    {"aifc", "AIFF-C: reads NONE, twos, sowt and ulaw; writes NONE"},
    {"8svx", "Amiga IFF 8SVX, 8-bit signed, 1, 2 or 4 channels"},
    {"hcom", "Macintosh HCOM, Huffman-coded 8-bit mono"},
    {"sf", "IRCAM SoundFile, 16-bit signed"},
    {"sndt", "Soundtool, 8-bit unsigned mono"},
    {"sndr", "short-header SND, 8-bit unsigned mono"},
    {"wav", "RIFF WAVE PCM, 8-bit unsigned or 16-bit signed"},
    {"dat", "text listing of time and value, mono"},
    {"flac", "FLAC lossless (libFLAC), 4 to 32-bit; -C 0 to 8 sets the level"},
};

struct effect_line {
    const char* name;
    const char* args;
    const char* what;
};
constexpr effect_line effect_lines[] = {
    {"copy", "", "pass the samples unchanged (the default)"},
    {"avg", "[-l|-r]", "average channels, or keep the left or right one"},
    {"pred", "-c|-d", "delta coding (-c) or decoding (-d)"},
    {"stat", "[-V]", "amplitude statistics; a guess at a raw file's type"},
    {"vibro", "speed [depth]", "tremolo of up to 30 Hz, depth 0 to 1"},
    {"echo", "delay gain [delay gain ...]", "echoes, delays in seconds"},
    {"band", "[-n] center [width]", "band-pass filter"},
    {"lowp", "frequency", "low-pass filter"},
    {"highp", "frequency", "high-pass filter"},
    {"rate", "", "change the sample rate by linear interpolation"},
    {"reverse", "", "play the sound backwards"},
    {"resample", "[-q|-f]", "band-limited rate change (-q: higher quality, -f: faster)"},
};

const char* type_text(const char* name) {
    for (const auto& t : type_lines)
        if (std::strcmp(t.name, name) == 0) return t.what;
    return "";
}

const effect_line* effect_text(const char* name) {
    for (const auto& e : effect_lines)
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

int finish_stdout() {
    // A full disk or a closed pipe must not pass for a printed answer.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return 2;
    return 0;
}

const char* size_word(int code) {
    switch (code) {
    case SIZE_8BIT:
        return "8-bit";
    case SIZE_16BIT:
        return "16-bit";
    case SIZE_32BIT:
        return "32-bit";
    case SIZE_FLOAT32:
        return "32-bit float";
    case SIZE_FLOAT64:
        return "64-bit float";
    case SIZE_IEEE:
        return "IEEE float";
    default:
        return "unknown";
    }
}

const char* style_word(int code) {
    switch (code) {
    case STYLE_UNSIGNED:
        return "unsigned";
    case STYLE_SIGNED:
        return "signed";
    case STYLE_ULAW:
        return "u-law";
    case STYLE_ALAW:
        return "a-law";
    default:
        return "unknown";
    }
}

// A comment as one line: it comes from the file, so it may hold anything.
std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text; p && *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// fail() inside --info ends only the file being read.
struct file_failed {
    std::string message;
};

[[noreturn]] void throw_file_failed(const char* message) {
    throw file_failed{message};
}

// Reads one file through to its end and returns its block.  The record is
// set up as a conversion sets up its input; `given` holds the options.
std::string inspect(const char* name, const audiostream& given) {
    bstream in;
    audiostream& ft = input_stream;
    static_cast<signalspec&>(ft) = static_cast<const signalspec&>(given);
    ft.byteswap = given.byteswap;
    ft.type_name = given.type_name;
    ft.path = name;
    ft.comment = nullptr;
    ft.stream = &in;
    ft.handler = nullptr;

    // A handler that got through begin_read owns what its end_read frees;
    // that must happen even when a later read fails.
    bool begun = false;
    try {
        if (std::strcmp(name, "-") == 0)
            in.attach_stdin();
        else if (!in.open_read(name))
            fail("Can't open input file '%s': %s", name, std::strerror(errno));
        ft.canseek = in.seekable();
        if (!ft.type_name) {
            ft.type_name = type_from_name(name);
            if (!ft.type_name) ft.type_name = "auto";
        }
        resolve_type(ft);
        ft.handler->begin_read(ft);
        begun = true;
        check_params(ft);

        std::array<sample, BLOCKLEN> buf;
        int64_t samples = 0;
        for (;;) {
            int32_t n = ft.handler->read(ft, buf.data(), BLOCKLEN);
            if (n <= 0) break;
            samples += n > BLOCKLEN ? BLOCKLEN : n;
        }
        begun = false;
        ft.handler->end_read(ft);
        in.close();

        int64_t frames = samples / ft.channels;
        char numbers[160];
        std::snprintf(numbers, sizeof numbers,
                      "rate=%ld\nchannels=%d\nsize=%s\nstyle=%s\nframes=%lld\nduration=%.3f\n",
                      static_cast<long>(ft.rate), ft.channels, size_word(ft.size),
                      style_word(ft.style), static_cast<long long>(frames),
                      static_cast<double>(frames) / ft.rate);
        std::string block = std::string("file=") + escaped(name) +
                            "\ntype=" + ft.handler->aliases[0] + "\n" + numbers +
                            "comment=" + escaped(ft.comment) + "\n";
        ft.stream = nullptr;
        return block;
    } catch (const file_failed& e) {
        if (begun) {
            try {
                ft.handler->end_read(ft);
            } catch (const file_failed&) {
                // The first message is the one that counts.
            }
        }
        in.close();
        ft.stream = nullptr;
        throw;
    }
}

} // namespace

int print_help() {
    std::printf("Usage: tep [ -V -S ] [ fopts ] ifile [ fopts ] ofile [ effect [ effopts ] ]\n"
                "       tep [ -V -S ] [ fopts ] ifile -e [ effect [ effopts ] ]\n"
                "       tep [ fopts ] --info file ...\n"
                "       tep --help | --version\n"
                "fopts: -t type -r rate -c channels -v volume -s/-u/-U/-A -b/-w/-l/-f/-d/-D -x\n"
                "       -C level: the output's compression (flac: 0 to 8, default 5)\n"
                "Options before ifile describe the input, options before ofile the output;\n"
                "-e: no output file; -V: report what is done; \"-\" is standard input or output.\n"
                "\nFile types:\n");
    for (const formatdef* row : format_rows()) {
        std::string names;
        for (const char* const* a = row->aliases; *a; ++a) {
            if (!names.empty()) names += ' ';
            names += *a;
        }
        std::printf("  %-16s %s\n", names.c_str(), type_text(row->aliases[0]));
    }
    std::printf("\nEffects:\n");
    for (const effectdef* row : effect_rows()) {
        const effect_line* e = effect_text(row->name);
        std::string call = std::string(row->name) + (e && *e->args ? " " : "") + (e ? e->args : "");
        std::printf("  %-34s %s\n", call.c_str(), e ? e->what : "");
    }
    return finish_stdout();
}

int print_version() {
    std::printf("tep %s\n", TEP_VERSION);
    return finish_stdout();
}

int show_info(int nfiles, char** names) {
    // The options scanned so far describe every file.
    audiostream given;
    static_cast<signalspec&>(given) = static_cast<const signalspec&>(input_stream);
    given.byteswap = input_stream.byteswap;
    given.type_name = input_stream.type_name;

    set_fail_handler(throw_file_failed);
    set_hint_stream(stderr);
    bool any_failed = false;
    bool any_printed = false;
    for (int i = 0; i < nfiles; i++) {
        try {
            std::string block = inspect(names[i], given);
            std::printf("%s%s", any_printed ? "\n" : "", block.c_str());
            any_printed = true;
        } catch (const file_failed& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", names[i], e.message.c_str());
            any_failed = true;
        }
        std::fflush(stdout);
        forget_texts();
    }
    set_hint_stream(nullptr);
    set_fail_handler(nullptr);
    if (finish_stdout() != 0) return 2;
    return any_failed ? 2 : 0;
}
