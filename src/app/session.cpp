// session.cpp - one input file read as a conversion reads it.
#include "app/session.h"

#include <cerrno>
#include <cstring>

#include "app/run.h"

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

} // namespace

void open_input(audiostream& ft, const char* name) {
    ft.path = name;
    if (std::strcmp(name, "-") == 0)
        ft.stream->attach_stdin();
    else if (!ft.stream->open_read(name))
        fail("Can't open input file '%s': %s", name, std::strerror(errno));
    settle_input(ft);
}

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
    open_input(rec_, name);
}

void input_session::open_memory(std::span<const unsigned char> bytes, const char* path) {
    rec_.path = path;
    stream_.open_memory(bytes);
    settle_input(rec_);
}

void input_session::begin(bool check) {
    resolve_type(rec_);
    rec_.handler->begin_read(rec_);
    if (check) check_params(rec_);
}

int32_t input_session::read(sample* buf, int32_t len) {
    return rec_.handler->read(rec_, buf, len);
}

void input_session::finish() {
    rec_.handler->end_read(rec_);
    close();
}
