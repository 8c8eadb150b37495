// session.cpp - one input file read as a conversion reads it.
#include "app/session.h"

#include <cerrno>
#include <cstring>

#include "app/run.h"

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
    rec_.canseek = stream_.seekable();
}

void input_session::open_memory(std::span<const unsigned char> bytes, const char* path) {
    rec_.path = path;
    stream_.open_memory(bytes);
    rec_.canseek = stream_.seekable();
}

void input_session::begin(bool check) {
    if (!rec_.type_name) {
        rec_.type_name = type_from_name(rec_.path);
        if (!rec_.type_name) rec_.type_name = "auto";
    }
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
