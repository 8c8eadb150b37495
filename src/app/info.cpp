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
//   size=16-bit             8-bit, 16-bit, 24-bit, 32-bit, 32-bit float, 64-bit float, IEEE float
//   style=signed            signed, unsigned, u-law, a-law
//   frames=35280            counted by reading the whole file
//   duration=1.600          frames / rate, in seconds
//   comment=...             the file's text; empty when it has none
//
// The keys always come in this order; a value is the rest of its line, with
// a backslash, a newline and other control bytes of a comment written as
// \\, \n and \xHH.  A file that cannot be read prints no block: its message
// goes to standard error as one line, "NAME: message" (escaped as above;
// the lines of a message of several joined by "; "), and the next file
// follows; the exit status is then 2.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/options.h"
#include "app/run.h"
#include "app/session.h"

#ifndef TEP_VERSION
#error "TEP_VERSION must be defined by the build (the project's version)"
#endif

namespace {

int finish_stdout() {
    // A full disk or a closed descriptor must not pass for a printed
    // answer: "write error: ..." and status 2.
    check_text_output();
    return 0;
}

// A text as one line: a name or a comment comes from the user or the file,
// so it may hold anything.
void append_escaped(std::string& out, std::string_view text) {
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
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
}

std::string escaped(const char* text) {
    std::string out;
    if (text) append_escaped(out, text);
    return out;
}

// A failure message as one line: some messages end in an empty line of
// their own, some are two lines (the fault, then what to do); their lines
// are joined by "; ".  The file's name, wherever the message holds it, and
// any other control byte are escaped as in file=.
std::string one_line(const std::string& message, std::string_view name) {
    std::string out, line;
    auto end_line = [&] {
        if (line.empty()) return;
        if (!out.empty()) out += "; ";
        out += line;
        line.clear();
    };
    for (size_t i = 0; i < message.size();) {
        if (!name.empty() && message.compare(i, name.size(), name) == 0) {
            append_escaped(line, name);
            i += name.size();
        } else {
            if (message[i] == '\n')
                end_line();
            else
                append_escaped(line, std::string_view(&message[i], 1));
            i++;
        }
    }
    end_line();
    return out;
}

// Reads one file through to its end and returns its block.
std::string inspect(const char* name, const input_options& options) {
    input_session session(options);
    session.open_file(name);
    session.begin();
    std::array<sample, BLOCKLEN> buf;
    int64_t samples = 0;
    for (;;) {
        int32_t n = session.read(buf.data(), BLOCKLEN);
        if (n <= 0) break;
        samples += n > BLOCKLEN ? BLOCKLEN : n;
    }
    const audiostream& ft = session.record();
    int64_t frames = samples / ft.channels;
    char numbers[160];
    std::snprintf(numbers, sizeof numbers,
                  "rate=%ld\nchannels=%d\nsize=%s\nstyle=%s\nframes=%lld\nduration=%.3f\n",
                  static_cast<long>(ft.rate), ft.channels, size_names(ft.size).word,
                  style_names(ft.style).word, static_cast<long long>(frames),
                  static_cast<double>(frames) / ft.rate);
    std::string block = std::string("file=") + escaped(name) + "\ntype=" + ft.handler->aliases[0] +
                        "\n" + numbers + "comment=" + escaped(ft.comment) + "\n";
    // What the reader adds (codec, bit rate), a line at a time, escaped
    // like the comment: a value may come from the file.
    for (std::string_view rest = ft.details ? ft.details : ""; !rest.empty();) {
        size_t end = rest.find('\n');
        append_escaped(block, rest.substr(0, end));
        block += '\n';
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    session.finish();
    return block;
}

// A row's names, and an effect's call with its arguments.
std::string alias_list(const formatdef& row) {
    std::string names;
    for (const char* const* a = row.aliases; *a; ++a) {
        if (!names.empty()) names += ' ';
        names += *a;
    }
    return names;
}

// An option as it is written: "-r RATE", "-h, --help", "--info".
std::string option_call(const option_row& row) {
    std::string call;
    if (row.letter) (call += '-') += row.letter;
    if (row.letter && row.long_name) call += ", ";
    if (row.long_name) call += row.long_name;
    if (row.value) (call += ' ') += row.value;
    return call;
}

std::string effect_call(const effectdef& row) {
    return std::string(row.name) + (*row.usage ? " " : "") + row.usage;
}

} // namespace

int print_help() {
    std::FILE* out = text_output();
    std::fprintf(out,
                 "Usage: tep [ -V -S ] [ fopts ] ifile [ fopts ] ofile [ chain ]\n"
                 "       tep [ -V -S ] [ fopts ] ifile -e [ chain ]\n"
                 "       tep [ fopts ] --info file ...\n"
                 "       tep --help | --version\n"
                 "chain: effect [ effopts ] [ : effect [ effopts ] ]...  (run in that order)\n"
                 "fopts (below): before ifile they describe the input, before ofile the output;\n"
                 "-e: no output file; \"-\" is standard input or output.\n"
                 "\nOptions:\n");
    for (const option_row& row : option_rows())
        std::fprintf(out, "  %-16s %s\n", option_call(row).c_str(), row.help);
    std::fprintf(out, "\nFile types:\n");
    for (const formatdef* row : format_rows())
        std::fprintf(out, "  %-16s %s\n", alias_list(*row).c_str(), row->description);
    std::fprintf(out, "\nEffects:\n");
    for (const effectdef* row : effect_rows())
        std::fprintf(out, "  %-34s %s\n", effect_call(*row).c_str(), row->description);
    return finish_stdout();
}

int print_effect_help(const effectdef& row) {
    std::fprintf(text_output(), "Usage: tep [ fopts ] ifile [ fopts ] ofile %s\n%s: %s\n",
                 effect_call(row).c_str(), row.name, row.description);
    return finish_stdout();
}

int print_format_help(const formatdef& row) {
    std::fprintf(text_output(), "Type %s: %s\n", alias_list(row).c_str(), row.description);
    if (row.compression_help) std::fprintf(text_output(), "%s\n", row.compression_help);
    return finish_stdout();
}

int print_version() {
    std::fprintf(text_output(), "tep %s\n", TEP_VERSION);
    return finish_stdout();
}

int show_info(const audiostream& given, int nfiles, char** names) {
    // The options scanned so far describe every file.
    input_options options;
    options.given = static_cast<const signalspec&>(given);
    options.byteswap = given.byteswap != 0;
    options.type_name = given.type_name;

    set_hint_stream(stderr);
    bool any_failed = false;
    bool any_printed = false;
    {
        fail_to_exception failures_end_one_file;
        for (int i = 0; i < nfiles; i++) {
            try {
                std::string block = inspect(names[i], options);
                std::fprintf(text_output(), "%s%s", any_printed ? "\n" : "", block.c_str());
                any_printed = true;
            } catch (const run_failed& e) {
                std::fprintf(stderr, "%s: %s\n", escaped(names[i]).c_str(),
                             one_line(e.message, names[i]).c_str());
                any_failed = true;
            }
            forget_texts();
            // Nothing more can be told once standard output fails.
            if (text_output_failed()) break;
        }
    }
    // Out of the guard: a write error ends the run.
    set_hint_stream(nullptr);
    finish_stdout();
    return any_failed ? 2 : 0;
}
