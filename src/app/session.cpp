// session.cpp - one file read or written as a conversion does it.
#include "app/session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "app/output.h"
#include "formats/formats.h"

namespace {

// What follows once the input's stream is open: whether it can really be
// repositioned (only then do handlers seek; the others give their own "not
// a pipe" messages instead of misreading), and, when no type was given,
// the type of the name's suffix, else "auto".
void settle_input(audiostream& ft) {
    ft.canseek = ft.stream->seekable();
    if (!ft.type_name) {
        ft.type_name = type_from_name(ft.path);
        if (!ft.type_name) ft.type_name = "auto";
    }
}

unsigned long ul_rate(int32_t rate) {
    return static_cast<uint32_t>(rate);
}

bool same_file(int fd, const char* path) {
    struct stat a, b;
    if (fstat(fd, &a) != 0) return false;
    if (path ? stat(path, &b) != 0 : fstat(1, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && S_ISREG(a.st_mode);
}

// Opens the output `name` on `out`; returns true when it is written where
// standard output goes ("-", or a descriptor that is standard output's
// file, as /dev/stdout is).
bool open_output(bstream& out, const char* name, const bstream* input) {
    int infd = input ? input->fd() : -1;
    if (std::strcmp(name, "-") == 0) {
        // Standard output redirected onto the input file would overwrite
        // the samples before they are read.
        if (infd >= 0 && same_file(infd, nullptr))
            fail("Can't open output file '%s': it is the input file", name);
        out.attach_stdout();
        return true;
    }
    // Checked first: a descriptor the caller did not give must not be taken
    // for the one the program holds there (the input's).
    int fd = output_descriptor(name);
    if (infd >= 0 && same_file(infd, name))
        fail("Can't open output file '%s': it is the input file", name);
    if (fd < 0) {
        open_output_file(out, name);
        return false;
    }
    open_output_descriptor(out, fd, name);
    struct stat a, b;
    return fstat(fd, &a) == 0 && fstat(1, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void inherit_params(const audiostream& in, audiostream& out) {
    if (out.rate == 0) out.rate = in.rate;
    if (out.size == -1) out.size = in.size;
    if (out.style == -1) out.style = in.style;
    if (out.channels == -1) out.channels = in.channels;
    if (!out.comment) out.comment = in.comment;
}

// The input's tags, and its comment as the tag `comment` when the input's
// type has no tags but a comment of its own (the comment a run starts with,
// the input's name, is no tag); then --tag, in order: the first value given
// for a key replaces what came from the input, a later one adds a value,
// and an empty value removes the key.
void pass_tags(const audiostream* input, bool carry, const std::vector<const char*>& edits,
               tag_set& tags) {
    tags = {};
    if (input && carry) {
        tags = input->tags;
        if (tags.items.empty() && input->comment && input->comment != input->path &&
            *input->comment)
            tags.add("comment", to_utf8(input->comment));
    }
    std::vector<std::string> edited;
    for (const char* edit : edits) {
        const char* eq = std::strchr(edit, '=');
        const std::string key(edit, eq);
        const bool first = std::none_of(edited.begin(), edited.end(),
                                        [&key](const std::string& k) { return same_key(k, key); });
        if (first || !eq[1]) tags.erase(key);
        if (first) edited.push_back(key);
        if (eq[1]) tags.add(key, eq + 1);
    }
}

} // namespace

const char* type_from_name(const char* name) {
    const char* base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    const char* dot = std::strrchr(base, '.');
    return dot ? dot + 1 : nullptr;
}

void resolve_type(audiostream& ft) {
    if (!ft.type_name)
        fail("Must give file type for %s file, either as suffix or with -t option", ft.path);
    ft.handler = find_format(ft.type_name);
    if (ft.handler) return;
    fail("File type '%s' of %s file is not known!", ft.type_name, ft.path);
}

void check_params(audiostream& ft) {
    if (ft.rate == 0) fail("Sampling rate for %s file was not given\n", ft.path);
    // -r takes positive numbers only, and the formats whose headers state a
    // signed or real rate refuse the negative ones themselves
    // (stated_rate): a negative rate here is a header's unsigned 32-bit
    // word of 2^31 or more, and is named as that.
    if (ft.rate < 0 || ft.rate > MAX_RATE)
        fail("Sampling rate %lu for %s file is bogus (the highest is %ld)\n", ul_rate(ft.rate),
             ft.path, static_cast<long>(MAX_RATE));
    if (ft.rate < MIN_RATE)
        fail("Sampling rate %lu for %s file is bogus\n", ul_rate(ft.rate), ft.path);
    if (ft.size == -1)
        fail("Data size was not given for %s file\nUse one of -b/-w/-l/-f/-d/-D", ft.path);
    if (ft.style == -1)
        fail("Data style was not given for %s file\nUse one of -s/-u/-U/-A", ft.path);
    if (ft.channels == -1) ft.channels = 1;
    // No handler may divide by the channel count or loop on empty frames.
    if (ft.channels < 1) fail("Channel count %d for %s file is bogus\n", ft.channels, ft.path);
}

// --- The input ---------------------------------------------------------------

input_session::input_session(const input_options& options) {
    static_cast<signalspec&>(rec_) = options.given;
    rec_.byteswap = options.byteswap ? 1 : 0;
    rec_.type_name = options.type_name;
    rec_.path = "input";
    rec_.stream = &stream_;
}

input_session::~input_session() {
    close();
}

// The handler's state owns everything it holds, so however the session
// ends, releasing the state and closing the stream is all there is to do.
void input_session::close() {
    rec_.state.reset();
    stream_.close();
}

void input_session::open_file(const char* name) {
    rec_.path = name;
    if (std::strcmp(name, "-") == 0)
        stream_.attach_stdin();
    else if (!stream_.open_read(name))
        fail("Can't open input file '%s': %s", name, std::strerror(errno));
    settle_input(rec_);
}

void input_session::open_memory(std::span<const unsigned char> bytes, const char* path) {
    rec_.path = path;
    stream_.open_memory(bytes);
    settle_input(rec_);
}

void input_session::resolve() {
    resolve_type(rec_);
}

void input_session::begin(bool check) {
    resolve_type(rec_);
    rec_.handler->begin_read(rec_);
    if (check) check_params(rec_);
}

int32_t input_session::read(sample* buf, int32_t len) {
    return rec_.handler->read(rec_, buf, len);
}

void input_session::finish(bool read_to_end) {
    if (read_to_end) rec_.handler->end_read(rec_);
    close();
}

// --- The output --------------------------------------------------------------

output_session::output_session() {
    rec_.path = "output";
    rec_.stream = &stream_;
}

output_session::~output_session() {
    rec_.state.reset();
    stream_.close();
}

bool output_session::open_file(const char* name, const bstream* input) {
    rec_.path = name;
    bool on_stdout = open_output(stream_, name, input);
    // Only a stream that can really be repositioned is marked so; handlers
    // then give their own "not a pipe" messages instead of misreading.
    rec_.canseek = stream_.seekable();
    if (!rec_.type_name) rec_.type_name = type_from_name(name);
    return on_stdout;
}

void output_session::resolve() {
    resolve_type(rec_);
    if (rec_.compression && rec_.handler->check_compression)
        rec_.handler->check_compression(rec_.compression);
}

void output_session::begin(const audiostream* input, bool check) {
    resolve_type(rec_);
    if (input) inherit_params(*input, rec_);
    pass_tags(input, carry_tags, tag_edits, rec_.tags);
    rec_.handler->begin_write(rec_);
    if (check) check_params(rec_);
}

void output_session::write(const sample* buf, int32_t len) {
    rec_.handler->write(rec_, buf, len);
}

void output_session::finish() {
    rec_.handler->end_write(rec_);
    rec_.state.reset();
    finish_output(&stream_);
}
