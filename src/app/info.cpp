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
//
// --info --json prints the same facts as one JSON document instead: an
// array with one object per file, in the order named, each on a line of
// its own and always with these keys in this order:
//
//   {"file": "hello.wav", "type": "wav", "codec": null, "rate": 22050,
//    "channels": 1, "size": "16-bit", "style": "signed", "frames": 35280,
//    "duration": 1.6, "bitrate": null, "vbr": null, "stated_frames": null,
//    "original_rate": null, "tags": {"comment": "..."}, "pictures": []}
//
// codec, bitrate, vbr, stated_frames and original_rate are what the reader
// tells in its details (mp3, Ogg Vorbis, Opus), null where it tells none
// (a bit rate of 0 is none); duration is frames / rate as the nearest
// double, in the fewest decimals that read back as that double (no
// exponent); tags holds every tag of the file under its key (a key with one
// value has a string, one with several an array of strings, in the file's
// order), or, for a file of a type without tags, "comment" when it has a
// comment; pictures lists the embedded pictures as {"type", "mime",
// "description", "width", "height", "bytes"}.  A file that cannot be read is
// {"file": NAME, "error": MESSAGE}, its message also on standard error as
// above, and the document is still whole.  Strings are JSON strings: '"',
// '\' and control bytes escaped, and a byte that is not part of valid UTF-8
// replaced by U+FFFD, one per maximal ill-formed part.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// are joined by "; ".  The file's name, wherever the message holds it, is
// kept whole, newlines and all.
std::string joined_lines(const std::string& message, std::string_view name) {
    std::string out, line;
    auto end_line = [&] {
        if (line.empty()) return;
        if (!out.empty()) out += "; ";
        out += line;
        line.clear();
    };
    for (size_t i = 0; i < message.size();) {
        if (!name.empty() && message.compare(i, name.size(), name) == 0) {
            line += name;
            i += name.size();
        } else {
            if (message[i] == '\n')
                end_line();
            else
                line += message[i];
            i++;
        }
    }
    end_line();
    return out;
}

// A text as a JSON string.  A name or a comment may hold any byte: what is
// not UTF-8 becomes U+FFFD, never passed on for a parser to choke on.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const int n = utf8_sequence(text, i);
            if (n > 0)
                out.append(text.substr(i, static_cast<size_t>(n)));
            else
                out += "\xEF\xBF\xBD";
            i += static_cast<size_t>(n > 0 ? n : -n);
            continue;
        }
        i++;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

// What --info tells of one file, gathered once and printed in either form.
struct file_facts {
    std::string type;
    long rate = 0;
    int channels = 0;
    const char* size = "";
    const char* style = "";
    int64_t frames = 0;
    std::string comment; // empty: none
    std::string details; // the reader's key=value lines
    std::vector<tag> tags;
    struct picture_facts {
        uint32_t type, width, height;
        std::string mime, description;
        size_t bytes;
    };
    std::vector<picture_facts> pictures;
};

// Reads one file through to its end.
file_facts inspect(const char* name, const input_options& options) {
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
    file_facts facts;
    facts.type = ft.handler->aliases[0];
    facts.rate = static_cast<long>(ft.rate);
    facts.channels = ft.channels;
    facts.size = size_names(ft.size).word;
    facts.style = style_names(ft.style).word;
    facts.frames = samples / ft.channels;
    if (ft.comment) facts.comment = ft.comment;
    if (ft.details) facts.details = ft.details;
    facts.tags = ft.tags.items;
    for (const picture& p : ft.tags.pictures)
        facts.pictures.push_back({p.type, p.width, p.height, p.mime, p.description, p.data.size()});
    session.finish();
    return facts;
}

// A file's block of key=value lines.
std::string lines_block(const char* name, const file_facts& facts) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers,
                  "rate=%ld\nchannels=%d\nsize=%s\nstyle=%s\nframes=%lld\nduration=%.3f\n",
                  facts.rate, facts.channels, facts.size, facts.style,
                  static_cast<long long>(facts.frames),
                  static_cast<double>(facts.frames) / static_cast<double>(facts.rate));
    std::string block = std::string("file=") + escaped(name) + "\ntype=" + facts.type + "\n" +
                        numbers + "comment=" + escaped(facts.comment.c_str()) + "\n";
    // What the reader adds (codec, bit rate), a line at a time, escaped
    // like the comment: a value may come from the file.
    for (std::string_view rest = facts.details; !rest.empty();) {
        size_t end = rest.find('\n');
        append_escaped(block, rest.substr(0, end));
        block += '\n';
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return block;
}

// The value of one key of the reader's details, if it gives it.
std::optional<std::string_view> detail(std::string_view details, std::string_view key) {
    for (std::string_view rest = details; !rest.empty();) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return line.substr(key.size() + 1);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return std::nullopt;
}

// A detail that is a count as a JSON number; null when it is missing, not a
// plain decimal count, or (`positive`) 0.
std::string json_count(std::optional<std::string_view> text, bool positive) {
    if (!text) return "null";
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (ec != std::errc() || end != text->data() + text->size() || (positive && v == 0))
        return "null";
    return std::to_string(v);
}

// frames / rate: the nearest double, in the fewest decimals that read back
// as it, without an exponent (never NaN or infinite: null if the rate were
// ever 0).
std::string json_seconds(int64_t frames, long rate) {
    if (rate <= 0) return "null";
    const double seconds = static_cast<double>(frames) / static_cast<double>(rate);
    if (!std::isfinite(seconds)) return "null";
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    if (ec != std::errc()) return "null";
    return std::string(text, end);
}

// A file's object of the JSON document.
std::string json_object(const char* name, const file_facts& facts) {
    const std::string_view details = facts.details;
    const auto codec = detail(details, "codec");
    const auto vbr = detail(details, "vbr");
    std::string o =
        "{\"file\": " + json_string(name) + ", \"type\": " + json_string(facts.type) +
        ", \"codec\": " + (codec ? json_string(*codec) : "null") +
        ", \"rate\": " + std::to_string(facts.rate) +
        ", \"channels\": " + std::to_string(facts.channels) +
        ", \"size\": " + json_string(facts.size) + ", \"style\": " + json_string(facts.style) +
        ", \"frames\": " + std::to_string(facts.frames) +
        ", \"duration\": " + json_seconds(facts.frames, facts.rate) +
        ", \"bitrate\": " + json_count(detail(details, "bitrate"), true) + ", \"vbr\": " +
        (vbr == "yes"  ? "true"
         : vbr == "no" ? "false"
                       : "null") +
        ", \"stated_frames\": " + json_count(detail(details, "stated_frames"), false) +
        ", \"original_rate\": " + json_count(detail(details, "original_rate"), true) +
        ", \"tags\": {";
    if (facts.tags.empty()) {
        if (!facts.comment.empty()) o += "\"comment\": " + json_string(facts.comment);
    }
    // Each key once, where it first comes; its values in the file's order.
    // (Keys compare without ASCII case; a map keeps a file of many tags
    // from costing the square of their count.)
    std::map<std::string, size_t> index;
    std::vector<std::pair<const std::string*, std::vector<const std::string*>>> keys;
    for (const tag& t : facts.tags) {
        std::string folded = t.key;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const auto [at, added] = index.try_emplace(folded, keys.size());
        if (added) keys.emplace_back(&t.key, std::vector<const std::string*>{});
        keys[at->second].second.push_back(&t.value);
    }
    for (size_t k = 0; k < keys.size(); k++) {
        const auto& [key, values] = keys[k];
        o += (k ? ", " : "") + json_string(*key) + ": ";
        if (values.size() == 1) {
            o += json_string(*values[0]);
            continue;
        }
        o += '[';
        for (size_t v = 0; v < values.size(); v++) (o += v ? ", " : "") += json_string(*values[v]);
        o += ']';
    }
    o += "}, \"pictures\": [";
    for (size_t i = 0; i < facts.pictures.size(); i++) {
        const auto& p = facts.pictures[i];
        o += (i ? ", " : "") + std::string("{\"type\": ") + std::to_string(p.type) +
             ", \"mime\": " + json_string(p.mime) +
             ", \"description\": " + json_string(p.description) +
             ", \"width\": " + std::to_string(p.width) +
             ", \"height\": " + std::to_string(p.height) +
             ", \"bytes\": " + std::to_string(p.bytes) + "}";
    }
    o += "]}";
    return o;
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

int show_info(const audiostream& given, bool json, int nfiles, char** names) {
    // The options scanned so far describe every file.
    input_options options;
    options.given = static_cast<const signalspec&>(given);
    options.byteswap = given.byteswap != 0;
    options.type_name = given.type_name;

    auto print = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), text_output());
    };
    set_hint_stream(stderr);
    bool any_failed = false;
    bool any_printed = false;
    if (json) print("[\n");
    {
        fail_to_exception failures_end_one_file;
        for (int i = 0; i < nfiles; i++) {
            // In the document every file has its object, a failed one too.
            const char* separator = json ? (i > 0 ? ",\n  " : "  ") : any_printed ? "\n" : "";
            try {
                const file_facts facts = inspect(names[i], options);
                print(separator +
                      (json ? json_object(names[i], facts) : lines_block(names[i], facts)));
                any_printed = true;
            } catch (const run_failed& e) {
                const std::string message = joined_lines(e.message, names[i]);
                std::fprintf(stderr, "%s: %s\n", escaped(names[i]).c_str(),
                             escaped(message.c_str()).c_str());
                if (json)
                    print(separator + ("{\"file\": " + json_string(names[i]) +
                                       ", \"error\": " + json_string(message) + "}"));
                any_failed = true;
            }
            forget_texts();
            // Nothing more can be told once standard output fails.
            if (text_output_failed()) break;
        }
    }
    if (json) print("\n]\n");
    // Out of the guard: a write error ends the run.
    set_hint_stream(nullptr);
    finish_stdout();
    return any_failed ? 2 : 0;
}
